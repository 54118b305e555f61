// The cloud screens in a real Chromium: signing in through the connect prompt, the workspace
// overview, the initiatives, an ask and a turn, a clone with its progress and the settings' sign-in
// dialog. Each passes axe without a serious finding and works with the keyboard alone.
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

const signedOut = `window.__fake.cloud({ signedIn: false });`;
const signedIn = `window.__fake.cloud({ signedIn: true });`;

async function assertClean(page, where) {
  const found = await seriousViolations(page);
  assert.deepEqual(found, [], `${where}: ${found.join("\n")}`);
}

const focusedText = (page) => page.evaluate(() => document.activeElement?.textContent ?? "");

test("signing in through the connect prompt with the keyboard leads to the workspace overview", async () => {
  const { page, errors } = await harness.openPage({ setup: signedOut });
  const prompt = page.getByRole("dialog", { name: "Your agents, connected to your team." });
  await prompt.waitFor();
  await page.waitForFunction(() => document.activeElement?.textContent === "Your agents, connected to your team.");
  await assertClean(page, "connect prompt");

  await tabTo(page, /^Connect to Pelko$/);
  await page.keyboard.press("Enter");
  await page.getByText("WXYZ-1234").waitFor();
  await prompt.waitFor({ state: "detached", timeout: 10_000 });
  await page.waitForFunction(() => document.activeElement?.getAttribute("aria-label") === "Message to the agent");
  assert.deepEqual((await calls(page, "pelko_login_poll")).map((c) => c.args), [{ deviceCode: "dev-1" }]);

  await tabTo(page, /^Home$/, 80, "Shift+Tab");
  await page.keyboard.press("Enter");
  await page.getByRole("heading", { name: /^Home/ }).waitFor();
  await page.getByRole("region", { name: "Acme" }).waitFor();
  await assertClean(page, "workspace overview");
  assert.deepEqual(errors, []);
  await page.close();
});

test("continuing without an account closes the prompt with Escape and hands the focus to the message box", async () => {
  const { page, errors } = await harness.openPage({ setup: signedOut });
  await page.getByRole("dialog", { name: "Your agents, connected to your team." }).waitFor();
  await page.keyboard.press("Escape");
  await page.waitForFunction(() => document.activeElement?.getAttribute("aria-label") === "Message to the agent");
  assert.equal(await page.getByRole("dialog").count(), 0);
  assert.deepEqual(await calls(page, "pelko_login_start"), []);
  assert.deepEqual(errors, []);
  await page.close();
});

test("the initiatives view starts a thread from a piece and switches launched work, by keyboard", async () => {
  const { page, errors } = await harness.openPage({ setup: signedIn });
  await page.getByRole("textbox", { name: "Message to the agent" }).waitFor();
  await tabTo(page, /^Initiatives/, 80, "Shift+Tab");
  await page.keyboard.press("Enter");
  const card = page.getByRole("region", { name: "Faster checkout" });
  await card.getByText("ready · ~$12.50").waitFor();
  await card.getByText("waits for A-4").waitFor();
  await page.getByRole("region", { name: "Repositories of this project" }).waitFor();
  await page.getByRole("region", { name: "Work launched in Pelko" }).waitFor();
  await assertClean(page, "initiatives");

  await tabTo(page, /^Take the work launched in Pelko/);
  await page.keyboard.press("Space");
  await page.getByText("This app takes no launched work.").waitFor();
  assert.deepEqual((await calls(page, "launched_work_set")).map((c) => c.args), [{ mode: "off" }]);

  await tabTo(page, /^Start thread$/);
  await page.keyboard.press("Enter");
  await page.locator(".chip.origin", { hasText: "A-1 · CHK · feature — One-step form" }).waitFor();
  const text = await page.getByRole("textbox", { name: "Message to the agent" }).inputValue();
  assert.match(text, /^Work on this piece of the Pelko initiative CHK "Faster checkout" \(project SHOP\):/);
  assert.deepEqual(errors, []);
  await page.close();
});

test("a cloud repository is cloned with its progress, by keyboard", async () => {
  const { page, errors } = await harness.openPage({ setup: signedIn });
  await page.getByRole("textbox", { name: "Message to the agent" }).waitFor();
  await tabTo(page, /^Add a repository$/, 80, "Shift+Tab");
  await page.keyboard.press("Enter");
  await page.getByRole("radio", { name: "acme/api · Shop" }).waitFor();
  await page.getByText("1 offered · you choose").waitFor();
  await assertClean(page, "add a repository from Pelko");
  await tabTo(page, /^Clone and link to Acme$/);
  await page.keyboard.press("Enter");
  await page.getByRole("status").filter({ hasText: "Cloning…" }).waitFor();
  await page.getByRole("heading", { name: "What should Ada's agent do?" }).waitFor();
  assert.deepEqual((await calls(page, "pelko_clone")).map((c) => c.args), [{ path: "acme/api", workspace: "acme", project: "SHOP" }]);
  assert.deepEqual(errors, []);
  await page.close();
});

const ASK = `
  const cloud = window.__fake.cloud({ signedIn: true });
  cloud.asks = [{ id: "k1", status: "open", role: "Reviewer", from: { name: "Bo" }, question: "Is the migration safe?",
    context: [{ label: "SHOP-7" }], drafts: ["Yes, with a backup"], createdAt: new Date(Date.now() - 120000).toISOString(), threadTitle: "Orders" }];
`;

test("an ask from a teammate is answered with the keyboard alone", async () => {
  const { page, errors } = await harness.openPage({ setup: ASK });
  await page.getByRole("textbox", { name: "Message to the agent" }).waitFor();
  await tabTo(page, /Reviewer · Bo/, 80, "Shift+Tab");
  await page.keyboard.press("Enter");
  await page.getByRole("heading", { name: "Reviewer — your turn" }).waitFor();
  await assertClean(page, "ask");
  await tabTo(page, /^Yes, with a backup$/);
  await page.keyboard.press("Enter");
  await tabTo(page, /^Return to Bo's agent$/);
  await page.keyboard.press("Enter");
  await page.getByText("Returned to Bo's agent.").waitFor();
  assert.deepEqual((await calls(page, "ask_answer")).map((c) => c.args), [{ id: "k1", answer: "Yes, with a backup", kind: "answer" }]);
  assert.deepEqual(errors, []);
  await page.close();
});

const TURN = `
  window.__fake.cloud({ signedIn: true });
  window.__fake.thread({ title: "Checkout", status: "running" });
  window.__fake.state.items.t1 = [{ id: 7, thread_id: "t1", kind: "approval", created_at: Date.now() - 60000,
    data: { tool: "ask_person", status: "pending", request_id: "req-7",
      input: { role: "Designer", question: "Which button colour?", context: ["SHOP-12", "UX checkout"], drafts: ["Blue"] } } }];
  window.__fake.handle("approvals_waiting", () => ["t1"]);
`;

test("a turn handed to the person is answered with the keyboard alone", async () => {
  const { page, errors } = await harness.openPage({ setup: TURN });
  await page.getByRole("textbox", { name: "Message to the agent" }).waitFor();
  await page.evaluate(() => document.querySelector("main textarea")?.blur());
  await page.getByRole("button", { name: /Checkout/ }).first().click();
  await page.getByRole("button", { name: "Answer" }).first().waitFor();
  await page.getByRole("button", { name: "Answer" }).first().click();
  await page.getByRole("heading", { name: "Designer — your turn" }).waitFor();
  await assertClean(page, "turn");
  await tabTo(page, /^Blue$/);
  await page.keyboard.press("Enter");
  await tabTo(page, /^Your answer, as Designer/);
  await page.keyboard.press("End");
  await page.keyboard.type("because it matches the brand");
  await tabTo(page, /^Return to/);
  assert.match(await focusedText(page), /^Return to /);
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => window.__fake.calls("approval_answer_question").length === 1);
  const [answer] = await calls(page, "approval_answer_question");
  assert.deepEqual(answer.args, { requestId: "req-7", answers: { answer: "“Blue” because it matches the brand" } });
  assert.deepEqual(errors, []);
  await page.close();
});

test("the settings' sign-in dialog and the initiatives' sign-in card pass axe and work by keyboard", async () => {
  const { page, errors } = await harness.openPage({ setup: signedOut });
  await page.getByRole("dialog", { name: "Your agents, connected to your team." }).waitFor();
  await page.keyboard.press("Escape");
  await tabTo(page, /^Settings$/, 80, "Shift+Tab");
  await page.keyboard.press("Enter");
  await page.getByRole("navigation", { name: "Settings" }).waitFor();
  await tabTo(page, /^Workspaces$/);
  await page.keyboard.press("Enter");
  await tabTo(page, /^Sign in to Pelko$/);
  await page.keyboard.press("Enter");
  await page.getByRole("dialog", { name: "Sign in again" }).waitFor();
  await assertClean(page, "sign-in dialog");
  await page.keyboard.press("Escape");
  await page.getByRole("dialog").waitFor({ state: "detached" });

  await tabTo(page, /^Initiatives/, 80, "Shift+Tab");
  await page.keyboard.press("Enter");
  const card = page.getByRole("region", { name: "Sign in to Pelko" });
  await card.getByText("Server: https://pelko.example").waitFor();
  await assertClean(page, "sign-in card");
  await tabTo(page, /^Sign in with the browser$/);
  await page.keyboard.press("Enter");
  await card.getByText("Confirm this code in the browser page that just opened:").waitFor();
  await page.getByRole("heading", { name: "Initiatives" }).waitFor();
  await page.getByRole("region", { name: "Faster checkout" }).waitFor({ timeout: 10_000 });
  assert.deepEqual(errors, []);
  await page.close();
});
