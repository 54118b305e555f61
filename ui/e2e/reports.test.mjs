// The reports page in a real Chromium over the fake core: the report of fixture turns renders its
// chart, axe finds nothing serious, blocks are added, removed and published by keyboard alone, and
// the page agent panel opens on the published report only.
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

const SETUP = `window.__fake.cloud({ signedIn: true }); localStorage.clear();`;

async function openReports(page) {
  await page.getByRole("heading", { name: "What should Ada's agent do?" }).waitFor();
  await page.keyboard.press("Control+k");
  const palette = page.getByRole("dialog", { name: "Search and commands" });
  await palette.waitFor();
  await page.keyboard.type("Artifacts");
  await palette.getByText("Go to Pelko Artifacts").waitFor();
  await page.keyboard.press("Enter");
  await page.getByRole("heading", { name: /^Weekly delivery — / }).waitFor();
}

test("the report renders its chart and blocks and passes axe", async () => {
  const { page, errors } = await harness.openPage({ setup: SETUP });
  await openReports(page);
  const chart = page.getByRole("img", { name: "Agent cost per week, USD, by coding agent" });
  await chart.waitFor();
  assert.equal(await chart.locator("polyline.line").count(), 2);
  for (const name of ["KPI tiles", "Agent cost per week", "Pieces by stage", "Initiatives", "Agent's reading", "Threads that cost most"]) {
    await page.getByRole("region", { name, exact: true }).waitFor();
  }
  await page.getByText("12 turns finished in the last 7 days, up 33% on the week before").waitFor();
  const filter = (await calls(page, "artifact_report"))[0].args.filter;
  assert.deepEqual(Object.keys(filter), ["weeks", "agent", "project", "tz_offset_min"]);
  assert.equal(filter.weeks, 8);

  const found = await seriousViolations(page);
  assert.deepEqual(found, [], found.join("\n"));

  await page.getByRole("button", { name: "More for the block Agent cost per week" }).click();
  await page.getByRole("menuitem", { name: "Edit block" }).click();
  const inspector = page.getByRole("complementary", { name: "Block inspector" });
  await inspector.waitFor();
  await page.getByText("Block selected: Agent cost per week").waitFor();
  assert.equal(await page.getByRole("region", { name: "KPI tiles" }).count(), 0);
  await inspector.getByText("Mondays 9:00 · as a link").or(inspector.getByText("Publish to Pelko Docs first", { exact: false })).waitFor();
  const editing = await seriousViolations(page);
  assert.deepEqual(editing, [], editing.join("\n"));
  await inspector.getByRole("tab", { name: "Style" }).click();
  await inspector.getByRole("radio", { name: /Bar chart/ }).click();
  assert.equal(await chart.locator("rect.bar").count(), 16);
  await page.keyboard.press("Escape");
  await inspector.waitFor({ state: "detached" });
  await page.getByRole("region", { name: "KPI tiles" }).waitFor();
  assert.deepEqual(errors, []);
  await page.close();
});

test("blocks are added, removed and the report published by keyboard alone", async () => {
  const { page, errors } = await harness.openPage({ setup: SETUP });
  await openReports(page);
  await page.getByRole("region", { name: "KPI tiles" }).waitFor();

  await tabTo(page, /Add a block/);
  await page.keyboard.type("/gitl");
  await page.getByRole("list", { name: "Blocks to add" }).getByText("GitLab").waitFor();
  await page.keyboard.press("Enter");
  await page.getByRole("region", { name: "Merge requests merged" }).waitFor();
  assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem("pelko-desktop.artifact.weekly")).at(-1)), "gitlab");
  assert.equal((await calls(page, "source_gitlab")).length > 0, true);

  await page.keyboard.type("/every");
  await page.keyboard.press("Enter");
  await page.getByRole("heading", { name: "Pelko Artifacts · Blocks" }).waitFor();
  for (const name of ["Numbers", "Charts", "Data & text"]) await page.getByRole("region", { name, exact: true }).waitFor();
  const inCatalogue = await seriousViolations(page);
  assert.deepEqual(inCatalogue, [], inCatalogue.join("\n"));
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Back to the report");
  await page.keyboard.press("Enter");
  await page.getByRole("region", { name: "KPI tiles" }).waitFor();

  await tabTo(page, /Add a block/, 200);
  await page.keyboard.type("/zzz");
  await page.getByText("Every block of this kind is on the page.").waitFor();
  await page.keyboard.press("Escape");
  assert.equal(await page.getByRole("textbox", { name: "Add a block" }).inputValue(), "");

  await tabTo(page, /More for the block Merge requests merged/, 200, "Shift+Tab");
  await page.keyboard.press("Enter");
  await tabTo(page, /Remove this block/, 3);
  await page.keyboard.press("Enter");
  await page.getByRole("region", { name: "Merge requests merged" }).waitFor({ state: "detached" });

  await tabTo(page, /Publish to Pelko Docs/, 200, "Shift+Tab");
  await page.keyboard.press("Enter");
  await page.getByText("Published to Pelko Docs as “Weekly delivery —").waitFor();
  const published = await calls(page, "artifact_publish");
  assert.equal(published.length, 1);
  assert.match(published[0].args.markdown, /^# Weekly delivery — .*\n\nWhat this machine's coding agents did and cost, by week\./);
  assert.match(published[0].args.markdown, /\| Turns finished \| 12 \| 9 \|/);
  assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem("pelko-desktop.artifact.published"))), { id: "7", workspace: "acme", version: 1 });
  await page.getByRole("button", { name: "Publish again to Pelko Docs" }).waitFor();

  const found = await seriousViolations(page);
  assert.deepEqual(found, [], found.join("\n"));
  assert.deepEqual(errors, []);
  await page.close();
});

test("the page agent panel opens on the published report and not before", async () => {
  const { page, errors } = await harness.openPage({ setup: SETUP });
  await openReports(page);
  await page.getByRole("region", { name: "KPI tiles" }).waitFor();
  const toggle = page.getByRole("button", { name: "Ada's agent on this page" });
  const panel = page.getByRole("complementary", { name: "Ada's agent on this page" });
  assert.equal(await toggle.count(), 0);
  assert.equal(await panel.count(), 0);

  await page.getByRole("button", { name: "Publish to Pelko Docs" }).click();
  await page.getByRole("button", { name: "Publish again to Pelko Docs" }).waitFor();
  assert.equal(await toggle.getAttribute("aria-pressed"), "false");
  assert.equal(await panel.count(), 0);
  await toggle.click();
  await panel.waitFor();
  await panel.getByText("Artifact · Weekly delivery").waitFor();
  await page.getByRole("img", { name: "Ada's agent is on this page" }).waitFor();
  await page.getByText("/dashboard/w/acme/docs/7").waitFor();
  const box = await panel.boundingBox();
  const chart = await page.getByRole("img", { name: "Agent cost per week, USD, by coding agent" }).boundingBox();
  assert.ok(box && chart && box.x >= chart.x + chart.width, "the panel sits beside the report");
  const found = await seriousViolations(page);
  assert.deepEqual(found, [], found.join("\n"));

  await panel.getByRole("button", { name: "Close the agent" }).click();
  await panel.waitFor({ state: "detached" });
  assert.equal(await page.getByRole("img", { name: "Ada's agent is on this page" }).count(), 0);
  assert.deepEqual(errors, []);
  await page.close();
});
