// Every screen of the window, its panels and its dialogs, in the light and the dark theme: axe
// finds no serious or critical fault on any of them. Each walk gathers every screen's findings and
// fails once with the whole list, so one run names every fault.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, test } from "node:test";
import { seriousViolations, startHarness } from "./harness.mjs";

const FIXTURES = readFileSync(join(dirname(fileURLToPath(import.meta.url)), "scan-fixtures.js"), "utf8");

let harness;
before(async () => {
  harness = await startHarness();
});
after(async () => {
  await harness?.stop();
});

/** Opens the window in a theme, with the scan's fixtures and an optional cloud. */
async function open(theme, cloud = "") {
  const setup = `${cloud}\n${FIXTURES}\nlocalStorage.setItem("pelko-desktop.theme", ${JSON.stringify(theme)});`;
  const { page, errors } = await harness.openPage({ setup });
  const findings = [];
  const scan = async (where) => {
    // Let transitions settle so the colours scanned are the ones that stay.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    await page.evaluate(() =>
      Promise.all(
        document
          .getAnimations()
          .filter((a) => a.effect?.getComputedTiming().endTime !== Infinity)
          .map((a) => a.finished.catch(() => null)),
      ),
    );
    const shown = await page.evaluate(() => document.documentElement.dataset.theme);
    assert.equal(shown, theme, `${where}: the page shows the ${theme} theme`);
    findings.push(...(await seriousViolations(page)).map((f) => `${where} (${theme}): ${f}`));
  };
  return { page, errors, findings, scan };
}

const home = (page) => page.getByRole("heading", { name: /^What should .* do\?$/ }).waitFor();
const side = (page, name) => page.getByRole("navigation", { name: "Threads and navigation" }).getByRole("button", { name, exact: true });

async function startThread(page, text) {
  const box = page.getByRole("textbox", { name: "Message to the agent" });
  await box.fill(text);
  await box.press("Enter");
  await page.locator(".user-bubble", { hasText: text }).waitFor();
}

// Signed in, with a teammate's ask waiting and a turn of a running thread handed to the person.
const SIGNED_IN = `
  const cloud = window.__fake.cloud({ signedIn: true });
  window.__fake.pages();
  cloud.asks = [{ id: "k1", status: "open", role: "Reviewer", from: { name: "Bo" }, question: "Is the migration safe?",
    context: [{ label: "SHOP-7" }], drafts: ["Yes, with a backup"], createdAt: new Date(Date.now() - 120000).toISOString(), threadTitle: "Orders" }];
  window.__fake.thread({ title: "Checkout", status: "running" });
  window.__fake.state.items.t1 = [{ id: 7, thread_id: "t1", kind: "approval", created_at: Date.now() - 60000,
    data: { tool: "ask_person", status: "pending", request_id: "req-7",
      input: { role: "Designer", question: "Which button colour?", context: ["SHOP-12", "UX checkout"], drafts: ["Blue"] } } }];
  window.__fake.handle("approvals_waiting", () => ["t1"]);
`;

for (const theme of ["light", "dark"]) {
  test(`the screens of this machine pass axe in the ${theme} theme`, async () => {
    const { page, errors, findings, scan } = await open(theme);
    await home(page);
    await scan("home");
    await page.getByRole("button", { name: /^Claude Code · / }).click();
    const picker = page.getByRole("dialog", { name: "Choose a model" });
    await picker.getByRole("button", { name: "Continue with Claude Code" }).waitFor();
    await scan("model picker: the agent");
    await picker.getByRole("button", { name: "Continue with Claude Code" }).click();
    await picker.getByRole("group", { name: "Available models" }).waitFor();
    await scan("model picker: the model");
    await page.keyboard.press("Escape");
    await page.getByRole("dialog").waitFor({ state: "detached" });

    await side(page, "Add a repository").click();
    await page.getByRole("heading", { name: "Add a repository" }).waitFor();
    await scan("add a repository");

    await side(page, "Schedules").click();
    await page.getByRole("listitem", { name: "Weekly review" }).waitFor();
    await scan("schedules");
    // A row under the pointer, with its shortcut hint.
    await side(page, "New thread Ctrl N").hover();
    await scan("sidebar row under the pointer");
    await page.getByRole("button", { name: "New schedule" }).click();
    await page.getByRole("dialog", { name: "New schedule" }).waitFor();
    await scan("new schedule");
    await page.keyboard.press("Escape");
    await page.getByRole("dialog").waitFor({ state: "detached" });

    await side(page, "Agents").click();
    await page.getByRole("heading", { name: "Agents", exact: true }).waitFor();
    await page.getByRole("heading", { name: "Reviewer" }).waitFor();
    await scan("agents");
    for (const tab of ["Instructions", "Skills & tools", "Runs"]) {
      await page.getByRole("tab", { name: tab }).click();
      await page.getByRole("tab", { name: tab, selected: true }).waitFor();
      await scan(`agents: ${tab}`);
    }
    await page.getByRole("button", { name: "New agent" }).click();
    await page.getByRole("region", { name: "New agent" }).waitFor();
    await scan("agents: new agent");

    await side(page, "Plugins & skills").click();
    await page.getByRole("heading", { name: "Plugins & skills" }).waitFor();
    await page.getByRole("heading", { name: "lint" }).waitFor();
    await scan("plugins: installed, a skill chosen");
    await page.getByRole("button", { name: /^fmt/ }).first().click();
    await page.getByRole("heading", { name: "fmt" }).waitFor();
    await scan("plugins: installed, a plug-in chosen");
    await page.getByRole("tab", { name: "Browse" }).click();
    await page.getByRole("listitem", { name: "guard" }).waitFor();
    await scan("plugins: browse");
    await page.getByRole("listitem", { name: "guard" }).getByRole("button", { name: "Install" }).click();
    await page.getByRole("dialog", { name: "Install guard" }).getByRole("group", { name: "Install for" }).waitFor();
    await scan("plugins: plug-in review");
    await page.keyboard.press("Escape");
    await page.getByRole("dialog").waitFor({ state: "detached" });
    await page.getByRole("tab", { name: "Sources" }).click();
    await page.getByText("A marketplace is added in Claude Code:", { exact: false }).waitFor();
    await scan("plugins: sources");
    await page.getByRole("button", { name: "Add from git or a folder" }).first().click();
    const add = page.getByRole("dialog", { name: "Add a skill from git or a folder" });
    await add.getByRole("textbox", { name: "Git address or folder" }).fill("https://git.example/notes");
    await add.getByRole("button", { name: "Read the source" }).click();
    await page.getByRole("dialog", { name: "Install notes" }).getByText("Install for").waitFor();
    await scan("plugins: skill review");
    await page.keyboard.press("Escape");
    await page.getByRole("dialog").waitFor({ state: "detached" });

    await page.getByRole("button", { name: "Settings", exact: true }).click();
    for (const section of ["General", "Models & keys", "Permissions", "Budgets", "Workspaces", "Plugins & skills", "Shortcuts", "Updates"]) {
      await page.getByRole("navigation", { name: "Settings" }).getByRole("button", { name: section }).click();
      await page.locator(".settings-body h2", { hasText: section }).or(page.getByText("Reading your workspaces…")).first().waitFor();
      await scan(`settings: ${section}`);
    }

    await page.keyboard.press("Control+k");
    await page.getByRole("dialog", { name: "Search and commands" }).waitFor();
    await scan("palette");
    await page.keyboard.press("Escape");

    assert.deepEqual(findings, [], findings.join("\n"));
    assert.deepEqual(errors, []);
    await page.close();
  });

  test(`the thread screen, its permission card and its panels pass axe in the ${theme} theme`, async () => {
    const { page, errors, findings, scan } = await open(theme);
    await home(page);
    await startThread(page, "Fix the cart total");
    await page.evaluate(() => {
      const f = window.__fake;
      f.assistant("I will run the tests first.");
      f.tool("Read", { file_path: "src/cart.ts" }, "done", "const total = 0;");
      f.tool("Bash", { command: "npm test" }, "error", "1 failed");
      f.askPermission("Bash", { command: "npm test -- cart" });
    });
    await page.getByRole("group", { name: "The agent asks for your answer" }).waitFor();
    await scan("thread with the permission card");

    await page.evaluate(() => {
      window.__fake.assistant("The total now adds the tax.");
      window.__fake.addItem("browser", { url: "https://shop.test/cart" });
      window.__fake.finish();
    });
    await page.getByRole("group", { name: "Chromium browser controlled by the agent" }).waitFor();
    await scan("thread timeline with its browser");

    await page.getByRole("button", { name: "Show the code that changed" }).click();
    await page.getByRole("table", { name: "Diff of src/cart.ts" }).waitFor();
    await scan("changes panel");
    await page.getByRole("button", { name: "Close the changes" }).click();

    await page.getByRole("button", { name: "Terminal", exact: true }).click();
    const field = page.getByRole("textbox", { name: "Command to run in the thread's folder" });
    await field.fill("npm test");
    await field.press("Enter");
    await page.getByRole("log", { name: "What was run" }).getByText("12 passed").waitFor();
    await scan("terminal panel");
    await page.getByRole("button", { name: "Close the terminal" }).click();

    await page.getByRole("button", { name: "The agent's browser" }).click();
    await page.locator(".browser-side").getByRole("tab", { name: "Agent's browser" }).waitFor();
    await page.locator(".browser-side").getByRole("textbox", { name: "Website address" }).waitFor();
    await scan("browser panel");

    assert.deepEqual(findings, [], findings.join("\n"));
    assert.deepEqual(errors, []);
    await page.close();
  });

  test(`signing in and the cloud's screens pass axe in the ${theme} theme`, async () => {
    const out = await open(theme, "window.__fake.cloud({ signedIn: false });");
    await out.page.getByRole("dialog", { name: "Your agents, connected to your team." }).waitFor();
    await out.scan("connect prompt");
    await out.page.waitForFunction(() => document.activeElement?.textContent === "Your agents, connected to your team.");
    await out.page.keyboard.press("Escape");
    await out.page.getByRole("dialog").waitFor({ state: "detached" });
    await side(out.page, "Initiatives").click();
    await out.page.getByRole("region", { name: "Sign in to Pelko" }).getByText("Server: https://pelko.example").waitFor();
    await out.scan("sign-in card");
    await out.page.getByRole("button", { name: "Settings", exact: true }).click();
    await out.page.getByRole("navigation", { name: "Settings" }).getByRole("button", { name: "Workspaces" }).click();
    await out.page.getByRole("button", { name: "Sign in to Pelko" }).click();
    await out.page.getByRole("dialog", { name: "Sign in again" }).waitFor();
    await out.scan("sign-in dialog");
    await out.page.close();

    const { page, errors, findings, scan } = await open(theme, SIGNED_IN);
    findings.push(...out.findings);
    await side(page, "Home").click();
    await page.getByRole("heading", { name: /^Home/ }).waitFor();
    await page.getByRole("region", { name: "Acme" }).waitFor();
    await scan("workspace overview");

    await side(page, /Reviewer · Bo/).click();
    await page.getByRole("heading", { name: "Reviewer — your turn" }).waitFor();
    await scan("a teammate's ask");

    await page.getByRole("button", { name: /Checkout/ }).first().click();
    await page.getByRole("button", { name: "Answer" }).first().click();
    await page.getByRole("heading", { name: "Designer — your turn" }).waitFor();
    await scan("a turn handed to the person");

    await side(page, "Add a repository").click();
    await page.getByRole("radio", { name: "acme/api · Shop" }).waitFor();
    await scan("add a repository from Pelko");

    await side(page, "Plugins & skills").click();
    await page.getByRole("listitem", { name: "deploy" }).waitFor();
    await scan("plugins with the workspace's");
    await page.getByRole("button", { name: "Install all 2 here" }).click();
    await page.getByRole("dialog", { name: "Install 2 plugins on this machine" }).getByRole("button", { name: "Install all" }).waitFor();
    await scan("plugins: installing the workspace's");
    await page.keyboard.press("Escape");
    await page.getByRole("dialog").waitFor({ state: "detached" });

    await side(page, /^Initiatives/).click();
    await page.getByRole("region", { name: "Faster checkout" }).waitFor();
    await scan("initiatives");

    await page.getByRole("button", { name: "UX of acme" }).click();
    await page.getByRole("button", { name: "Cart" }).waitFor();
    await scan("designs");
    await page.getByRole("button", { name: "Cart" }).click();
    await page.getByRole("heading", { name: "Checkout flow" }).waitFor();
    await page.getByText("Suggestion ready.", { exact: false }).waitFor();
    await scan("live design view");

    await page.getByRole("button", { name: "Docs of acme" }).click();
    await page.getByRole("button", { name: "Release notes" }).click();
    await page.getByRole("heading", { name: "Release notes" }).waitFor();
    await scan("documents");

    await page.getByRole("button", { name: "Pelko Marketing" }).click();
    await page.getByRole("heading", { name: "Campaign · Beta launch" }).waitFor();
    await scan("marketing");

    await page.keyboard.press("Control+k");
    await page.getByRole("dialog", { name: "Search and commands" }).waitFor();
    await page.keyboard.type("Artifacts");
    await page.getByRole("dialog", { name: "Search and commands" }).getByText("Go to Pelko Artifacts").waitFor();
    await page.keyboard.press("Enter");
    await page.getByRole("heading", { name: /^Weekly delivery — / }).waitFor();
    await page.getByRole("img", { name: "Agent cost per week, USD, by coding agent" }).waitFor();
    await scan("reports");

    assert.deepEqual(findings, [], findings.join("\n"));
    assert.deepEqual([...out.errors, ...errors], []);
    await page.close();
  });
}
