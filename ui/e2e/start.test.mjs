// What the start fetches: the page's script, its stylesheet, the screen it opens on and the woff2
// faces its text is drawn in; the other screens' code waits until the person goes there.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { startHarness } from "./harness.mjs";

let harness;
before(async () => {
  harness = await startHarness();
});
after(async () => {
  await harness?.stop();
});

/** The page's own files fetched so far, by name without the hash ("index.js", "AddRepo.js"). */
async function fetched(page) {
  const names = await page.evaluate(() => performance.getEntriesByType("resource").map((e) => new URL(e.name).pathname));
  return names
    .filter((path) => path.startsWith("/assets/"))
    .map((path) => path.slice("/assets/".length).replace(/-[\w-]{8}(\.\w+)$/, "$1"))
    .sort();
}

for (const [start, setup, heading, screen, other] of [
  ["without a project", "window.__fake.state.projects.length = 0;", "Add a repository", "AddRepo.js", "Home.js"],
  ["with a project", "", "What should Ada's agent do?", "Home.js", "AddRepo.js"],
]) {
  test(`a start ${start} fetches its own screen and no other`, async () => {
    const { page, errors } = await harness.openPage({ setup });
    await page.getByRole("heading", { name: heading }).waitFor();
    await page.waitForLoadState("networkidle");
    const files = await fetched(page);
    assert.ok(files.includes("index.js") && files.includes("index.css") && files.includes(screen), files.join(" "));
    assert.ok(files.includes("geist-latin-400-normal.woff2"), files.join(" "));
    for (const name of [other, "ThreadScreen.js", "Markdown.js", "Settings.js", "Palette.js", "PipPage.js"]) {
      assert.ok(!files.includes(name), `${name} in ${files.join(" ")}`);
    }
    assert.deepEqual(files.filter((f) => /\.(woff|ttf|otf)$/.test(f)), []);
    // The first move of the pointer brings the other start screen's code, before any click.
    await page.mouse.move(200, 200);
    await page.waitForLoadState("networkidle");
    await page.waitForFunction((name) => performance.getEntriesByType("resource").some((e) => e.name.includes(`/${name}-`)), other.replace(".js", ""));
    assert.deepEqual(errors, []);
    await page.close();
  });
}
