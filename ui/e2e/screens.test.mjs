// The screens of the first hour in a real Chromium: each passes axe without a serious finding and
// works with the keyboard alone.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { calls, seriousViolations, startHarness, tabTo } from "./harness.mjs";

let harness;
before(async () => {
  harness = await startHarness();
});
after(async () => {
  await harness?.stop();
});

// A machine with one schedule, an update ready, and the core's answers the screens need.
const SETUP = `
  const f = window.__fake;
  f.handle("schedules_list", () => f.state.schedules ?? (f.state.schedules = [{
    id: "s1", name: "Weekly review", project_id: "p1", prompt: "Review the week", provider: "claude", access: "read",
    next_at: Date.now() + 86400000, repeat: "weekly", enabled: true, last_thread: null, last_error: null, last_at: null }]));
  f.handle("schedule_create", ({ input }) => { f.state.schedules.push({ ...input, id: "s2", enabled: true, last_thread: null, last_error: null, last_at: null }); return null; });
  f.handle("schedule_enable", ({ id, enabled }) => { f.state.schedules.find((s) => s.id === id).enabled = enabled; return null; });
  f.handle("update_status", () => ({ phase: "ready", current: "0.2.2", version: "0.3.0", date: "2026-12-18", notes: "Faster start" }));
  f.handle("update_restart", () => ({ phase: "ready", current: "0.2.2", version: "0.3.0", restartQueued: true }));
  f.handle("threads_search", () => []);
  f.handle("plugin:dialog|open", () => "/home/ada/tools");
  f.handle("plugin:webview|set_webview_zoom", () => null);
  f.handle("project_add", ({ path }) => ({ id: "p2", name: "tools", path, created_at: Date.now() }));
`;

const collected = [];
async function assertClean(page, where) {
  const found = await seriousViolations(page);
  if (process.env.COLLECT) collected.push(...found.map((f) => `${where}: ${f}`));
  else assert.deepEqual(found, [], `${where}: ${found.join("\n")}`);
}
after(() => collected.length && console.log(collected.join("\n")));

test("every screen passes axe without a serious or critical finding", async () => {
  const { page, errors } = await harness.openPage({ setup: SETUP });
  await page.getByRole("heading", { name: "What should Ada's agent do?" }).waitFor();
  await assertClean(page, "home");

  await page.getByRole("button", { name: "Add a repository" }).click();
  await page.getByRole("heading", { name: "Add a repository" }).waitFor();
  await assertClean(page, "add a repository");

  await page.getByRole("button", { name: "Schedules" }).click();
  await page.getByRole("listitem", { name: "Weekly review" }).waitFor();
  await assertClean(page, "schedules");
  await page.getByRole("button", { name: "New schedule" }).click();
  await page.getByRole("dialog", { name: "New schedule" }).waitFor();
  await assertClean(page, "new schedule");
  await page.keyboard.press("Escape");

  await page.getByRole("button", { name: "Settings", exact: true }).click();
  for (const section of ["General", "Models & keys", "Permissions", "Budgets", "Workspaces", "Plugins & skills", "Shortcuts", "Updates"]) {
    await page.getByRole("navigation", { name: "Settings" }).getByRole("button", { name: section }).click();
    await page.locator(".settings-body h2", { hasText: section }).or(page.getByText("Reading your workspaces…")).first().waitFor();
    await assertClean(page, `settings: ${section}`);
  }

  await page.keyboard.press("Control+k");
  await page.getByRole("dialog", { name: "Search and commands" }).waitFor();
  await assertClean(page, "palette");
  await page.keyboard.press("Escape");

  const box = page.getByRole("textbox", { name: "Message to the agent" });
  await page.getByRole("button", { name: "New thread Ctrl N" }).click();
  await box.fill("Fix the failing checkout test");
  await box.press("Enter");
  await page.locator(".user-bubble", { hasText: "Fix the failing checkout test" }).waitFor();
  await assertClean(page, "thread");
  assert.deepEqual(errors, []);
  await page.close();
});

const focusRing = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    const style = getComputedStyle(el);
    return style.outlineStyle !== "none" && parseFloat(style.outlineWidth) > 0;
  });

test("a project folder is added with the keyboard alone", async () => {
  const { page, errors } = await harness.openPage({ setup: SETUP });
  await page.getByRole("heading", { name: "What should Ada's agent do?" }).waitFor();
  await tabTo(page, /^Add a repository$/, 80, "Shift+Tab");
  assert.ok(await focusRing(page), "the focused sidebar row shows a ring");
  await page.keyboard.press("Enter");
  await page.getByRole("heading", { name: "Add a repository" }).waitFor();
  await tabTo(page, /^Choose…$/);
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => document.querySelector('input[placeholder="Choose a folder"]')?.value === "~/tools");
  const [dialog] = await calls(page, "plugin:dialog|open");
  assert.equal(dialog.args.options.title, "Choose a project folder");
  await tabTo(page, /^Add on this machine only$/);
  assert.ok(await focusRing(page), "the focused button shows a ring");
  await page.keyboard.press("Enter");
  await page.getByRole("heading", { name: "What should Ada's agent do?" }).waitFor();
  assert.deepEqual((await calls(page, "project_add")).map((c) => c.args), [{ path: "/home/ada/tools" }]);
  assert.deepEqual(errors, []);
  await page.close();
});

test("the palette runs a command by keyboard and gives the focus back on Escape", async () => {
  const { page, errors } = await harness.openPage({ setup: SETUP });
  const box = page.getByRole("textbox", { name: "Message to the agent" });
  await box.waitFor();
  await box.focus();
  await page.keyboard.press("Control+k");
  const field = page.getByRole("combobox", { name: "Command or thread" });
  await field.waitFor();
  await page.keyboard.type("theme: dark");
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => document.documentElement.dataset.theme === "dark");
  await page.keyboard.press("Control+k");
  await field.waitFor();
  await page.keyboard.press("Escape");
  await page.waitForFunction(() => document.activeElement?.getAttribute("aria-label") === "Message to the agent");
  assert.equal(await page.getByRole("dialog").count(), 0);
  assert.deepEqual(errors, []);
  await page.close();
});

test("a schedule is created and paused with the keyboard alone", async () => {
  const { page, errors } = await harness.openPage({ setup: SETUP });
  await page.getByRole("textbox", { name: "Message to the agent" }).waitFor();
  await tabTo(page, /^Schedules$/, 80, "Shift+Tab");
  await page.keyboard.press("Enter");
  await page.getByRole("listitem", { name: "Weekly review" }).waitFor();
  await tabTo(page, /^New schedule$/);
  await page.keyboard.press("Enter");
  await page.getByRole("dialog", { name: "New schedule" }).waitFor();
  await page.keyboard.type("Nightly tests");
  await tabTo(page, /^Prompt/);
  await page.keyboard.type("Run the tests and report failures");
  await tabTo(page, /^Create schedule$/);
  await page.keyboard.press("Enter");
  await page.getByRole("listitem", { name: "Nightly tests" }).waitFor();
  const [create] = await calls(page, "schedule_create");
  assert.equal(create.args.input.name, "Nightly tests");
  assert.equal(create.args.input.project_id, "p1");
  await tabTo(page, /^Pause$/);
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => window.__fake.calls("schedule_enable").length === 1);
  await page.getByRole("listitem", { name: "Weekly review" }).getByText("Paused").waitFor();
  assert.deepEqual(errors, []);
  await page.close();
});

test("settings change the theme and restart for an update with the keyboard alone", async () => {
  const { page, errors } = await harness.openPage({ setup: SETUP });
  await page.getByRole("textbox", { name: "Message to the agent" }).waitFor();
  await tabTo(page, /^Settings$/, 80, "Shift+Tab");
  await page.keyboard.press("Enter");
  await page.getByRole("navigation", { name: "Settings" }).waitFor();
  await tabTo(page, /^General$/);
  await page.keyboard.press("Enter");
  await tabTo(page, /^Light$/);
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => localStorage.getItem("pelko-desktop.theme") === "light");
  await tabTo(page, /^Updates$/, 80, "Shift+Tab");
  await page.keyboard.press("Enter");
  await page.getByText("Downloaded and checked: restart to install it").waitFor();
  await tabTo(page, /^Restart to update$/);
  await page.keyboard.press("Enter");
  await page.getByText("Restarts when the agents at work are done").waitFor();
  assert.equal((await calls(page, "update_restart")).length, 1);
  assert.deepEqual(errors, []);
  await page.close();
});

test("at 1320 px with a side panel open the composer's bar is one row and the toast leaves it free", async () => {
  const { page, errors } = await harness.openPage({ setup: SETUP, width: 1320 });
  const box = page.getByRole("textbox", { name: "Message to the agent" });
  await box.fill("Fix the failing checkout test");
  await box.press("Enter");
  await page.locator(".user-bubble", { hasText: "Fix the failing checkout test" }).waitFor();
  await page.getByRole("button", { name: "Show what changed" }).click();
  await page.locator(".composer-bar").waitFor();
  const rows = await page.evaluate(() => {
    const bar = document.querySelector(".composer-bar");
    const tops = Array.from(bar.children).map((c) => Math.round(c.getBoundingClientRect().top + c.getBoundingClientRect().height / 2));
    return new Set(tops.map((t) => Math.round(t / 6))).size;
  });
  assert.equal(rows, 1, "every control of the bar sits on one line");

  await page.getByRole("button", { name: "More for this thread" }).click();
  await page.getByRole("menuitem", { name: "Open the thread's folder" }).click();
  const toast = page.locator(".toast[role=alert]", { hasText: "This part of Pelko is not built yet." });
  await toast.waitFor();
  const t = await toast.boundingBox();
  const c = await page.locator(".composer").boundingBox();
  assert.ok(t.y + t.height <= c.y, `the toast (bottom ${t.y + t.height}) ends above the composer (top ${c.y})`);
  assert.deepEqual(errors, []);
  await page.close();
});
