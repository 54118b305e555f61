import { describe, expect, it } from "vitest";
import {
  backOperations,
  changeSummary,
  type Comment,
  commentThreads,
  designBrief,
  firstSentence,
  liveAge,
  liveWhen,
  markdownSections,
  modeParagraph,
  nameInitials,
  parseSuggestion,
  personColour,
  splitObjective,
  threadPrefix,
} from "../src/lib/design";
import { compareDescription, compareLines, emptyHistory, presenceFaces, presencePeople, stepPage, visitPage } from "../src/lib/pages";

describe("line compare", () => {
  it.each([
    ["same text", "a\nb", "a\nb", [["", "a"], ["", "b"]]],
    ["a line added in the middle", "a\nc", "a\nb\nc", [["", "a"], ["+", "b"], ["", "c"]]],
    ["a line removed at the end", "a\nb", "a", [["", "a"], ["−", "b"]]],
    ["a changed line is removed before it is added", "a\nx\nc", "a\ny\nc", [["", "a"], ["−", "x"], ["+", "y"], ["", "c"]]],
    ["empty before", "", "a", [["−", ""], ["+", "a"]]],
  ])("%s", (_, before, after, want) => {
    expect(compareLines(before, after).map((l) => [l.sign, l.text])).toEqual(want);
  });

  it("keeps the longest common run when lines repeat", () => {
    const lines = compareLines("a\nb\na\nb", "b\na\nb");
    expect(lines.filter((l) => l.sign === "").map((l) => l.text)).toEqual(["b", "a", "b"]);
    expect(compareDescription(lines)).toBe("0 lines added, 1 removed.");
  });

  it("gives up on texts whose table would pass four million cells", () => {
    const old = Array.from({ length: 2001 }, (_, i) => `o${i}`).join("\n");
    const now = Array.from({ length: 2000 }, (_, i) => (i === 0 ? "o0" : `n${i}`)).join("\n");
    const lines = compareLines(old, now);
    expect(lines.slice(0, 2001).every((l) => l.sign === "−")).toBe(true);
    expect(lines.slice(2001).every((l) => l.sign === "+")).toBe(true);
    expect(compareDescription(lines)).toBe("2000 lines added, 2001 removed.");
  });

  it("still compares at exactly four million cells", () => {
    const old = Array.from({ length: 2000 }, (_, i) => `l${i}`).join("\n");
    const lines = compareLines(old, old);
    expect(lines.every((l) => l.sign === "")).toBe(true);
  });
});

describe("page history", () => {
  it("drops the pages ahead when another page is shown after going back", () => {
    let h = visitPage(visitPage(emptyHistory, "docs"), "ux");
    h = stepPage(h, -1)!;
    expect(h.entries[h.index]).toBe("docs");
    h = visitPage(h, "marketing");
    expect(h.entries).toEqual(["docs", "marketing"]);
    expect(stepPage(h, 1)).toBeNull();
    expect(stepPage(h, -1)?.index).toBe(0);
  });

  it("does not append the page already current, and has nowhere to go when empty", () => {
    const h = visitPage(emptyHistory, "ux");
    expect(visitPage(h, "ux")).toBe(h);
    expect(stepPage(emptyHistory, -1)).toBeNull();
    expect(stepPage(emptyHistory, 1)).toBeNull();
    expect(stepPage(h, -1)).toBeNull();
  });
});

describe("presence faces", () => {
  const person = (name: string, kind = "person") => ({ name, kind, initials: name.slice(0, 2).toUpperCase() });

  it("shows four faces and +1 for five others, leaving the person out", () => {
    const people = [person("ada"), person("Bob"), person("Cy"), person("Dee", "agent"), person("Eve"), person("Fay")];
    const faces = presenceFaces(people, "ada");
    expect(faces.map((f) => f.text)).toEqual(["BO", "CY", "DE", "EV", "+1"]);
    expect(faces[2].title).toBe("Dee, agent, on this page in Pelko");
    expect(faces[0].title).toBe("Bob, on this page in Pelko");
    expect(faces[4].title).toBe("Fay");
  });

  it("keeps an agent that shares the person's name, and lists all names beyond four", () => {
    const faces = presenceFaces([person("ada", "agent"), ...["b", "c", "d", "e", "f"].map((n) => person(n))], "ada");
    expect(faces[0].agent).toBe(true);
    expect(faces[4]).toMatchObject({ text: "+2", title: "e, f" });
  });

  it.each([
    ["unavailable", { available: false, people: [person("a")] }, 0],
    ["not an object", "nope", 0],
    ["available", { available: true, people: [person("a"), null] }, 1],
  ])("reads the answer when %s", (_, answer, count) => {
    expect(presencePeople(answer)).toHaveLength(count);
  });
});

const fence = (json: string) => "Better contrast here.\n```pelko-suggestion\n" + json + "\n```\n";

describe("suggestion parser", () => {
  it("reads the block and leaves the text without it", () => {
    const body = fence(
      '{"design":"d1","check":"5.2:1 AA","changes":[{"id":"s1","name":"Buy","text":"Buy now","set":{"fill":"#000"},"was":{"fill":"#777"}},{"id":"s2","set":{"textColor":"#fff"}}]}',
    );
    const { text, suggestion } = parseSuggestion(body);
    expect(text).toBe("Better contrast here.");
    expect(suggestion?.design).toBe("d1");
    expect(suggestion?.check).toBe("5.2:1 AA");
    expect(suggestion?.changes.map((c) => c.name)).toEqual(["Buy", "s2"]);
    expect(backOperations(suggestion!)).toEqual([
      { op: "set", id: "s1", properties: { fill: "#777" } },
      { op: "set", id: "s2", properties: { textColor: null } },
    ]);
  });

  it.each([
    ["invalid JSON", fence("{nope")],
    ["changes without ids", fence('{"changes":[{"name":"a","set":{"fill":"#000"}}]}')],
    ["changes with an empty set", fence('{"changes":[{"id":"a","set":{}}]}')],
    ["a set that is a list", fence('{"changes":[{"id":"a","set":["x"]}]}')],
    ["a JSON array", fence("[1]")],
    ["an unclosed block", "Look.\n```pelko-suggestion\n{}"],
    ["another fence", "Look.\n```json\n{}\n```"],
  ])("has no suggestion with %s", (_, body) => {
    const { text, suggestion } = parseSuggestion(body);
    expect(suggestion).toBeNull();
    expect(text.startsWith("Better contrast here.") || text.startsWith("Look.")).toBe(true);
  });
});

describe("change summary", () => {
  const names: Record<string, string> = { s1: "Buy button" };
  const lookup = (id: string) => names[id] ?? null;

  it.each([
    ["no operation", [], "changed", "the design"],
    ["a move of a named shape", [{ op: "set", id: "s1", properties: { x: 1, y: 2 } }], "moved", "Buy button"],
    ["a move of an unknown shape", [{ op: "set", id: "zz", properties: { x: 1 } }], "moved", "a shape"],
    ["a restyle", [{ op: "set", id: "s1", properties: { fill: "#000", radius: 4 } }], "restyled", "Buy button"],
    ["a move and a restyle together", [{ op: "set", id: "s1", properties: { x: 1, fill: "#000" } }], "changed", "Buy button"],
    ["one addition", [{ op: "add", shape: { name: "Badge" } }], "added", "Badge"],
    [
      "five additions of different names",
      ["a", "b", "c", "d", "e"].map((name) => ({ op: "add", name })),
      "added",
      "5 shapes",
    ],
    ["two removals of one shape", [{ op: "remove", id: "s1" }, { op: "remove", id: "s1" }], "removed", "Buy button"],
    ["a removal and an addition", [{ op: "remove", id: "s1" }, { op: "add", name: "x" }], "changed", "2 shapes"],
    ["not a list", "oops", "changed", "the design"],
  ])("%s", (_, ops, done, what) => {
    const summary = changeSummary(ops, lookup);
    expect([summary.done, summary.what]).toEqual([done, what]);
  });

  it("gives the ongoing form too", () => {
    expect(changeSummary([{ op: "set", id: "s1", properties: { y: 3 } }], lookup).doing).toBe("moving");
  });
});

describe("names, colours and ages", () => {
  it.each([
    ["Ada Lovelace", "AL"],
    ["ada lovelace", "Ad"],
    ["Maria", "Mr"],
    ["Aiea", "Ai"],
    ["x", "X"],
  ])("initials of %s", (name, want) => {
    expect(nameInitials(name)).toBe(want);
  });

  it("colours by kind, then by the hash of the name", () => {
    expect(personColour("anyone", "agent")).toBe("violet");
    expect(personColour("anyone", "you")).toBe("own");
    // "a" hashes to 97 (97 mod 3 = 1), "b" to 98 (2), "c" to 99 (0).
    expect(["c", "a", "b"].map((n) => personColour(n, "other"))).toEqual(["teal", "orange", "blue"]);
    // A long name wraps past 32 bits and must stay unsigned.
    expect(["teal", "orange", "blue"]).toContain(personColour("Bartholomew Fitzgerald-Smythe", "other"));
  });

  it.each([
    [4_999, "now", "just now"],
    [5_000, "5 s", "5 s ago"],
    [59_999, "59 s", "59 s ago"],
    [60_000, "1 min", "1 min ago"],
    [3_600_000, "1 h", "1 h ago"],
    [86_400_000 * 3 + 5, "3 d", "3 d ago"],
  ])("after %i ms", (elapsed, age, when) => {
    expect(liveAge(1000, 1000 + elapsed)).toBe(age);
    expect(liveWhen(1000, 1000 + elapsed)).toBe(when);
  });

  it.each([
    ["Fix it. Then more.", "Fix it."],
    ["Version 1.2 is out! Yes", "Version 1.2 is out!"],
    ["No end\nsecond line.", "No end"],
    ["x".repeat(200), "x".repeat(140)],
  ])("first sentence of %j", (text, want) => {
    expect(firstSentence(text)).toBe(want);
  });
});

describe("comment threads", () => {
  const c = (over: Partial<Comment>): Comment => ({
    id: "c",
    author: "Bo",
    authorKind: "person",
    body: "hi",
    selector: "",
    createdAt: "2026-01-01T10:00:00Z",
    resolved: false,
    screen: "s1",
    ...over,
  });
  const suggestion = fence('{"changes":[{"id":"k","set":{"fill":"#000"}}]}');

  it("groups by screen and selector, numbers newest first and reads markers", () => {
    const threads = commentThreads(
      [
        c({ id: "a", selector: "Buy", body: suggestion }),
        c({ id: "b", selector: " Buy ", createdAt: "2026-01-01T10:05:00Z" }),
        c({ id: "m", selector: "pelko:applied:a", body: "Applied Bo's suggestion · Revision 12." }),
        c({ id: "d", createdAt: "2026-01-01T11:00:00Z" }),
        c({ id: "e", selector: "Buy", screen: "s2" }),
      ],
      new Set(),
    );
    expect(threads.map((t) => [t.number, t.key])).toEqual([
      [1, "s1:d"],
      [2, "s1:Buy"],
      [3, "s2:Buy"],
    ]);
    expect(threads[1].comments.map((x) => x.id)).toEqual(["a", "b"]);
    expect(threads[1].suggestion).toMatchObject({ state: "applied", revision: 12 });
  });

  it("leaves out hidden and wholly resolved threads; a dismissed marker has no revision", () => {
    const threads = commentThreads(
      [
        c({ id: "a", selector: "A", body: suggestion }),
        c({ id: "x", selector: "pelko:dismissed:a", body: "Dismissed." }),
        c({ id: "b", selector: "B", resolved: true }),
        c({ id: "h", selector: "H" }),
      ],
      new Set(["s1:H"]),
    );
    expect(threads.map((t) => t.key)).toEqual(["s1:A"]);
    expect(threads[0].suggestion).toMatchObject({ state: "dismissed", revision: null });
  });
});

describe("markdown sections and objectives", () => {
  it("cuts before every ## line", () => {
    expect(markdownSections("intro\n## One\na\n## Two ")).toEqual([
      { head: "", text: "intro" },
      { head: "## One", text: "## One\na" },
      { head: "## Two", text: "## Two " },
    ]);
    expect(markdownSections("## Only")).toEqual([{ head: "## Only", text: "## Only" }]);
  });

  it.each([
    ["Launch the beta — next week", "Launch the beta", "Next week"],
    ["Launch—soon", "Launch—soon", ""],
    ["", "", ""],
  ])("splits %j", (objective, what, when) => {
    expect(splitObjective(objective)).toEqual({ what, when });
  });
});

describe("design agent's messages", () => {
  it("briefs a new design thread with its screens and the mode", () => {
    const text = designBrief({
      name: "",
      workspace: "acme",
      design: "d1",
      screens: [
        { id: "sc1", title: "Cart", frameId: "fr1" },
        { id: "sc2", title: "Pay", frameId: null },
      ],
      mode: "comment",
      agent: "AL - Default",
      text: "  make it calmer \n",
    });
    expect(text.split("\n")).toEqual([
      "This thread works on the Pelko UX design “the design” (workspace acme, design id d1), live: people and other agents are on it too.",
      "Its screens (UX item id · frame id · name): sc1 · fr1 · Cart; sc2 · ? · Pay.",
      "Read it with ux_read_design (or get_design with frameId for one screen) and its comments with list_ux_comments.",
      "Mode: Comment only. Do not change the design: leave comments with add_ux_comment on the screen's UX item (agent “AL - Default”, selector the shape's name), no suggested changes.",
      "Sign every write with your name. You never decide a gate.",
      "",
      "make it calmer",
    ]);
  });

  it("gives the suggest mode four lines whose template is the parser's own format", () => {
    const lines = modeParagraph("suggest", "A", "d9").split("\n");
    expect(lines).toHaveLength(4);
    const template = JSON.parse(lines[2]);
    expect(template.design).toBe("d9");
    const body = "Reason.\n```pelko-suggestion\n" + lines[2] + "\n```";
    expect(parseSuggestion(body).suggestion?.changes[0].id).toBe("<shape id>");
    expect(modeParagraph("live", "A", "d9")).toContain("apply_design_changes, id d9, agent “A”");
  });

  it("ties a message to a thread, with fallbacks for its selector and screen", () => {
    expect(threadPrefix({ selector: "", screen: "sc1", comments: [{ id: "a" }, { id: "b" }] }, null)).toBe(
      "About the comment thread on “the screen” of a screen (UX item sc1; comments a, b):\n",
    );
  });
});

describe("screens' small readings", async () => {
  const { deviceBounds } = await import("../src/screens/Design");
  const { docAge } = await import("../src/screens/Docs");
  const { campaignLine, firstLanguage, stateMark } = await import("../src/screens/Marketing");

  it.each([
    [{ x: 10.4, y: 20, width: 300, height: 200 }, 2, { x: 21, y: 40, width: 600, height: 400 }],
    [{ x: 0, y: 0, width: 0, height: 0.2 }, undefined, { x: 0, y: 0, width: 1, height: 1 }],
    [{ x: 5, y: 5, width: 10, height: 10 }, 0, { x: 5, y: 5, width: 10, height: 10 }],
  ])("editor bounds of %j at ratio %s", (rect, ratio, want) => {
    expect(deviceBounds(rect, ratio)).toEqual(want);
  });

  const now = Date.parse("2026-03-10T12:00:00Z");
  it.each([
    ["2026-03-10T11:59:30Z", "just now"],
    ["not a date", "just now"],
    ["2026-03-10T11:15:00Z", "45 min ago"],
    ["2026-03-10T01:00:00Z", "11 h ago"],
    ["2026-03-04T12:00:00Z", "6 d ago"],
  ])("document age of %s", (at, want) => {
    expect(docAge(at, now)).toBe(want);
  });

  it("reads creatives' states and languages", () => {
    expect(stateMark("in_review")).toEqual(["In review", "warning"]);
    expect(stateMark("needs_new_copy")).toEqual(["needs new_copy", "neutral"]);
    expect(firstLanguage({ de: {}, fr: {} })).toBe("de");
    expect(firstLanguage({ de: {}, en: {} })).toBe("en");
    expect(firstLanguage({})).toBeNull();
  });

  it.each([
    [{ objective: "Launch the beta — next week", channels: [], creatives: 1, languages: [] }, "Launch the beta"],
    [{ objective: "", channels: [], creatives: 1, languages: ["en", "de"] }, "No channel · 1 creative · EN / DE"],
    [{ objective: " — soon", channels: ["X", "Mail"], creatives: 3, languages: [] }, "X, Mail · 3 creatives · "],
  ])("campaign line %#", (c, want) => {
    expect(campaignLine({ id: "c", title: "t", ...c })).toBe(want);
  });
});
