// End to end: the built page in a real Chromium, with a fake core behind the page bridge.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { createServer } from "node:http";
import { dirname, extname, join, normalize } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));
const dist = join(here, "..", "dist");
const shots = process.env.PELKO_E2E_SHOTS;

// The same policy the desktop serves the page with, less the per-launch nonces.
const POLICY =
  "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; font-src 'self' data:; script-src 'self'; connect-src 'self'; frame-src 'self'";
const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".woff": "font/woff", ".woff2": "font/woff2" };

function findChromium() {
  for (const name of ["chromium", "chromium-browser", "google-chrome"]) {
    try {
      return execFileSync("sh", ["-c", `command -v ${name}`], { encoding: "utf8" }).trim();
    } catch {
      // try the next name
    }
  }
  throw new Error("No chromium on PATH: install the Debian package chromium.");
}

let server;
let browser;
let base;

before(async () => {
  server = createServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, "http://x").pathname)).replace(/^(\.\.[/\\])+/, "");
    let file = join(dist, path);
    let body;
    try {
      body = readFileSync(file);
    } catch {
      file = join(dist, "index.html");
      body = readFileSync(file);
    }
    const type = TYPES[extname(file)] ?? "application/octet-stream";
    res.writeHead(200, { "Content-Type": type, ...(type === "text/html" ? { "Content-Security-Policy": POLICY } : {}) });
    res.end(body);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  base = `http://127.0.0.1:${server.address().port}`;
  browser = await chromium.launch({
    executablePath: findChromium(),
    args: [
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
});

after(async () => {
  await browser?.close();
  server?.close();
});

async function openPage(path = "/index.html") {
  const page = await browser.newPage({ viewport: { width: 1320, height: 860 } });
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  page.on("console", (m) => m.type() === "error" && errors.push(m.text()));
  await page.addInitScript({ content: readFileSync(join(here, "fake-core.js"), "utf8") });
  await page.goto(base + path);
  return { page, errors };
}

const calls = (page, cmd) => page.evaluate((c) => window.__fake.calls(c), cmd);

test("a thread starts from home, streams, asks permission and sends the queued message at the end", async () => {
  const { page, errors } = await openPage();
  await page.getByRole("heading", { name: "What should Ada's agent do?" }).waitFor();

  const box = page.getByRole("textbox", { name: "Message to the agent" });
  await box.fill("Fix the failing checkout test");
  await box.press("Enter");

  const [start] = await calls(page, "thread_start");
  assert.equal(start.key, "test-key");
  assert.deepEqual(start.args.new, {
    project_id: "",
    workspace: "",
    provider: "claude",
    model: "",
    effort: "",
    access: "edit",
    worktree: false,
    origin: null,
    text: "Fix the failing checkout test",
    persona_id: null,
  });
  await page.locator(".user-bubble", { hasText: "Fix the failing checkout test" }).waitFor();
  await page.getByRole("status").filter({ hasText: "Working…" }).waitFor();

  // Streamed text shows while the agent writes it, then becomes the stored message.
  await page.evaluate(() => {
    window.__fake.delta("Looking at the ");
    window.__fake.delta("checkout test.");
  });
  await page.locator(".agent-message.live", { hasText: "Looking at the checkout test." }).waitFor();
  await page.evaluate(() => window.__fake.assistant("Looking at the checkout test."));
  await page.locator(".agent-message:not(.live)", { hasText: "Looking at the checkout test." }).waitFor();
  assert.equal(await page.locator(".agent-message.live").count(), 0);

  // A permission request waits in the timeline; "Allow once" answers it.
  await page.evaluate(() => window.__fake.askPermission("Bash", { command: "npm test -- checkout" }));
  const card = page.getByRole("group", { name: "The agent asks for your answer" });
  await card.getByRole("heading", { name: "Run a command" }).waitFor();
  await card.getByRole("button", { name: "Always allow npm test here" }).waitFor();
  if (shots) await page.screenshot({ path: join(shots, "approval.png") });
  await card.getByRole("button", { name: "Allow once" }).click();
  await page.locator(".badge", { hasText: "Allowed" }).waitFor();
  const [answer] = await calls(page, "approval_answer");
  assert.deepEqual(answer.args, { requestId: "req-1", allow: true, always: false, reason: null });

  // A message written while the agent works is queued, and sent once the turn is done.
  const toolId = await page.evaluate(() => window.__fake.tool("Bash", { command: "npm test -- checkout" }, "running"));
  await page.getByRole("status").filter({ hasText: "Running npm test --…" }).waitFor();
  await box.fill("Then update the changelog");
  await box.press("Enter");
  await page.getByText("Sent when the agent has finished").waitFor();
  assert.equal((await calls(page, "thread_send")).length, 0);

  await page.evaluate((id) => {
    window.__fake.tool("Bash", { command: "npm test -- checkout" }, "done", "ok\n12 passed, 0 failed", id);
    window.__fake.assistant("The test passes now.");
    window.__fake.finish();
  }, toolId);
  await page.locator(".quiet-line.result", { hasText: "Done in 42s · $0.12 · 1.5k tokens" }).waitFor();
  await page.locator(".user-bubble", { hasText: "Then update the changelog" }).waitFor();
  const sends = await calls(page, "thread_send");
  assert.deepEqual(
    sends.map((c) => c.args),
    [{ id: "t1", text: "Then update the changelog" }],
  );
  assert.equal(await page.getByText("Sent when the agent has finished").count(), 0);
  await page.locator(".fold-row.tool", { hasText: "Ran npm test" }).filter({ hasText: "12 passed" }).waitFor();
  assert.equal(await page.locator(".badge", { hasText: "Running" }).count(), 0);
  if (shots) await page.screenshot({ path: join(shots, "thread.png") });
  assert.deepEqual(errors, []);
  await page.close();
});

test("a command whose part is not built yet shows its sentence in the error toast", async () => {
  const { page, errors } = await openPage();
  await page.getByRole("heading", { name: "What should Ada's agent do?" }).waitFor();
  if (shots) await page.screenshot({ path: join(shots, "home.png") });
  const box = page.getByRole("textbox", { name: "Message to the agent" });
  await box.fill("Start");
  await box.press("Enter");
  await page.locator(".user-bubble", { hasText: "Start" }).waitFor();
  await page.getByRole("button", { name: "More for this thread" }).click();
  await page.getByRole("menuitem", { name: "Open the thread's folder" }).click();
  await page.getByRole("alert").filter({ hasText: "This part of Pelko is not built yet." }).waitFor();
  await page.getByRole("button", { name: "Close this message" }).click();
  assert.equal(await page.getByRole("alert").count(), 0);
  // The page goes on working.
  await page.getByRole("button", { name: "Schedules" }).click();
  await page.getByText("This part of Pelko is not built yet.").waitFor();
  await page.getByRole("button", { name: "New thread Ctrl N" }).click();
  await page.getByRole("heading", { name: "What should Ada's agent do?" }).waitFor();
  assert.deepEqual(errors, []);
  await page.close();
});

test("a pop-out window shows only that thread's browser bar", async () => {
  const { page } = await openPage("/index.html#pip=" + encodeURIComponent("t 1"));
  await page.getByRole("button", { name: "Back into the app" }).waitFor();
  assert.equal(await page.locator(".sidebar").count(), 0);
  await page.getByRole("button", { name: "Back into the app" }).click();
  await page.waitForFunction(() => window.__fake.calls("browser_pop_in").length === 1);
  const [popIn] = await calls(page, "browser_pop_in");
  assert.deepEqual(popIn.args, { id: "t 1" });
  await page.close();
});

test("the message box grows with its lines up to a third of the window and shrinks back", async () => {
  const { page, errors } = await openPage();
  const box = page.getByRole("textbox", { name: "Message to the agent" });
  await box.waitFor();
  // The box's height, and the height a full measure of its text gives.
  const heights = () =>
    box.evaluate((el) => {
      const shown = el.getBoundingClientRect().height;
      const kept = el.style.height;
      el.style.height = "auto";
      const measured = Math.min(el.scrollHeight, window.innerHeight / 3);
      el.style.height = kept;
      return { shown, measured: el.getBoundingClientRect().height === shown ? measured : -1, cap: window.innerHeight / 3, kept };
    });
  const settled = async () => {
    const h = await heights();
    assert.ok(Math.abs(parseFloat(h.kept) - h.measured) < 0.01, `height ${h.kept} for a text measuring ${h.measured}`);
    return parseFloat(h.kept);
  };

  await box.click();
  await page.keyboard.type("a");
  const one = await settled();
  await page.keyboard.type(" few more words on the same line");
  assert.equal(await settled(), one);
  await page.keyboard.press("Shift+Enter");
  await page.keyboard.type("a second line");
  const two = await settled();
  assert.ok(two > one, `${two} > ${one}`);
  for (let i = 0; i < 40; i++) await page.keyboard.press("Shift+Enter");
  const capped = await settled();
  assert.ok(Math.abs(capped - (await heights()).cap) < 0.01, `${capped} is a third of the window`);
  await page.keyboard.type("more at the end");
  assert.equal(await settled(), capped);
  await page.keyboard.press("Control+A");
  await page.keyboard.type("x");
  assert.equal(await settled(), one);
  await page.keyboard.press("Backspace");
  await settled();
  assert.deepEqual(errors, []);
  await page.close();
});
