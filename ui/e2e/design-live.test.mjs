// The live design view's own readings in a real Chromium on the fake core: who is where on the
// snapshots, the comment pin on its shape, a recent revision's box, the design agent's steps with
// "Undo all" (newest first, stopping at a failure), its answers under a thread, and the toasts.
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

const setup = `window.__fake.cloud({ signedIn: true }); window.__fake.pages();`;

// The design's page thread: a message about comment c1, two finished changes that saved revisions
// 7 and 9, and the agent's answer.
const pageThread = `
  window.__fake.thread({ status: "done", origin: { pageId: "d1", pageKind: "ux", pageMode: "live", workspace: "acme" } });
  const at = Date.now() - 20000;
  window.__fake.state.items.t1 = [
    { id: 1, thread_id: "t1", kind: "user", created_at: at, data: { text: "About the comment thread on “Buy” of Cart (UX item sc1; comments c1):\\nMake it darker" } },
    { id: 2, thread_id: "t1", kind: "tool", created_at: at + 1000, data: { name: "mcp__pelko__ux_apply_changes", status: "done", output: '{"revision":7}',
      input: { id: "d1", operations: [{ op: "set", id: "s-buy", properties: { fill: "#000" } }, { op: "add", shape: { parent: "fr2", name: "Badge" } }, { op: "set", id: "fr9", properties: { fill: "#fff" } }] } } },
    { id: 3, thread_id: "t1", kind: "tool", created_at: at + 2000, data: { name: "mcp__pelko__ux_apply_changes", status: "done", output: { revision: 9 },
      input: { id: "d1", operations: [{ op: "set", id: "s-buy", properties: { x: 4, y: 5 } }] } } },
    { id: 4, thread_id: "t1", kind: "assistant", created_at: at + 3000, data: { text: "Darker and moved." } },
  ];
  window.__fake.handle("ux_frame", ({ shape }) => ({ id: shape, name: "Receipt" }));
`;

const waitCalls = (page, cmd, count) => page.waitForFunction(([c, n]) => window.__fake.calls(c).length >= n, [cmd, count]);

async function openLive(page) {
  await page.getByRole("button", { name: "UX of acme" }).click();
  await page.getByRole("button", { name: "Cart" }).click();
  await page.getByRole("heading", { name: "Checkout flow" }).waitFor();
}

test("snapshots place the pin on the thread's shape, box a recent revision in its author's colour and say who is where", async () => {
  const frames = `window.__fake.handle("ux_version_frames", ({ number }) => number === 7 ? [{ frame: "fr2", shapes: ["s-buy"] }] : []);`;
  const { page, errors } = await harness.openPage({ setup: setup + frames });
  await openLive(page);
  await page.getByRole("button", { name: "Review snapshots" }).click();
  const pin = page.getByRole("button", { name: "1 comment on Buy · Cart" });
  await pin.waitFor();
  assert.deepEqual((await calls(page, "ux_version_frames")).map((c) => c.args), [{ workspace: "acme", design: "d1", number: 7, frames: ["fr1", "fr2"] }]);

  // The pin's corner is 11 pixels left of the shape's right edge and 11 above its centre, as shown.
  await page.waitForFunction(() => document.querySelector(".pin-outline"));
  const expected = await page.evaluate(() => {
    const frame = document.querySelector('iframe[title="Cart"]');
    const shown = frame.getBoundingClientRect();
    const scale = shown.width / 1440;
    const shape = frame.contentDocument.querySelector('[data-key="s-buy"]').getBoundingClientRect();
    return { x: shown.left + shape.right * scale - 11, y: shown.top + (shape.top + shape.height / 2) * scale - 11 };
  });
  const box = await pin.boundingBox();
  assert.ok(Math.abs(box.x - expected.x) < 1.5 && Math.abs(box.y - expected.y) < 1.5, JSON.stringify({ box, expected }));

  const cart = page.getByRole("figure").filter({ has: page.getByRole("button", { name: "Cart", exact: true }) });
  const pay = page.getByRole("figure").filter({ has: page.getByRole("button", { name: "Pay — card", exact: true }) });
  await cart.getByText("You · viewing").waitFor();
  await pay.getByText("Bo · saved revision 7").waitFor();
  assert.equal(await pay.locator('.revision-box[data-author="Bo"]').count(), 1);
  assert.equal(await cart.locator(".revision-box").count(), 0);
  await page.getByRole("img", { name: "Bo · Saved revision 7" }).waitFor();
  const found = await seriousViolations(page);
  assert.deepEqual(found, [], found.join("\n"));

  // The pin opens its thread; "Apply everywhere…" asks the agent in the message box.
  await pin.click();
  await page.getByText("the whole design").waitFor();
  await page.getByRole("button", { name: "Apply everywhere…" }).click();
  const message = page.getByRole("textbox", { name: /^Message AL - Default: / });
  assert.equal(await message.inputValue(), "@al apply it to every “Buy” of the design, dark and light.");
  assert.deepEqual(await calls(page, "ux_apply"), []);
  assert.deepEqual(errors, []);
  await page.close();
});

test("Undo all undoes the agent's revisions newest first on every screen, and stops at the first failure", async () => {
  const { page, errors } = await harness.openPage({ setup: setup + pageThread });
  await page.evaluate(() => {
    const state = window.__fake.state;
    state.failNine = true;
    window.__fake.handle("ux_undo_version", ({ number }) => {
      if (number === 9 && state.failNine) throw "Pelko keeps no revision before this one to go back to.";
      return 1;
    });
  });
  await openLive(page);
  const panel = page.getByRole("complementary", { name: "Live on this page" });
  await panel.getByText("AL - Default · 2 steps on the design").waitFor();
  await panel.getByText("Changed 3 shapes", { exact: false }).waitFor();
  await panel.getByText("Moved Buy button", { exact: false }).waitFor();
  const undoAll = panel.getByRole("button", { name: "Undo all" });
  assert.equal(await undoAll.getAttribute("title"), "Undo the 2 revisions these changes saved, newest first");

  await undoAll.click();
  await page.getByText("Pelko keeps no revision before this one to go back to.").first().waitFor();
  assert.deepEqual((await calls(page, "ux_undo_version")).map((c) => c.args), [{ workspace: "acme", design: "d1", number: 9, frames: ["fr1", "fr2"] }]);

  await page.evaluate(() => (window.__fake.state.failNine = false));
  await undoAll.click();
  await waitCalls(page, "ux_undo_version", 3);
  assert.deepEqual((await calls(page, "ux_undo_version")).map((c) => c.args.number), [9, 9, 7]);
  assert.deepEqual(errors.filter((e) => !e.includes("Pelko keeps no revision")), []);
  await page.close();
});

test("the agent's latest change is the toast, and its answer under the thread names the screens it changed", async () => {
  const { page, errors } = await harness.openPage({ setup: setup + pageThread });
  await openLive(page);
  const toast = page.getByRole("status").filter({ hasText: "moved Buy button" });
  await toast.getByText("AL - Default moved Buy button in Cart").waitFor();
  await toast.getByText(/ago · revision 9$/).waitFor();
  await page.getByRole("img", { name: "AL - Default · Waits for you · Edit live" }).waitFor();

  await page.getByRole("tab", { name: "Comments 1" }).click();
  const thread = page.locator(".comment-thread");
  await thread.getByText("Make it darker").waitFor();
  await thread.getByText("Darker and moved.").waitFor();
  await thread.getByText("Receipt").waitFor();
  assert.deepEqual(await thread.locator(".thread-exchange li").allTextContents(), ["Pay", "Receipt"]);
  await thread.getByText("Revision 9").waitFor();
  assert.deepEqual((await calls(page, "ux_frame")).map((c) => c.args), [{ workspace: "acme", design: "d1", shape: "fr9" }]);

  await toast.getByRole("button", { name: "Undo revision 9" }).click();
  await waitCalls(page, "ux_undo_version", 1);
  assert.deepEqual((await calls(page, "ux_undo_version"))[0].args, { workspace: "acme", design: "d1", number: 9, frames: ["fr1", "fr2"] });
  assert.deepEqual(errors, []);
  await page.close();
});

test("without a page thread the newest revision is the toast; Undo goes back before it and Follow opens the design", async () => {
  const { page, errors } = await harness.openPage({ setup });
  await openLive(page);
  const toast = page.getByRole("status").filter({ hasText: "Bo saved Buy button" });
  await toast.getByText("1 min ago · revision 7").waitFor();
  assert.equal(await toast.getByRole("button", { name: "Undo revision 7" }).getAttribute("title"), "Back to the revision before 7, on the screens it changed");
  await toast.getByRole("button", { name: "Undo revision 7" }).click();
  await waitCalls(page, "ux_undo_version", 1);
  assert.deepEqual((await calls(page, "ux_undo_version"))[0].args, { workspace: "acme", design: "d1", number: 7, frames: ["fr1", "fr2"] });
  await toast.getByRole("button", { name: "Follow" }).click();
  await waitCalls(page, "open_url", 1);
  assert.equal((await calls(page, "open_url")).at(-1).args.url, "https://pelko.example/dashboard/w/acme/ux/engine/edit/d1");

  // The notice's "Open" chooses its thread on the Comments tab.
  await page.getByRole("button", { name: "Open", exact: true }).click();
  await page.getByRole("tab", { name: "Comments 1", selected: true }).waitFor();
  await page.getByText("the whole design").waitFor();
  assert.deepEqual(errors, []);
  await page.close();
});

for (const [how, leave, left] of [
  ["going back to the screen", "Back to the screen", "All designs"],
  ["switching to the snapshots", "Review snapshots", "Open live editor"],
]) {
  test(`an editor left by ${how} while its open is pending is closed once, and its events change nothing`, async () => {
    const { page, errors } = await harness.openPage({ setup: setup + " window.__fake.holdEmbed(true);" });
    await openLive(page);
    await waitCalls(page, "ux_embed_open", 1);
    const [open] = await calls(page, "ux_embed_open");
    await page.getByRole("button", { name: leave }).click();
    await page.getByRole("button", { name: left }).waitFor();

    await page.evaluate(() => window.__fake.releaseEmbed());
    await waitCalls(page, "ux_embed_close", 1);
    // The listeners ended with the view: the old instance's events neither switch nor reopen anything.
    await page.evaluate((i) => {
      window.__fake.emit("ux-embed-design", { instance: i, design: "d2" });
      window.__fake.emit("ux-embed-loaded", i);
    }, open.args.instance);
    await page.waitForTimeout(300);
    assert.deepEqual((await calls(page, "ux_embed_close")).map((c) => c.args), [{ instance: open.args.instance }]);
    assert.equal((await calls(page, "ux_embed_open")).length, 1);
    assert.deepEqual(await calls(page, "ux_embed_resize"), []);
    assert.deepEqual(await calls(page, "ux_embed_visible"), []);
    await page.getByRole("button", { name: left }).waitFor();
    assert.deepEqual(errors, []);
    await page.close();
  });
}

test("the empty Comments and Suggestions tabs name where the agent leaves its work in each mode", async () => {
  const { page, errors } = await harness.openPage({ setup: setup + ` window.__fake.handle("ux_comments", () => []);` });
  await openLive(page);
  await page.getByRole("tab", { name: "Comments 0" }).click();
  const panel = page.getByRole("complementary", { name: "Live on this page" });
  const empty = panel.locator('p[role="tabpanel"]');
  for (const [mode, tab, text] of [
    ["Edit live", "Comments 0", "No comment on this design's screens yet."],
    ["Suggest", "Comments 0", "No comment on this design's screens yet. AL - Default leaves its changes as suggestions here."],
    ["Comment only", "Suggestions 0", "No suggestion waits for you. AL - Default leaves its comments here."],
  ]) {
    await page.getByRole("radio", { name: mode }).click();
    await page.getByRole("tab", { name: tab }).click();
    await page.waitForFunction(([t]) => document.querySelector('aside p[role="tabpanel"]')?.textContent === t, [text]);
    assert.equal(await empty.textContent(), text);
  }
  assert.deepEqual(errors, []);
  await page.close();
});

test("a design of 15 screens reads comments, drawings and version frames of the first 12, and undoes on all 15", async () => {
  const many = `
    const screens = Array.from({ length: 15 }, (_, i) => ({ id: "s" + (i + 1), parentId: "w1", kind: "screen", title: "Screen " + (i + 1), position: 15 - i, designId: "d1", frameId: "f" + (i + 1) }));
    const tree = [{ id: "f0", parentId: null, kind: "folder", title: "Checkout", position: 1 }, { id: "w1", parentId: "f0", kind: "workflow", title: "Pay", position: 1 }, ...screens];
    window.__fake.handle("ux_tree", () => tree);
    window.__fake.handle("ux_read", ({ id }) => {
      const n = tree.find((x) => x.id === id);
      return { id, kind: n.kind, title: n.title, revision: 7, designId: n.designId, frameId: n.frameId, html: "<p>" + n.title + "</p>" };
    });`;
  const { page, errors } = await harness.openPage({ setup: setup + many });
  await page.getByRole("button", { name: "UX of acme" }).click();
  await page.getByRole("button", { name: "Screen 15" }).click();
  await page.getByRole("heading", { name: "Checkout flow" }).waitFor();
  await waitCalls(page, "ux_version_frames", 1);
  // Screens go by position: Screen 15 first, Screen 4 the twelfth.
  const first12 = Array.from({ length: 12 }, (_, i) => 15 - i);
  await page.waitForFunction(() => window.__fake.calls("ux_read").length >= 13);
  await page.waitForTimeout(200);
  const commented = new Set((await calls(page, "ux_comments")).map((c) => c.args.id));
  assert.deepEqual([...commented].sort(), first12.map((n) => "s" + n).sort());
  const drawn = new Set((await calls(page, "ux_read")).map((c) => c.args.id));
  assert.deepEqual([...drawn].sort(), first12.map((n) => "s" + n).sort());
  assert.deepEqual((await calls(page, "ux_version_frames"))[0].args.frames, first12.map((n) => "f" + n));

  await page.getByRole("button", { name: "Undo revision 7" }).click();
  await waitCalls(page, "ux_undo_version", 1);
  assert.deepEqual((await calls(page, "ux_undo_version"))[0].args.frames, Array.from({ length: 15 }, (_, i) => "f" + (15 - i)));
  assert.deepEqual(errors, []);
  await page.close();
});
