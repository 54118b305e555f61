// The thread screen with a side panel open at the default window size and at the smallest size a
// person is likely to use: every control stays whole and inside the window.
import assert from "node:assert/strict";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { startHarness } from "./harness.mjs";

const shots = process.env.PELKO_E2E_SHOTS;
let harness;
before(async () => {
  harness = await startHarness();
});
after(async () => {
  await harness?.stop();
});

// A thread with a persona-less Claude thread, a long model name and one changed file.
const SETUP = `
  const f = window.__fake;
  f.handle("models_list", () => [
    { id: "claude-sonnet-4-5", label: "Claude Sonnet 4.5", description: "Fast", is_default: true, default_effort: "", efforts: [] },
  ]);
  f.handle("thread_changes", () => ({ is_repo: true, branch: "fix-test",
    files: [{ path: "src/cart.ts", status: "modified", added: 2, removed: 1 }] }));
  f.handle("thread_diff", () => "diff --git a/src/cart.ts b/src/cart.ts\\n--- a/src/cart.ts\\n+++ b/src/cart.ts\\n@@ -1,1 +1,1 @@\\n-a\\n+b\\n");
  f.handle("thread_publish_state", () => ({ branch: "fix-test", remote: "origin", pushed: false, ahead: 0, merge_request_url: "", refused: "", target: "main" }));
  f.handle("browser_watch", () => null);
  f.handle("browser_unwatch", () => null);
`;

// Each control the person can reach that is drawn, and what is wrong with it: outside the window,
// cut by a clipping box around it, or its own text cut short.
const CUT_CONTROLS = () => {
  const W = window.innerWidth;
  const H = window.innerHeight;
  const found = [];
  const name = (el) =>
    (el.getAttribute("aria-label") || el.getAttribute("title") || el.textContent || el.tagName).trim().slice(0, 40);
  const controls = document.querySelectorAll("button, select, input, textarea, a[href], [role=tab], .chip");
  for (const el of controls) {
    const r = el.getBoundingClientRect();
    const style = getComputedStyle(el);
    if (r.width === 0 || r.height === 0 || style.visibility === "hidden") continue;
    if (el.closest("[aria-hidden=true], .sr-only")) continue;
    // Sideways, any box that does not show its overflow cuts (a hidden scroll bar is no way to
    // reach a control); up and down, a list that scrolls is a way to reach it.
    let scrollsY = false;
    let cut = null;
    for (let up = el.parentElement; up && up !== document.body && !cut; up = up.parentElement) {
      const s = getComputedStyle(up);
      const u = up.getBoundingClientRect();
      if (s.overflowX !== "visible" && (r.left < u.left - 1 || r.right > u.right + 1)) cut = up;
      if (scrollsY) continue;
      if (["auto", "scroll"].includes(s.overflowY)) scrollsY = true;
      else if (s.overflowY !== "visible" && (r.top < u.top - 1 || r.bottom > u.bottom + 1)) cut = up;
    }
    if (cut) {
      found.push(`${name(el)}: cut by .${[...cut.classList].join(".") || cut.tagName}`);
      continue;
    }
    if (r.left < -1 || r.right > W + 1 || (!scrollsY && (r.top < -1 || r.bottom > H + 1))) {
      found.push(`${name(el)}: outside the window (${Math.round(r.left)},${Math.round(r.top)} to ${Math.round(r.right)},${Math.round(r.bottom)})`);
      continue;
    }
    // A chip's own text shown whole: its width holds its content.
    if (el.matches(".chip") && el.scrollWidth > el.clientWidth + 1) found.push(`${name(el)}: its text is cut short`);
  }
  return found;
};

const PANELS = [
  { button: "Show the code that changed", panel: ".changes-panel", shows: "Commit message" },
  { button: "The agent's browser", panel: ".browser-side", shows: "Website address" },
  { button: "Terminal", panel: ".terminal-panel", shows: "Command to run in the thread's folder" },
];

for (const [width, height] of [
  [1320, 860],
  [1024, 700],
]) {
  test(`at ${width}×${height} every control stays whole and inside the window with each side panel open`, async () => {
    const { page, errors } = await harness.openPage({ setup: SETUP, width, height });
    const box = page.getByRole("textbox", { name: "Message to the agent" });
    await box.fill("Fix the failing checkout test");
    await box.press("Enter");
    await page.locator(".user-bubble", { hasText: "Fix the failing checkout test" }).waitFor();
    await page.evaluate(() => window.__fake.finish());
    await page.getByRole("button", { name: "Claude Code · Default model" }).waitFor();
    const problems = [];
    for (const { button, panel, shows } of PANELS) {
      await page.getByRole("button", { name: button, exact: true }).click();
      await page.locator(panel).getByLabel(shows).first().waitFor();
      if (shots) await page.screenshot({ path: join(shots, `layout-${width}x${height}-${panel.replace(/\W/g, "")}.png`) });
      for (const p of await page.evaluate(CUT_CONTROLS)) problems.push(`${button} open: ${p}`);
      for (const label of ["What the agent may do", "Send"]) {
        const control = page.getByRole(label === "Send" ? "button" : "combobox", { name: label, exact: true });
        if (!(await control.isVisible())) problems.push(`${button} open: ${label} is not shown`);
      }
      if (!(await page.getByRole("button", { name: "Plan", exact: true }).isVisible())) problems.push(`${button} open: Plan is not shown`);
    }
    assert.deepEqual(problems, []);
    assert.deepEqual(errors, []);
    await page.close();
  });
}

test("the new-agent form draws each of its five faces in a colour of its own", async () => {
  const { page, errors } = await harness.openPage({ setup: SETUP });
  await page.getByRole("button", { name: "Agents" }).click();
  await page.getByRole("button", { name: "New agent" }).first().click();
  const faces = page.locator(".agent-editor .face-choice");
  await faces.first().waitFor();
  const colours = await faces.evaluateAll((all) => all.map((f) => getComputedStyle(f).backgroundColor));
  assert.equal(colours.length, 5);
  assert.equal(new Set(colours).size, 5, `five different colours: ${colours.join(", ")}`);
  assert.ok(!colours.some((c) => c === "rgba(0, 0, 0, 0)"), "no face is left transparent");
  assert.deepEqual(errors, []);
  await page.close();
});

test("at 1024×700 with a side panel open a voice failure reads whole beside the microphone", async () => {
  const sentence =
    "The voice model could not be fetched: Could not resolve host: models.example. Check that this computer is online, then try again.";
  const setup = `${SETUP}
    f.handle("voice_status", () => ({ can_record: true, fetching: false, model_ready: false, recording: false }));
    f.handle("voice_start", () => null);
    f.handle("voice_stop", () => { throw ${JSON.stringify(sentence)}; });
  `;
  const { page, errors } = await harness.openPage({ setup, width: 1024, height: 700 });
  const box = page.getByRole("textbox", { name: "Message to the agent" });
  await box.fill("Fix the failing checkout test");
  await box.press("Enter");
  await page.locator(".user-bubble", { hasText: "Fix the failing checkout test" }).waitFor();
  await page.evaluate(() => window.__fake.finish());
  await page.getByRole("button", { name: "Terminal", exact: true }).click();
  await page.getByRole("button", { name: "Speak a message" }).click();
  await page.getByRole("button", { name: "Stop recording" }).click();
  const note = page.locator(".composer .voice-note");
  await note.waitFor();
  assert.equal(await note.textContent(), sentence);
  if (shots) await page.screenshot({ path: join(shots, "layout-1024x700-voice-note.png") });
  const fits = await note.evaluate((n) => {
    const r = n.getBoundingClientRect();
    const c = n.closest(".composer-box").getBoundingClientRect();
    return n.scrollWidth <= n.clientWidth + 1 && r.left >= c.left && r.right <= c.right && r.bottom <= c.bottom;
  });
  assert.ok(fits, "the note lies whole inside the message box");
  assert.deepEqual(await page.evaluate(CUT_CONTROLS), []);
  assert.deepEqual(errors, []);
  await page.close();
});
