// The cloud pages in a real Chromium on the fake core: the design screen's tree, the live design
// view with its embedded editor (opened, moved to another design, and left while the open call is
// still pending), the documents and marketing screens; each passes axe without a serious finding.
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

async function assertClean(page, where) {
  const found = await seriousViolations(page);
  assert.deepEqual(found, [], `${where}: ${found.join("\n")}`);
}

async function openPages(page, label) {
  await page.getByRole("button", { name: `${label} of acme` }).click();
}

const waitCalls = (page, cmd, count) =>
  page.waitForFunction(([c, n]) => window.__fake.calls(c).length >= n, [cmd, count]);

test("the live design view opens the editor at the canvas's bounds, follows it and closes it", async () => {
  const { page, errors } = await harness.openPage({ setup });
  await openPages(page, "UX");
  await page.getByRole("button", { name: "Cart" }).waitFor();
  await page.getByText("Open a workflow or a screen on the left. It is read from Pelko, as it is there now.").waitFor();
  await assertClean(page, "design screen");

  await page.getByRole("button", { name: "Cart" }).click();
  await page.getByRole("heading", { name: "Checkout flow" }).waitFor();
  await waitCalls(page, "ux_embed_open", 1);
  const [open] = await calls(page, "ux_embed_open");
  assert.equal(open.args.workspace, "acme");
  assert.equal(open.args.design, "d1");
  assert.match(open.args.instance, /^[0-9a-f-]{36}$/);
  for (const v of Object.values(open.args.bounds)) assert.ok(Number.isInteger(v) && v >= 0);
  await page.getByText("Suggestion ready.", { exact: false }).waitFor();
  await waitCalls(page, "ux_embed_resize", 1);
  await page.waitForTimeout(200);
  // The last bounds sent are the canvas box as it is laid out, in device pixels.
  const box = await page.getByRole("region", { name: "Pelko UX editor" }).boundingBox();
  const ratio = await page.evaluate(() => window.devicePixelRatio || 1);
  const resizes = await calls(page, "ux_embed_resize");
  assert.deepEqual(resizes.at(-1).args, {
    instance: open.args.instance,
    bounds: {
      x: Math.round(box.x * ratio),
      y: Math.round(box.y * ratio),
      width: Math.round(box.width * ratio),
      height: Math.round(box.height * ratio),
    },
  });

  const connecting = page.getByText("Connecting to the live Pelko UX editor…");
  await connecting.waitFor();
  await page.evaluate(() => window.__fake.emit("ux-embed-loaded", "someone-else"));
  assert.equal(await connecting.count(), 1);
  await page.evaluate((i) => window.__fake.emit("ux-embed-loaded", i), open.args.instance);
  await connecting.waitFor({ state: "detached" });
  await page.getByText("Suggestion ready.", { exact: false }).waitFor();
  await assertClean(page, "live design view");

  // The editor moved to another design: the view follows, the old instance is closed.
  await page.evaluate((i) => window.__fake.emit("ux-embed-design", { instance: i, design: "d2" }), open.args.instance);
  await waitCalls(page, "ux_embed_open", 2);
  const second = (await calls(page, "ux_embed_open"))[1].args;
  assert.equal(second.design, "d2");
  assert.notEqual(second.instance, open.args.instance);
  assert.deepEqual((await calls(page, "ux_embed_close")).map((c) => c.args), [{ instance: open.args.instance }]);

  // The snapshots replace the editor, which closes.
  await page.getByRole("button", { name: "Review snapshots" }).click();
  await waitCalls(page, "ux_embed_close", 2);
  assert.equal((await calls(page, "ux_embed_close"))[1].args.instance, second.instance);
  await page.getByRole("button", { name: "Open live editor" }).waitFor();
  assert.deepEqual(errors, []);
  await page.close();
});

test("leaving the live view while the editor's open call is pending closes it once the call returns", async () => {
  const { page, errors } = await harness.openPage({ setup: setup + " window.__fake.holdEmbed(true);" });
  await openPages(page, "UX");
  await page.getByRole("button", { name: "Cart" }).click();
  await waitCalls(page, "ux_embed_open", 1);
  const [open] = await calls(page, "ux_embed_open");

  await page.getByRole("button", { name: "Back to the screen" }).click();
  await page.getByRole("button", { name: "All designs" }).waitFor();
  await page.waitForTimeout(100);
  assert.deepEqual(await calls(page, "ux_embed_close"), []);

  await page.evaluate(() => window.__fake.releaseEmbed());
  await waitCalls(page, "ux_embed_close", 1);
  assert.deepEqual((await calls(page, "ux_embed_close")).map((c) => c.args), [{ instance: open.args.instance }]);
  await page.waitForTimeout(100);
  assert.deepEqual(await calls(page, "ux_embed_resize"), []);
  assert.deepEqual(await calls(page, "ux_embed_visible"), []);
  assert.deepEqual(errors, []);
  await page.close();
});

test("a failed open shows its text and reconnects with a new instance", async () => {
  const { page, errors } = await harness.openPage({ setup });
  await page.evaluate(() => {
    let first = true;
    window.__fake.handle("ux_embed_open", () => {
      if (first) {
        first = false;
        throw "The editor session could not start.";
      }
      return null;
    });
  });
  await openPages(page, "UX");
  await page.getByRole("button", { name: "Cart" }).click();
  await page.getByText("The editor session could not start.").waitFor();
  await page.getByRole("button", { name: "Reconnect editor" }).click();
  await waitCalls(page, "ux_embed_open", 2);
  const [a, b] = await calls(page, "ux_embed_open");
  assert.notEqual(a.args.instance, b.args.instance);
  await page.getByRole("region", { name: "Pelko UX editor" }).waitFor();
  assert.deepEqual(await calls(page, "ux_embed_close"), []);
  assert.deepEqual(errors, []);
  await page.close();
});

test("the documents and marketing screens read the workspace's pages", async () => {
  const { page, errors } = await harness.openPage({ setup });
  await openPages(page, "Docs");
  await page.getByRole("button", { name: "Release notes" }).click();
  await page.getByRole("heading", { name: "Release notes" }).waitFor();
  assert.equal(await page.getByRole("heading", { name: "Release notes" }).count(), 1);
  await page.getByText("v4 · edited 2 min ago").waitFor();
  assert.deepEqual((await calls(page, "docs_read")).map((c) => c.args), [{ workspace: "acme", id: "doc1" }]);
  await assertClean(page, "documents screen");

  await page.getByRole("button", { name: "Pelko Marketing" }).click();
  await page.getByRole("heading", { name: "Campaign · Beta launch" }).waitFor();
  await page.getByText("Launch the beta", { exact: true }).waitFor();
  await page.getByText("Next week").waitFor();
  await page.getByText("FR · DE").waitFor();
  await page.getByText("Ein Schritt Los").waitFor();
  await assertClean(page, "marketing screen");

  await page.getByRole("button", { name: "Back" }).click();
  await page.getByRole("button", { name: "Release notes" }).waitFor();
  assert.deepEqual(errors, []);
  await page.close();
});

test("applying a suggestion changes the open design as its author, posts the marker and can be undone", async () => {
  const { page, errors } = await harness.openPage({ setup });
  await openPages(page, "UX");
  await page.getByRole("button", { name: "Cart" }).click();
  await page.getByRole("tab", { name: "Comments 1" }).click();
  await page.getByText("Suggested change · 1 shape").waitFor();
  await page.getByRole("button", { name: "Apply", exact: true }).click();
  await page.getByText("Applied · revision 8").waitFor();
  assert.deepEqual((await calls(page, "ux_apply")).map((c) => c.args), [
    { workspace: "acme", design: "d1", agent: "Bo", operations: [{ op: "set", id: "s-buy", properties: { fill: "#123" } }] },
  ]);
  assert.deepEqual((await calls(page, "ux_comment")).map((c) => c.args), [
    { workspace: "acme", id: "sc1", body: "Applied Bo's suggestion for ada · revision 8.", selector: "pelko:applied:c1", agent: "Pelko Desktop" },
  ]);
  await page.getByRole("button", { name: "Undo", exact: true }).click();
  await waitCalls(page, "ux_apply", 2);
  assert.deepEqual((await calls(page, "ux_apply"))[1].args, {
    workspace: "acme",
    design: "d1",
    agent: "Pelko Desktop (undo)",
    operations: [{ op: "set", id: "s-buy", properties: { fill: "#999" } }],
  });
  await page.getByRole("button", { name: "Undo", exact: true }).waitFor({ state: "detached" });
  assert.deepEqual(errors, []);
  await page.close();
});

test("a marker that cannot be posted keeps the suggestion applied here and is posted later", async () => {
  const { page, errors } = await harness.openPage({ setup: setup + " window.__fake.state.pages.failComment = true;" });
  await openPages(page, "UX");
  await page.getByRole("button", { name: "Cart" }).click();
  await page.getByRole("tab", { name: "Suggestions 1" }).click();
  await page.getByRole("button", { name: "Apply", exact: true }).click();
  await page.getByText("No suggestion waits for you.").waitFor();
  await page.getByRole("tab", { name: "Comments 1" }).click();
  await page.getByText("Applied · revision 8").waitFor();
  assert.equal(await page.getByRole("button", { name: "Apply", exact: true }).count(), 0);
  assert.equal((await calls(page, "ux_apply")).length, 1);

  await page.evaluate(() => (window.__fake.state.pages.failComment = false));
  // The next timed read of the design posts it.
  await page.waitForFunction(() => window.__fake.state.pages.comments.sc1?.length === 1, null, { timeout: 15_000 });
  const stored = await page.evaluate(() => localStorage.getItem("pelko-desktop.ux-applied-pending"));
  assert.equal(stored, "{}");
  await page.getByText("Applied · revision 8").waitFor();
  assert.equal(await page.getByRole("button", { name: "Apply", exact: true }).count(), 0);
  assert.deepEqual(errors, []);
  await page.close();
});

test("a message about a comment thread starts the design's page thread in the chosen mode", async () => {
  const { page, errors } = await harness.openPage({ setup });
  await openPages(page, "UX");
  await page.getByRole("button", { name: "Cart" }).click();
  await page.getByRole("heading", { name: "Checkout flow" }).waitFor();
  await page.getByRole("radio", { name: "Suggest" }).click();
  await page.getByRole("tab", { name: "Comments 1" }).click();
  await page.getByRole("button", { name: "Buy · Cart" }).click();
  await page.getByText("the whole design").waitFor();
  const box = page.getByRole("textbox", { name: /^Message .*: goes to its thread on this machine, not posted to Pelko$/ });
  await box.fill("  Use the brand blue  ");
  await assertClean(page, "live panel");
  await page.getByRole("button", { name: "Send" }).click();
  await waitCalls(page, "thread_start", 1);
  const [start] = (await calls(page, "thread_start")).map((c) => c.args.new);
  assert.equal(start.workspace, "acme");
  assert.equal(start.access, "edit");
  assert.deepEqual(start.origin, {
    project: "",
    initiative: "",
    initiativeId: "",
    workItemId: "",
    tag: "UX",
    kind: "ux",
    title: "Checkout flow",
    pageId: "d1",
    pageKind: "ux",
    pageMode: "suggest",
    workspace: "acme",
  });
  const lines = start.text.split("\n");
  assert.equal(lines[0], "This thread works on the Pelko UX design “Checkout flow” (workspace acme, design id d1), live: people and other agents are on it too.");
  assert.equal(lines[1], "Its screens (UX item id · frame id · name): sc1 · fr1 · Cart; sc2 · fr2 · Pay — card.");
  assert.match(lines[3], /^Mode: Suggest\. /);
  assert.deepEqual(lines.slice(-2), ["About the comment thread on “Buy” of Cart (UX item sc1; comments c1):", "Use the brand blue"]);
  assert.equal(JSON.parse(await page.evaluate(() => localStorage.getItem("pelko-desktop.ux-mode"))).d1, "suggest");
  await page.waitForFunction(() => document.querySelector("textarea")?.value === "");
  assert.deepEqual(errors, []);
  await page.close();
});

test("the document's agent panel starts a page thread with the document's brief", async () => {
  const { page, errors } = await harness.openPage({ setup });
  await openPages(page, "Docs");
  await page.getByRole("button", { name: "Release notes" }).click();
  await page.getByRole("button", { name: / on this page$/ }).click();
  const panel = page.getByRole("complementary", { name: / on this page$/ });
  await panel.getByText(/^Ask .* to change this page\. Every change is a new version in Pelko\.$/).waitFor();
  await assertClean(page, "document agent panel");
  await panel.getByRole("textbox").fill(" Add a line on refunds ");
  await panel.getByRole("button", { name: "Send" }).click();
  await waitCalls(page, "thread_start", 1);
  const start = (await calls(page, "thread_start"))[0].args.new;
  assert.equal(
    start.text,
    [
      "This thread works on the Pelko document “Release notes” (workspace acme, document id doc1).",
      "Read it with read_document, make the change asked below, and save it with save_document (id doc1, the whole markdown): each save is a new version people see in Pelko.",
      "",
      "Add a line on refunds",
    ].join("\n"),
  );
  assert.deepEqual(start.origin, {
    project: "",
    initiative: "",
    initiativeId: "",
    workItemId: "",
    tag: "DOCS",
    kind: "doc",
    pageKind: "doc",
    title: "Release notes",
    pageId: "doc1",
    workspace: "acme",
  });
  await panel.getByRole("button", { name: "Close the agent" }).click();
  await panel.waitFor({ state: "detached" });
  assert.deepEqual(errors, []);
  await page.close();
});

test("an open dialog of the page hides the native editor, and closing it shows the editor again", async () => {
  const { page, errors } = await harness.openPage({ setup });
  await openPages(page, "UX");
  await page.getByRole("button", { name: "Cart" }).click();
  await waitCalls(page, "ux_embed_resize", 1);
  const instance = (await calls(page, "ux_embed_open"))[0].args.instance;
  // An unrelated change of the page sends nothing.
  await page.evaluate(() => document.body.append(Object.assign(document.createElement("div"), { id: "plain" })));
  await page.waitForTimeout(100);
  assert.deepEqual(await calls(page, "ux_embed_visible"), []);

  await page.evaluate(() => {
    const d = document.createElement("div");
    d.id = "over";
    d.setAttribute("role", "dialog");
    d.setAttribute("data-state", "closed");
    document.body.append(d);
  });
  await page.waitForTimeout(100);
  assert.deepEqual(await calls(page, "ux_embed_visible"), []);
  await page.evaluate(() => document.getElementById("over").setAttribute("data-state", "open"));
  await waitCalls(page, "ux_embed_visible", 1);
  await page.evaluate(() => document.getElementById("over").remove());
  await waitCalls(page, "ux_embed_visible", 2);
  assert.deepEqual((await calls(page, "ux_embed_visible")).map((c) => c.args), [
    { instance, visible: false },
    { instance, visible: true },
  ]);
  assert.deepEqual(errors, []);
  await page.close();
});

test("back from the live view shows the screen; its undo goes back one revision, and an item without a design offers none", async () => {
  const { page, errors } = await harness.openPage({ setup });
  await openPages(page, "UX");
  await page.getByRole("button", { name: "Cart" }).click();
  await page.getByRole("button", { name: "Back to the screen" }).click();
  await page.getByText("Design revision 7").waitFor();
  await page.getByRole("button", { name: "Pay — card", exact: true }).waitFor();
  await assertClean(page, "screen view");
  const reads = (await calls(page, "ux_read")).length;
  await page.getByRole("button", { name: "Undo", exact: true }).click();
  await waitCalls(page, "ux_undo_revision", 1);
  assert.deepEqual((await calls(page, "ux_undo_revision")).map((c) => c.args), [{ workspace: "acme", design: "d1", frame: "fr1" }]);
  await page.waitForFunction((n) => window.__fake.calls("ux_read").length > n, reads);

  await page.getByRole("button", { name: "All designs" }).click();
  await page.getByRole("button", { name: "Sketch" }).click();
  await page.getByText("Design revision 7").waitFor();
  assert.equal(await page.getByRole("button", { name: "Undo", exact: true }).count(), 0);
  assert.equal(await page.getByRole("heading", { name: "Checkout flow" }).count(), 0);
  assert.deepEqual(errors, []);
  await page.close();
});
