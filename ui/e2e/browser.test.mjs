// The thread's browser in a real Chromium over the fake core: the inline and side panels, the
// native surface's mounts, taking over, the floating frame, the pop-out window and closing.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { calls, seriousViolations, startHarness } from "./harness.mjs";

let harness;
before(async () => {
  harness = await startHarness();
});
after(async () => {
  await harness?.stop();
});

// A thread browser as the core keeps it: each watch gets the state at once and at every change,
// down the channel the page handed in; taking over, popping in and closing change it.
const SETUP = `
  const f = window.__fake;
  const b = (window.__browser = { open: true, taken: false, watches: [] });
  const tabs = [{ id: "tab-1", url: "https://shop.test/cart", title: "Cart" }, { id: "tab-2", url: "https://pay.test/", title: "Pay" }];
  const message = () => (b.open ? { kind: "state", native: true, target: "tab-1", tabs, taken: b.taken } : { kind: "closed" });
  const send = (watch) => {
    if (watch.ended) return;
    window.__PELKO__.receive(JSON.stringify({ channel: watch.channel, index: watch.index++, message: message() }));
    if (!b.open) watch.ended = true;
  };
  b.changed = () => b.watches.forEach(send);
  f.handle("browser_watch", ({ subscription, onState }) => {
    const watch = { subscription, channel: String(onState).slice("__CHANNEL__:".length), index: 0, ended: false };
    b.watches.push(watch);
    setTimeout(() => send(watch), 10);
    return null;
  });
  f.handle("browser_unwatch", ({ subscription }) => {
    b.watches.filter((w) => w.subscription === subscription).forEach((w) => (w.ended = true));
    return null;
  });
  f.handle("browser_mount", () => null);
  f.handle("browser_unmount", () => null);
  f.handle("browser_person_open", () => null);
  f.handle("browser_take_over", ({ on }) => {
    b.taken = on;
    setTimeout(b.changed, 10);
    return on;
  });
  f.handle("browser_pop_out", ({ id }) => ({ label: "pip-" + id, wayland: false }));
  f.handle("browser_pop_in", ({ id }) => {
    setTimeout(() => f.emit("pip-closed", { thread_id: id }), 10);
    return null;
  });
  f.handle("browser_close", () => {
    b.open = false;
    b.taken = false;
    setTimeout(b.changed, 10);
    return null;
  });
`;

const lastMount = (page) => page.evaluate(() => window.__fake.calls("browser_mount").at(-1)?.args ?? null);
const mountsOf = (page, instance) => page.evaluate((i) => window.__fake.calls("browser_mount").filter((c) => c.args.instance === i).length, instance);

/** Waits until the last mount is visible or hidden as asked, and answers it. */
async function mounted(page, visible) {
  await page.waitForFunction((v) => window.__fake.calls("browser_mount").at(-1)?.args.visible === v, visible);
  return lastMount(page);
}

/** The element's rectangle in physical pixels, as the page sends it. */
const physical = (locator) =>
  locator.evaluate((el) => {
    const r = el.getBoundingClientRect();
    const k = window.devicePixelRatio;
    return { x: Math.round(r.x * k), y: Math.round(r.y * k), width: Math.round(r.width * k), height: Math.round(r.height * k) };
  });

async function openThreadWithBrowser() {
  const { page, errors } = await harness.openPage({ setup: SETUP });
  await page.getByRole("heading", { name: "What should Ada's agent do?" }).waitFor();
  const box = page.getByRole("textbox", { name: "Message to the agent" });
  await box.fill("Check the cart page");
  await box.press("Enter");
  await page.locator(".user-bubble", { hasText: "Check the cart page" }).waitFor();
  await page.evaluate(() => {
    window.__fake.addItem("browser", { url: "https://shop.test/cart" });
    window.__fake.finish();
  });
  return { page, errors };
}

test("a thread's browser mounts at its place, is taken over and given back, hides under the palette and closes", async () => {
  const { page, errors } = await openThreadWithBrowser();
  const agentSurface = page.getByRole("group", { name: "Chromium browser controlled by the agent" });

  // Inline in the timeline first.
  await agentSurface.waitFor();
  const inline = await mounted(page, true);
  assert.equal(inline.id, "t1");
  assert.match(inline.instance, /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/);
  assert.deepEqual(inline.bounds, await physical(agentSurface));
  assert.equal(await page.evaluate(() => window.__fake.calls("browser_watch").length), 1);

  // The side panel's agent tab takes the browser; the inline panel steps aside.
  await page.getByRole("button", { name: "The agent's browser" }).click();
  const side = page.locator(".browser-side");
  await side.getByRole("tab", { name: "Agent's browser" }).waitFor();
  await page.getByText("open beside the thread").waitFor();
  // The turn has ended: nobody drives the page.
  await side.getByRole("group", { name: "Chromium browser controlled by the agent" }).waitFor();
  assert.equal(await side.getByText(/is driving this page/).count(), 0);
  await page.waitForFunction((i) => window.__fake.calls("browser_unmount").some((c) => c.args.instance === i), inline.instance);
  await page.waitForFunction((i) => window.__fake.calls("browser_mount").at(-1)?.args.instance !== i, inline.instance);
  const beside = await lastMount(page);
  assert.equal(beside.visible, true);
  assert.deepEqual(beside.bounds, await physical(side.getByRole("group", { name: "Chromium browser controlled by the agent" })));
  assert.equal(await side.getByRole("textbox", { name: "Website address" }).inputValue(), "https://shop.test/cart");
  assert.equal(await side.getByRole("tab", { name: "Pay" }).isDisabled(), true);

  // The palette covers the page: the browser hides and comes back.
  await page.keyboard.press("Control+k");
  await mounted(page, false);
  await page.keyboard.press("Escape");
  assert.equal((await mounted(page, true)).instance, beside.instance);

  await side.getByRole("button", { name: "Take over" }).click();
  await side.getByRole("group", { name: "Interactive Chromium browser" }).waitFor();
  await side.getByText("You have the page").waitFor();
  await side.getByText("You have the browser. Click and type directly into the page. The agent waits.").waitFor();
  assert.equal(await side.getByRole("button", { name: "Back", exact: true }).isDisabled(), false);
  assert.equal(await side.getByRole("tab", { name: "Pay" }).isDisabled(), false);
  await side.getByRole("button", { name: "Give back to the agent" }).click();
  await side.getByRole("button", { name: "Take over" }).waitFor();
  assert.deepEqual(
    (await calls(page, "browser_take_over")).map((c) => c.args),
    [{ id: "t1", on: true }, { id: "t1", on: false }],
  );

  assert.deepEqual(await seriousViolations(page), []);

  await side.getByRole("button", { name: "Close browser" }).click();
  await side.getByText("Closed", { exact: true }).waitFor();
  await side.getByText("Open a website to browse and sign in. Connections are kept for this conversation.").waitFor();
  assert.deepEqual((await calls(page, "browser_close")).map((c) => c.args), [{ id: "t1" }]);
  await page.waitForFunction((i) => window.__fake.calls("browser_unmount").some((c) => c.args.instance === i), beside.instance);
  // Once closed, the page watches again by itself.
  await page.waitForFunction(() => window.__fake.calls("browser_watch").length >= 2);
  assert.ok((await mountsOf(page, beside.instance)) >= 3);
  assert.deepEqual(errors, []);
  await page.close();
});

test("the browser floats over the app, pops out into its own window and comes back on pip-closed", async () => {
  const { page, errors } = await openThreadWithBrowser();
  await page.getByRole("button", { name: "The agent's browser" }).click();
  const side = page.locator(".browser-side");
  await side.getByRole("group", { name: "Chromium browser controlled by the agent" }).waitFor();

  await side.getByRole("button", { name: "Float", exact: true }).click();
  const bar = page.getByRole("group", { name: "The browser of the thread Check the cart page" });
  await bar.waitFor();
  await side.getByText("The page is shown in a floating frame, over the rest of the app.").waitFor();
  const frame = page.locator(".floating-frame");
  const framed = frame.getByRole("group", { name: "Chromium browser controlled by the agent" });
  await framed.waitFor();
  await page.waitForFunction(() => {
    const last = window.__fake.calls("browser_mount").at(-1)?.args;
    const el = document.querySelector(".floating-frame .browser-surface");
    return last && el && last.bounds.width === Math.round(el.getBoundingClientRect().width * window.devicePixelRatio);
  });
  const box = await frame.boundingBox();
  assert.equal(Math.round(box.width), 320);
  assert.equal(Math.round(1320 - box.x - box.width), 16);

  // Dragging the bar moves it; the window's edge holds it 16 px in.
  await page.mouse.move(box.x + 150, box.y + 12);
  await page.mouse.down();
  await page.mouse.move(box.x - 200, box.y - 100, { steps: 4 });
  await page.mouse.move(box.x + 2000, box.y - 100, { steps: 4 });
  await page.mouse.up();
  const moved = await frame.boundingBox();
  assert.equal(Math.round(1320 - moved.x - moved.width), 16);
  assert.equal(Math.round(moved.y), Math.round(box.y - 112));

  await frame.getByRole("button", { name: "Make the frame large" }).click();
  await page.waitForFunction(() => Math.round(document.querySelector(".floating-frame").getBoundingClientRect().width) === 640);
  assert.deepEqual(await seriousViolations(page), []);

  await frame.getByRole("button", { name: "Bring the page back into its thread" }).click();
  assert.equal(await frame.count(), 0);
  await side.getByRole("group", { name: "Chromium browser controlled by the agent" }).waitFor();

  await side.getByRole("button", { name: "Pop out", exact: true }).click();
  await side.getByText("The page is shown in a window of its own. It stays above your other apps.").waitFor();
  assert.equal(await side.getByRole("group", { name: "Chromium browser controlled by the agent" }).count(), 0);
  assert.equal(await side.getByRole("textbox", { name: "Website address" }).isDisabled(), true);
  await side.getByRole("button", { name: "Bring back here" }).click();
  await side.getByRole("group", { name: "Chromium browser controlled by the agent" }).waitFor();
  assert.deepEqual((await calls(page, "browser_pop_out")).map((c) => c.args), [{ id: "t1" }]);
  assert.deepEqual((await calls(page, "browser_pop_in")).map((c) => c.args), [{ id: "t1" }]);
  assert.deepEqual(errors, []);
  await page.close();
});

test("the pop-out window shows only the thread's browser and hands it back into the app", async () => {
  const { page, errors } = await harness.openPage({
    path: "/index.html#pip=t1",
    setup: `${SETUP}; window.__fake.thread({ title: "Check the cart page", status: "done" });`,
  });
  await page.getByText("Check the cart page").waitFor();
  const surface = page.getByRole("group", { name: "Chromium browser controlled by the agent" });
  await surface.waitFor();
  assert.deepEqual((await mounted(page, true)).bounds, await physical(surface));
  assert.equal(await page.getByRole("textbox", { name: "Website address" }).inputValue(), "https://shop.test/cart");
  assert.equal(await page.locator(".sidebar").count(), 0);
  // Already out of the app: the panel offers no floating or popping out from here.
  await page.getByRole("button", { name: "Take over" }).waitFor();
  assert.equal(await page.getByRole("button", { name: /^(Float|Pop out)$/ }).count(), 0);
  assert.deepEqual(await seriousViolations(page), []);
  await page.getByRole("button", { name: "Back into the app" }).click();
  await page.waitForFunction(() => window.__fake.calls("browser_pop_in").length === 1);
  assert.deepEqual((await calls(page, "browser_pop_in")).map((c) => c.args), [{ id: "t1" }]);
  // The window's page calls no start-up reads of the app.
  assert.equal((await calls(page, "projects_list")).length, 0);
  assert.deepEqual(errors, []);
  await page.close();
});
