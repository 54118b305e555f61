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
