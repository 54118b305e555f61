// The thread screen's changes and terminal panels in a real Chromium over the fake core.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { calls, startHarness } from "./harness.mjs";

let harness;
before(async () => {
  harness = await startHarness();
});
after(async () => {
  await harness?.stop();
});

// A worktree branch with one changed file; committing empties the list and puts one commit ahead,
// and pushing answers the merge request page.
const SETUP = `
  const f = window.__fake;
  const git = { committed: false, pushed: false };
  const state = () => ({ branch: "fix-test", remote: "origin", pushed: git.pushed, ahead: git.committed && !git.pushed ? 1 : 0,
    merge_request_url: "https://gitlab.example/shop/-/merge_requests/new?source=fix-test", refused: "", target: "main" });
  f.handle("thread_changes", () => ({ is_repo: true, branch: "fix-test",
    files: git.committed ? [] : [{ path: "src/cart.ts", status: "modified", added: 2, removed: 1 }] }));
  f.handle("thread_diff", () => "diff --git a/src/cart.ts b/src/cart.ts\\n--- a/src/cart.ts\\n+++ b/src/cart.ts\\n@@ -10,3 +10,4 @@ export\\n const total = 0;\\n-return total;\\n+const tax = 1;\\n+return total + tax;\\n }\\n");
  f.handle("thread_publish_state", state);
  f.handle("thread_merge_request", () => null);
  f.handle("thread_commit", () => { git.committed = true; return "abc1234"; });
  f.handle("thread_push", () => { git.pushed = true; return state(); });
  f.handle("open_url", () => null);
  f.handle("terminal_run", ({ command }) => command === "slow" ? { output: "", code: null, timed_out: true }
    : command === "fail" ? (() => { throw "The command could not start."; })() : { output: "1 failed", code: 1, timed_out: false });
`;

async function openThread() {
  const { page, errors } = await harness.openPage({ setup: SETUP });
  await page.getByRole("heading", { name: "What should Ada's agent do?" }).waitFor();
  const box = page.getByRole("textbox", { name: "Message to the agent" });
  await box.fill("Fix the cart total");
  await box.press("Enter");
  await page.locator(".user-bubble", { hasText: "Fix the cart total" }).waitFor();
  await page.evaluate(() => window.__fake.finish());
  return { page, errors };
}

test("the changes panel shows a diff, marks a file viewed, commits, pushes and opens the merge request", async () => {
  const { page, errors } = await openThread();
  await page.getByRole("button", { name: "Show the code that changed" }).click();
  const panel = page.locator(".changes-panel");
  await panel.getByText("1 file", { exact: true }).waitFor();
  await panel.getByRole("button", { name: "vs last commit" }).waitFor();

  // The diff's rows carry the old and new line numbers.
  const diff = panel.getByRole("table", { name: "Diff of src/cart.ts" });
  await diff.waitFor();
  const rows = await diff.locator("tr").evaluateAll((trs) => trs.map((tr) => [...tr.children].map((td) => td.textContent)));
  assert.deepEqual(rows, [
    ["10", "10", "", "const total = 0;"],
    ["11", "", "-", "return total;"],
    ["", "11", "", "const tax = 1;"],
    ["", "12", "", "return total + tax;"],
    ["12", "13", "", "}"],
  ]);
  assert.equal(await diff.getByLabel("added").count(), 2);

  // The chip compares with the start branch.
  await panel.getByRole("button", { name: "vs last commit" }).click();
  await panel.getByRole("button", { name: "vs main" }).waitFor();
  await page.waitForFunction(() => window.__fake.calls("thread_diff").some((c) => c.args.base === "main"));
  await page.waitForFunction(() => window.__fake.calls("thread_changes").some((c) => c.args.base === "main"));

  const viewed = panel.getByRole("checkbox", { name: "Viewed: src/cart.ts" });
  await viewed.check();
  assert.equal(await viewed.getAttribute("title"), "Viewed — unmark");

  // The message starts as the thread's title; commit, push and open the merge request.
  assert.equal(await panel.getByRole("textbox", { name: "Commit message" }).inputValue(), "Fix the cart total");
  await panel.getByRole("button", { name: "Commit, push & open MR" }).click();
  await panel.getByText("Committed as abc1234 on fix-test.").waitFor();
  await page.waitForFunction(() => window.__fake.calls("open_url").length === 1);
  const [commit] = await calls(page, "thread_commit");
  assert.deepEqual(commit.args, { id: "t1", message: "Fix the cart total", repository: null });
  const [push] = await calls(page, "thread_push");
  assert.deepEqual(push.args, { id: "t1", repository: null });
  const [open] = await calls(page, "open_url");
  assert.equal(open.args.url, "https://gitlab.example/shop/-/merge_requests/new?source=fix-test");
  await panel.getByRole("group", { name: "Push and merge request" }).getByText("fix-test → main · fix-test is on the remote").waitFor();

  await panel.getByRole("button", { name: "Close the changes" }).click();
  assert.equal(await panel.count(), 0);
  assert.deepEqual(errors, []);
  await page.close();
});

test("the terminal runs commands, shows exits and time-outs, and keeps its runs across reopening", async () => {
  const { page, errors } = await openThread();
  await page.getByRole("button", { name: "Terminal", exact: true }).click();
  const log = page.getByRole("log", { name: "What was run" });
  await log.getByText("Run a command in this thread's folder: tests, git, a build. Its output shows here.").waitFor();

  const field = page.getByRole("textbox", { name: "Command to run in the thread's folder" });
  for (const command of ["npm test", "slow", "fail"]) {
    await field.fill(command);
    await field.press("Enter");
    await log.getByText(`$ ${command}`).waitFor();
    await page.waitForFunction(() => !document.querySelector(".terminal-log")?.textContent?.includes("Running…"));
  }
  await log.getByText("The command could not start.").waitFor();
  await log.getByText("Exit 1").waitFor();
  await log.getByText("Stopped after two minutes").waitFor();
  assert.equal(await field.inputValue(), "");
  assert.deepEqual(
    (await calls(page, "terminal_run")).map((c) => c.args),
    ["npm test", "slow", "fail"].map((command) => ({ id: "t1", command })),
  );

  await page.getByRole("button", { name: "Close the terminal" }).click();
  await page.getByRole("button", { name: "Terminal", exact: true }).click();
  await log.getByText("$ npm test").waitFor();
  assert.equal(await log.locator(".terminal-run").count(), 3);
  assert.deepEqual(errors, []);
  await page.close();
});
