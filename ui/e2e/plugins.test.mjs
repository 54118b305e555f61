// The Plugins & skills screen as a person sees it in a real Chromium: the chosen tab stands out,
// the rows and cards carry no bullets, and "Install for" puts each choice on its own line apart
// from the agents it installs for.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, test } from "node:test";
import { startHarness } from "./harness.mjs";

const FIXTURES = readFileSync(join(dirname(fileURLToPath(import.meta.url)), "scan-fixtures.js"), "utf8");

let harness;
before(async () => {
  harness = await startHarness();
});
after(async () => {
  await harness?.stop();
});

async function openPlugins() {
  const { page, errors } = await harness.openPage({ setup: FIXTURES });
  await page.getByRole("navigation", { name: "Threads and navigation" }).getByRole("button", { name: "Plugins & skills" }).click();
  await page.getByRole("heading", { name: "lint" }).waitFor();
  return { page, errors };
}

/** What tells a tab apart: its text colour, weight, background and underline. */
const look = (locator) =>
  locator.evaluate((el) => {
    const s = getComputedStyle(el);
    return [s.color, s.fontWeight, s.backgroundColor, s.borderBottomColor, s.borderBottomWidth].join(" ");
  });

test("the chosen tab looks chosen, the others alike, and the arrows move the choice", async () => {
  const { page, errors } = await openPlugins();
  const tabs = page.getByRole("tablist");
  const tab = (name) => tabs.getByRole("tab", { name });
  for (const [chosen, others] of [
    [/^Installed/, ["Browse", "Sources"]],
    ["Browse", [/^Installed/, "Sources"]],
    ["Sources", [/^Installed/, "Browse"]],
  ]) {
    await tab(chosen).click();
    await tabs.getByRole("tab", { name: chosen, selected: true }).waitFor();
    const [a, b] = await Promise.all(others.map((o) => look(tab(o))));
    assert.equal(a, b, "the tabs not chosen look alike");
    assert.notEqual(await look(tab(chosen)), a, `${chosen} stands out from the others`);
  }
  // The search box is beside the tab list, not one of its tabs' neighbours inside it.
  assert.equal(await tabs.getByRole("searchbox").count(), 0);

  await tab("Sources").focus();
  await page.keyboard.press("ArrowRight");
  await tabs.getByRole("tab", { name: /^Installed/, selected: true }).waitFor();
  assert.match(await page.evaluate(() => document.activeElement?.textContent ?? ""), /^Installed/);
  await page.keyboard.press("ArrowLeft");
  await tabs.getByRole("tab", { name: "Sources", selected: true }).waitFor();
  await page.keyboard.press("Home");
  await tabs.getByRole("tab", { name: /^Installed/, selected: true }).waitFor();
  assert.equal(await page.getByRole("tabpanel", { name: /^Installed/ }).count(), 1);
  assert.deepEqual(errors, []);
  await page.close();
});

/** How many items of a list have a bullet, and how far its leftmost item is indented from it. */
const items = (list) =>
  list.evaluate((ul) => {
    const lis = [...ul.children];
    return {
      items: lis.length,
      bullets: lis.filter((li) => getComputedStyle(li).listStyleType !== "none").length,
      indent: Math.min(...lis.map((li) => Math.round(li.getBoundingClientRect().left - ul.getBoundingClientRect().left))),
    };
  });

test("installed rows, browse cards and sources carry no bullets", async () => {
  const { page, errors } = await openPlugins();
  const lists = [
    ["Installed", () => page.locator(".plugins-installed > ul")],
    ["Browse", () => page.locator(".plugins-browse > ul")],
    ["Sources", () => page.locator(".plugins-sources > ul")],
  ];
  for (const [name, list] of lists) {
    await page.getByRole("tab", { name: new RegExp(`^${name}`) }).click();
    await list().locator("li").first().waitFor();
    const { items: n, ...found } = await items(list());
    assert.ok(n > 0, `${name} lists something`);
    assert.deepEqual(found, { bullets: 0, indent: 0 }, `${name}: no bullet, no indent`);
  }
  assert.deepEqual(errors, []);
  await page.close();
});

/** The boxes of each choice of a group: its input and the text after it. */
const choices = (group) =>
  group.locator("label").evaluateAll((labels) =>
    labels.map((label) => {
      const input = label.querySelector("input").getBoundingClientRect();
      const range = document.createRange();
      range.selectNodeContents(label);
      range.setStartAfter(label.querySelector("input"));
      const text = range.getBoundingClientRect();
      return { top: Math.round(input.top), bottom: Math.round(input.bottom), left: Math.round(input.left), gap: Math.round(text.left - input.right) };
    }),
  );

test("Install for stacks its choices, spaced from their words, above the agents", async () => {
  const { page, errors } = await openPlugins();
  const dialogs = [
    [
      "Install notes",
      async () => {
        await page.getByRole("button", { name: "Add from git or a folder" }).first().click();
        const add = page.getByRole("dialog", { name: "Add a skill from git or a folder" });
        await add.getByRole("textbox", { name: "Git address or folder" }).fill("https://git.example/notes");
        await add.getByRole("button", { name: "Read the source" }).click();
      },
    ],
    [
      "Install guard",
      async () => {
        await page.getByRole("tab", { name: "Browse" }).click();
        await page.getByRole("listitem", { name: "guard" }).getByRole("button", { name: "Install" }).click();
      },
    ],
  ];
  for (const [title, open] of dialogs) {
    await open();
    const dialog = page.getByRole("dialog", { name: title });
    const scope = dialog.getByRole("group", { name: "Install for" });
    await scope.waitFor();
    const radios = await choices(scope);
    assert.ok(radios.length >= 2, `${title}: two choices or more`);
    for (let i = 1; i < radios.length; i++) {
      assert.ok(radios[i].top >= radios[i - 1].bottom, `${title}: choice ${i + 1} is below choice ${i}`);
      assert.equal(radios[i].left, radios[0].left, `${title}: the choices line up`);
    }
    const agents = await choices(dialog.getByRole("group", { name: "For", exact: true }));
    assert.equal(agents.length, 2, `${title}: Claude Code and Codex`);
    assert.ok(agents[0].top >= radios.at(-1).bottom, `${title}: the agents come below the choices`);
    for (const box of [...radios, ...agents]) assert.ok(box.gap >= 4, `${title}: ${box.gap} px between a box and its words`);
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
  }
  assert.deepEqual(errors, []);
  await page.close();
});
