import { describe, expect, it } from "vitest";
import { type Comment, commentThreads } from "../src/lib/design";
import { pageModelSelection } from "../src/screens/design/model";
import type { Persona } from "../src/types";
import {
  applyEverywhereText,
  drawingShapes,
  type HereInput,
  outputRevision,
  peopleHere,
  pinCorner,
  pinLabel,
  pinTarget,
  snapshotLabel,
  toolDescription,
  toolScreen,
  touchedIds,
  undoAllOrder,
  unionBox,
} from "../src/screens/design/live";

const screens = [
  { id: "sc1", title: "Cart", frameId: "fr1" },
  { id: "sc2", title: "Pay — card", frameId: "fr2" },
];
const drawing = `<!doctype html><body><div data-key="fr1"><button data-key="s-buy" aria-label="  buy button ">Buy</button>
  <span data-key="s-note">note</span><i data-key="s-buy" aria-label="second">dup</i></div></body>`;
const shapes = drawingShapes(drawing, "sc1");

const suggestionBody = (changes: unknown[]) =>
  `Why.\n\`\`\`pelko-suggestion\n${JSON.stringify({ design: "d1", check: "AA", changes })}\n\`\`\``;

function comment(over: Partial<Comment>): Comment {
  return { id: "c1", author: "Bo", authorKind: "agent", body: "Hi", selector: "", createdAt: "2026-12-19T10:00:00Z", resolved: false, screen: "sc1", ...over };
}

describe("drawing shapes", () => {
  it("names each keyed element by its trimmed, capitalised label, the first of a repeated key winning", () => {
    expect([...shapes]).toEqual([
      ["fr1", { name: "", screen: "sc1" }],
      ["s-buy", { name: "Buy button", screen: "sc1" }],
      ["s-note", { name: "", screen: "sc1" }],
    ]);
  });
});

describe("what the agent's tool calls touch and say", () => {
  const name = (id: string) => shapes.get(id)?.name || null;

  it("collects ids, parents and added shapes' parents in order, once each, over several calls", () => {
    const inputs = [
      { operations: [{ op: "set", id: "a", parent: "fr1" }, { op: "add", shape: { parent: "fr2" } }] },
      { operations: [{ op: "remove", id: "fr1" }, { op: "set", id: "b" }, "junk"] },
      { operations: "not a list" },
      null,
    ];
    expect(touchedIds(inputs)).toEqual(["a", "fr1", "fr2", "b"]);
  });

  it.each([
    ["mcp__pelko__ux_apply_changes", { operations: [{ op: "set", id: "s-buy", properties: { x: 1, y: 2 } }] }, "moving Buy button"],
    ["mcp__pelko__apply_design_changes", { operations: [1, 2, 3].map((i) => ({ op: "add", name: `n${i}` })) }, "adding 3 shapes"],
    ["mcp__pelko__apply_design_changes", {}, "changing the design"],
    ["mcp__x__add_ux_comment", { body: "see ```pelko-suggestion\n{}```", selector: " Buy " }, "suggesting on Buy"],
    ["mcp__x__add_ux_comment", { body: "Nice", selector: "" }, "commenting"],
    ["mcp__pelko__list_design_versions", {}, "reading the design"],
    ["get_ux", {}, "reading the design"],
    ["mcp__pelko__save_ux", {}, "working"],
    ["mcp__pelko__my_apply_changes", {}, "working"],
  ])("%s %j reads %s", (tool, input, words) => {
    expect(toolDescription(tool, input, name)).toBe(words);
  });

  it.each([
    [{ revision: 9 }, 9],
    ['{"ok":true,"revision":12}', 12],
    ['cut off {"revision": 4, "shapes": [', 4],
    [{ revision: "9" }, null],
    ["plain text", null],
    [null, null],
  ])("the revision in the output %j is %s", (output, revision) => {
    expect(outputRevision(output)).toBe(revision);
  });

  it.each([
    ["the screen item's id", { id: "sc2" }, "sc2"],
    ["a frame id", { frameId: "fr2" }, "sc2"],
    ["the first touched frame", { operations: [{ op: "add", shape: { parent: "fr1" } }] }, "sc1"],
    ["a shape of a drawing", { operations: [{ op: "set", id: "s-buy" }] }, "sc1"],
    ["nothing known", { operations: [{ op: "set", id: "zz" }] }, null],
  ])("finds the screen by %s", (_, input, screen) => {
    expect(toolScreen(input, screens, shapes)).toBe(screen);
  });
});

describe("people here", () => {
  const base: HereInput = {
    agent: null,
    presence: [],
    own: "ada",
    youInitials: "AL",
    versions: [],
    comments: [],
    screens,
    shapes,
    focused: null,
    nameInitials: (n) => n.slice(0, 2).toUpperCase(),
  };
  const agent = { name: "AL - Default", initials: "De", running: true, mode: "suggest" as const, tool: null };

  it.each([
    ["running, before any tool", { ...agent }, "suggesting", "Thinking", "sc1"],
    [
      "running, applying on the second screen",
      { ...agent, mode: "live" as const, tool: { name: "mcp__pelko__ux_apply_changes", input: { id: "d1", frameId: "fr2", operations: [{ op: "remove", id: "q" }] } } },
      "editing",
      "Removing a shape",
      "sc2",
    ],
    ["waiting in comment mode", { ...agent, running: false, mode: "comment" as const }, "here", "Waits for you · Comment only", "sc1"],
  ])("the design agent %s", (_, a, state, doing, screen) => {
    const [first] = peopleHere({ ...base, agent: a, focused: "sc1" });
    expect(first).toMatchObject({ name: "AL - Default", kind: "agent", initials: "De", state, doing, screen, mine: true });
  });

  it("lists each present person once by what they did lately, leaving out the agent and the person, the person last", () => {
    const here = peopleHere({
      ...base,
      agent: { ...agent, running: false },
      presence: [
        { name: "Bo", kind: "person", initials: "" },
        { name: "Bo", kind: "person", initials: "BO" },
        { name: "AL - Default", kind: "agent", initials: "AD" },
        { name: "ada", kind: "person", initials: "AD" },
        { name: "Cy", kind: "person", initials: "CY" },
        { name: "Dee", kind: "agent", initials: "DE" },
        { name: "Eve", kind: "person", initials: "EV" },
        { name: "Fay", kind: "person", initials: "FA" },
      ],
      versions: [
        { number: 7, author: "Bo", screen: "sc1" },
        { number: 9, author: "Bo", screen: "sc2" },
        { number: 8, author: "Bo", screen: null },
        { number: 5, author: "Fay", screen: null },
      ],
      comments: [
        { author: "Cy", selector: "", screen: "sc1", at: 1 },
        { author: "Cy", selector: "Buy", screen: "sc2", at: 2 },
      ],
      focused: "sc2",
    });
    expect(here.map((p) => [p.name, p.initials, p.state, p.doing, p.screen])).toEqual([
      ["AL - Default", "De", "here", "Waits for you · Suggest", "sc2"],
      ["Bo", "BO", "editing", "Saved revision 9 and 2 more", "sc2"],
      ["Cy", "CY", "commenting", "Commenting on Buy · Pay — card", "sc2"],
      ["Dee", "DE", "here", "On the design", null],
      ["Eve", "EV", "viewing", "Viewing the design", null],
      ["Fay", "FA", "editing", "Saved revision 5", null],
      ["You", "AL", "viewing", "Viewing Pay — card", "sc2"],
    ]);
    // The first of a repeated name is the one kept, its missing initials made from the name.
    expect(peopleHere({ ...base, presence: [{ name: "Bo", kind: "person", initials: "" }] })[0].initials).toBe("BO");
  });

  it("says what a comment without selector is on, and the person views the design without focus", () => {
    const here = peopleHere({ ...base, presence: [{ name: "Cy", kind: "person", initials: "CY" }], comments: [{ author: "Cy", selector: "", screen: "sc9", at: 1 }] });
    expect(here.map((p) => p.doing)).toEqual(["Commenting on a screen", "Viewing the design"]);
  });

  it.each([
    [{ name: "You", kind: "you", doing: "Viewing Cart" }, "Cart", "You · viewing"],
    [{ name: "Cy", kind: "person", doing: "Commenting on Buy · Cart" }, "Cart", "Cy · commenting on Buy"],
    [{ name: "Cy", kind: "person", doing: "Commenting on Buy · Cart" }, "Pay", "Cy · commenting on Buy · Cart"],
    [{ name: "AL - Default", kind: "agent", doing: "Thinking" }, "Cart", "AL - Default · thinking"],
  ] as const)("labels %j under %s as %s", (p, title, label) => {
    expect(snapshotLabel({ initials: "", state: "here", screen: null, mine: false, ...p }, title)).toBe(label);
  });
});

describe("undo all and apply everywhere", () => {
  it.each([
    [[7, 9], [9, 7]],
    [[9, 7, 9, 12, 7], [12, 9, 7]],
    [[], []],
  ])("undoes %j as %j", (given, order) => {
    expect(undoAllOrder(given)).toEqual(order);
  });

  const threadOf = (changes: unknown[], selector = "Buy") => commentThreads([comment({ body: suggestionBody(changes), selector })], new Set())[0];

  it.each([
    ["the first change's text", [{ id: "a", text: "Pay now", set: { fill: "#000" } }, { id: "b", text: "Other", set: { x: 1 } }], "Buy", "Pay now"],
    ["the selector without a text", [{ id: "a", set: { fill: "#000" } }], "Buy", "Buy"],
    ["shape without either", [{ id: "a", set: { fill: "#000" } }], "", "shape"],
  ])("names %s", (_, changes, selector, what) => {
    expect(applyEverywhereText("Ada Lovelace - Brand", threadOf(changes, selector))).toBe(`@ada apply it to every “${what}” of the design, dark and light.`);
  });
});

describe("comment pins", () => {
  const doc = new DOMParser().parseFromString(
    `<body><b aria-label=" Total "></b><button data-key="s-buy" aria-label="Buy button"></button><i data-key='q"x' aria-label="Odd"></i></body>`,
    "text/html",
  );
  const suggested = (changes: unknown[], selector: string) =>
    commentThreads([comment({ body: suggestionBody(changes), selector })], new Set())[0];

  it.each([
    ["a change id", suggested([{ id: "zz", set: { x: 1 } }, { id: "s-buy", set: { x: 1 } }], "Total"), "BUTTON"],
    ["an id with a quote", suggested([{ id: 'q"x', set: { x: 1 } }], ""), "I"],
    ["the selector, any case and padded", commentThreads([comment({ selector: "total" })], new Set())[0], "B"],
    ["a change's name", suggested([{ id: "zz", name: "buy BUTTON", set: { x: 1 } }], ""), "BUTTON"],
    ["nothing that matches", commentThreads([comment({ selector: "Nope" })], new Set())[0], null],
    ["no selector and no suggestion", commentThreads([comment({})], new Set())[0], null],
  ])("finds the shape by %s", (_, thread, tag) => {
    expect(pinTarget(doc, thread)?.tagName ?? null).toBe(tag);
  });

  it("sits 11 pixels inside the shape's right edge, 11 above its centre, and counts the screen's threads", () => {
    expect(pinCorner({ left: 100, top: 40, width: 50, height: 20 })).toEqual({ left: 139, top: 39 });
    expect(unionBox([])).toBeNull();
    expect(unionBox([{ left: 10, top: 20, width: 5, height: 5 }, { left: 0, top: 30, width: 40, height: 10 }])).toEqual({ left: 0, top: 20, width: 40, height: 20 });
    const [t] = commentThreads([comment({ selector: " Buy " })], new Set());
    expect(pinLabel(1, t, "Cart")).toBe("1 comment on Buy · Cart");
    expect(pinLabel(3, { ...t, selector: "" }, "Cart")).toBe("3 comments on Cart");
  });
});

describe("model selection of a design's page", () => {
  const providers = [
    { id: "claude", name: "Claude Code", installed: true },
    { id: "codex", name: "Codex", installed: false },
  ];
  const persona = (provider: string) => ({ provider, model: "opus", effort: "high" }) as unknown as Persona;
  const prefs = { provider: "claude", model: "sonnet", effort: "low" };

  it.each([
    ["the thread's own", { thread: { provider: "codex", model: "gpt", effort: "" }, chosen: { provider: "claude", model: "x", effort: "" } }, { provider: "codex", model: "gpt", effort: "" }],
    ["the person's choice on the page", { chosen: { provider: "claude", model: "x", effort: "max" } }, { provider: "claude", model: "x", effort: "max" }],
    ["the default persona's", { persona: persona("claude") }, { provider: "claude", model: "opus", effort: "high" }],
    ["the preferences' without a persona", {}, { provider: "claude", model: "sonnet", effort: "low" }],
    ["the first installed program, without model, when the persona's is missing", { persona: persona("codex") }, { provider: "claude", model: "", effort: "" }],
  ])("is %s", (_, over, expected) => {
    expect(pageModelSelection({ persona: null, prefs, providers, thread: null, chosen: null, ...over })).toEqual(expected);
  });
});
