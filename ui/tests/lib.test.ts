import { describe, expect, it } from "vitest";
import {
  agentInitials,
  agentName,
  formatAge,
  formatCost,
  formatDuration,
  formatMoney,
  formatShortAge,
  formatTokens,
  modelNameRule,
  personFirst,
  personInitials,
  wordMatch,
} from "../src/lib/format";
import {
  alwaysWhat,
  approvalTitle,
  commandLabel,
  commandOutcome,
  lineCounts,
  readableGate,
  subagentName,
  taskCost,
  toolLabel,
  toolSummary,
} from "../src/lib/items";
import { splitHtmlBlocks } from "../src/lib/markdown";
import { groupSummary, shapeTimeline } from "../src/lib/timeline";
import type { Subagent } from "../src/types";
import { item, thread, tool } from "./fake";

describe("display rules", () => {
  it.each([
    [0, "1s"],
    [59_999, "59s"],
    [60_000, "1m"],
    [61_000, "1m 1s"],
    [3_600_000, "1h"],
    [3_660_000, "1h 1m"],
  ])("duration %d ms reads %s", (ms, text) => expect(formatDuration(ms)).toBe(text));

  it.each([
    [0, ""],
    [-1, ""],
    [0.004, "<$0.01"],
    [1.234, "$1.23"],
  ])("cost %d reads %s", (usd, text) => expect(formatCost(usd)).toBe(text));

  it.each([
    [2.999, "$3"],
    [150.4, "$150"],
    [12.5, "$12.50"],
    [0.004, "$0"],
  ])("money %d reads %s", (usd, text) => expect(formatMoney(usd)).toBe(text));

  it.each([
    [999, "999"],
    [1500, "1.5k"],
    [25_400, "25k"],
    [2_345_678, "2.3M"],
  ])("tokens %d read %s", (n, text) => expect(formatTokens(n)).toBe(text));

  it("ages", () => {
    const now = 10_000_000_000;
    expect(formatAge(now - 30_000, now)).toBe("just now");
    expect(formatAge(now - 5 * 60_000, now)).toBe("5 min ago");
    expect(formatAge(now - 3 * 3_600_000, now)).toBe("3 h ago");
    expect(formatAge(now - 2 * 86_400_000, now)).toBe("2 d ago");
    expect(formatShortAge(now - 10_000, now)).toBe("now");
    expect(formatShortAge(now - 2 * 60_000, now)).toBe("2m");
    expect(formatShortAge(now - 5 * 3_600_000, now)).toBe("5h");
    expect(formatShortAge(now - 3 * 86_400_000, now)).toBe("3d");
  });

  it("word match needs every word of the query", () => {
    expect(wordMatch("Fix the Login page", "login fix")).toBe(true);
    expect(wordMatch("Fix the Login page", "login bug")).toBe(false);
  });

  it("names and initials of the person and the agent", () => {
    expect(personFirst("Ada Lovelace")).toBe("Ada");
    expect(personFirst("ada.lovelace Admin")).toBe("ada");
    expect(personInitials("ada.lovelace Admin")).toBe("AL");
    expect(personInitials("ada")).toBe("AD");
    expect(agentName(null, "Ada")).toBe("Ada's agent");
    expect(agentName(null, "")).toBe("Your agent");
    expect(agentInitials("Code Reviewer", "AL")).toBe("CR");
    expect(agentInitials("reviewer", "AL")).toBe("Re");
    expect(agentInitials("", "")).toBe("AI");
  });

  it.each([
    ["claude-opus", "Opus"],
    ["sonnet", "Sonnet"],
    ["claude-sonnet-5-5", "Sonnet 5.5"],
    ["opus 4", "Opus 4"],
    ["mythos-5.2", "Mythos 5.2"],
    ["gpt-5-codex", "gpt-5-codex"],
  ])("model %s reads %s", (id, label) => expect(modelNameRule(id)).toBe(label));
});

describe("tool labels and outcomes", () => {
  it("strips a shell wrapper and environment words from the command label", () => {
    expect(commandLabel("sh -c 'FOO=1 npm test -- --watch'")).toBe("Ran npm test");
    expect(commandLabel('/bin/bash -lc "cargo build --release"')).toBe("Ran cargo build");
    expect(commandLabel("ls -la")).toBe("Ran ls");
    expect(commandLabel("A=1 B_2=x")).toBe("Ran a command");
  });

  it.each([
    ["ok\n12 passed, 1 failed\n", "12 passed"],
    ["running 3 tests\nall good", "running 3 tests"],
    ["compiling\nfinished\n\n", "finished"],
    ["Tests: 2 failing; 40 passing", "2 failing"],
    ["", ""],
    ["x".repeat(60), "x".repeat(48)],
  ])("outcome of %j is %j", (output, outcome) => expect(commandOutcome(output)).toBe(outcome));

  it("labels tools", () => {
    expect(toolLabel("mcp__pelko-desktop__ux_read_design")).toBe("Read the live design");
    expect(toolLabel("mcp__kestrune__save_ux")).toBe("Saved the screen");
    expect(toolLabel("mcp__github__create_issue")).toBe("github · create_issue");
    expect(toolLabel("mcp__pelko__unknown_tool")).toBe("pelko · unknown_tool");
    expect(toolLabel("Task")).toBe("Sub-agent");
    expect(toolLabel("Read")).toBe("Read");
  });

  it("summarises tool inputs", () => {
    expect(toolSummary({ command: "bash -c 'make all'" })).toBe("make all");
    expect(toolSummary({ command: "bash -c 'make all'\nsecond" })).toBe("'make all'");
    expect(toolSummary({ file_path: "src/a.ts", pattern: "x" })).toBe("src/a.ts");
    expect(toolSummary({ pattern: "TODO\nmore" })).toBe("TODO");
    expect(toolSummary({ changes: [{ path: "a" }, { path: "b" }, { path: "c" }, { path: "d" }] })).toBe("a, b and 2 more");
    expect(toolSummary({ changes: [{ path: "a" }, { path: "b" }] })).toBe("a, b");
    expect(toolSummary({ todos: [{ status: "completed" }, { completed: true }, { status: "pending" }] })).toBe(
      "2 of 3 done",
    );
    expect(toolSummary({})).toBe("");
  });

  it("counts the lines of edits", () => {
    expect(lineCounts("Write", { content: "a\nb\n" })).toEqual({ added: 2, removed: 0 });
    expect(lineCounts("Edit", { old_string: "a", new_string: "b\nc" })).toEqual({ added: 2, removed: 1 });
    expect(
      lineCounts("MultiEdit", { edits: [{ old_string: "", new_string: "x" }, { old_string: "y\nz", new_string: "" }] }),
    ).toEqual({ added: 1, removed: 2 });
  });

  it("names what an always-allow covers", () => {
    expect(alwaysWhat("Bash", { command: "rm -rf build && make" })).toBe("this command");
    expect(alwaysWhat("Bash", { command: "npm test -- --watch" })).toBe("npm test");
    expect(alwaysWhat("WebFetch", { url: "https://x" })).toBe("WebFetch");
    expect(approvalTitle("Bash")).toBe("Run a command");
    expect(approvalTitle("MultiEdit")).toBe("Change a file");
    expect(approvalTitle("WebSearch")).toBe("Read the web");
    expect(approvalTitle("mcp__github__merge")).toBe("Use github · merge");
  });

  it.each([
    ["claude-sonnet-5-5", { output_tokens: 1_000_000 }, 10],
    ["opus", { input_tokens: 1_000_000 }, 4],
    ["claude-opus-4-1", { input_tokens: 1_000_000, cache_creation_input_tokens: 1_000_000 }, 5 + 6.25],
    ["haiku", { cache_read_input_tokens: 1_000_000 }, 0.01],
    ["fable", { output_tokens: 1_000_000 }, 40],
    ["mythos-7", { output_tokens: 1_000_000 }, 50],
    ["sonnet-5", { cache_read_input_tokens: 1_000_000 }, 0.2],
  ])("a task of %s with %j costs $%d", (model, usage, usd) => expect(taskCost(usage, model)).toBeCloseTo(usd, 10));

  it("gives no cost without a matching model or a usage object", () => {
    expect(taskCost({ output_tokens: 5 }, "gpt-5")).toBeNull();
    expect(taskCost(null, "opus")).toBeNull();
    expect(taskCost([1], "opus")).toBeNull();
  });

  it("names sub-agents and gates", () => {
    const subs = [{ name: "Code Reviewer!" } as Subagent];
    expect(subagentName("code-reviewer", subs)).toBe("Code Reviewer!");
    expect(subagentName("test-runner", subs)).toBe("Test runner");
    expect(subagentName("", subs)).toBe("Sub-agent");
    expect(readableGate("plan-to-build_ready")).toBe("Plan → Build ready");
  });
});

describe("html blocks in messages", () => {
  it("an answer that is only an HTML block is only the HTML view", () => {
    expect(splitHtmlBlocks("```html\n<b>x</b>\n```")).toEqual([{ kind: "html", title: "HTML", source: "<b>x</b>" }]);
  });

  it("splits around HTML blocks and leaves other code blocks in the Markdown", () => {
    const parts = splitHtmlBlocks("Intro\n\n~~~~HTM Card\n<p/>\n~~~~\n\n```js\nx\n```\nEnd");
    expect(parts).toEqual([
      { kind: "markdown", text: "Intro\n" },
      { kind: "html", title: "Card", source: "<p/>" },
      { kind: "markdown", text: "\n```js\nx\n```\nEnd" },
    ]);
  });
});

describe("timeline shaping", () => {
  const run = thread({ status: "running" });

  it("groups finished reads and names the running search in the working line", () => {
    const items = [
      item("user", { text: "look" }, { created_at: 500 }),
      tool("Read", { file_path: "a.ts" }),
      tool("Read", { file_path: "b.ts" }, { status: "done" }),
      tool("Read", { file_path: "c.ts" }),
      tool("Grep", { pattern: "x" }, { status: "running" }),
    ];
    const entries = shapeTimeline({ thread: run, items, live: "", waiting: false, needsPerson: false });
    expect(entries.map((e) => e.type)).toEqual(["item", "group", "working"]);
    expect(entries[1]).toMatchObject({ type: "group", family: "explore" });
    expect(entries[2]).toEqual({ type: "working", text: "Searching the code…", since: 500 });
  });

  it("a run of one file tool stays a plain item and another item ends a run", () => {
    const items = [tool("Edit", { file_path: "a" }), item("assistant", { text: "x" }), tool("Edit", { file_path: "b" }), tool("Write", { file_path: "c" })];
    const entries = shapeTimeline({ thread: thread(), items, live: "", waiting: false, needsPerson: false });
    expect(entries.map((e) => e.type)).toEqual(["item", "item", "group"]);
  });

  it("a running task is not left out: it shows as a tasks card, and returned rows follow the turn", () => {
    const items = [
      item("user", { text: "go" }),
      tool("Task", { description: "a", subagent_type: "x" }, { status: "done", output: "found it\nmore" }),
      tool("Agent", { description: "b" }, { status: "running" }),
      item("assistant", { text: "both handed out" }),
      item("user", { text: "next" }),
    ];
    const entries = shapeTimeline({ thread: run, items, live: "", waiting: false, needsPerson: false });
    expect(entries.map((e) => e.type)).toEqual(["item", "tasks", "item", "returned", "item", "working"]);
    expect((entries[1] as { items: unknown[] }).items).toHaveLength(2);
    expect((entries[3] as { tasks: unknown[] }).tasks).toHaveLength(1);
  });

  it("keeps sub-agent items out and names only the first agent message of each turn", () => {
    const items = [
      item("assistant", { text: "a" }),
      item("assistant", { text: "b" }),
      item("tool", { name: "Read", input: { _parent: "toolu_1" } }),
      item("assistant", { text: "sub", parent: "toolu_1" }),
      item("user", { text: "u" }),
      item("assistant", { text: "c" }),
    ];
    const entries = shapeTimeline({ thread: thread({ status: "done" }), items, live: "", waiting: false, needsPerson: false });
    expect(entries.map((e) => (e.type === "item" ? `${e.item.kind}${e.nameLine ? "*" : ""}` : e.type))).toEqual([
      "assistant*",
      "assistant",
      "user",
      "assistant*",
    ]);
  });

  it("shows the live text and a waiting line, but no working line while a permission waits", () => {
    const pending = item("approval", { status: "pending", tool: "Bash" });
    const waitingEntries = shapeTimeline({
      thread: run,
      items: [item("user", { text: "u" }), pending],
      live: "partial",
      waiting: true,
      needsPerson: true,
    });
    expect(waitingEntries.map((e) => e.type)).toEqual(["item", "item", "live"]);
    const runningTool = tool("Bash", { command: "npm run build --watch" }, { status: "running" });
    const entries = shapeTimeline({ thread: run, items: [runningTool], live: "", waiting: true, needsPerson: false });
    expect(entries.at(-1)).toMatchObject({ type: "working", text: "Waiting for your answer" });
  });

  it.each([
    [tool("Write", { file_path: "/src/app.ts" }, { status: "running" }), "Writing app.ts…"],
    [tool("Read", { file_path: "/src/app.ts" }, { status: "running" }), "Reading app.ts…"],
    [tool("Bash", { command: "npm run build --watch" }, { status: "running" }), "Running npm run build…"],
    [tool("mcp__github__search", {}, { status: "running" }), "Using search…"],
    [item("assistant", { text: "x" }), "Working…"],
  ])("names the work in progress", (last, text) => {
    const entries = shapeTimeline({ thread: run, items: [last], live: "", waiting: false, needsPerson: false });
    expect(entries.at(-1)).toMatchObject({ type: "working", text });
  });

  it("hides a pending question to the person when the turn handed out tasks", () => {
    const ask = item("approval", { status: "pending", tool: "ask_person", input: { question: "Which?" } });
    const items = [item("user", { text: "go" }), tool("Task", { description: "t" }, { status: "running" }), ask];
    const entries = shapeTimeline({ thread: run, items, live: "", waiting: true, needsPerson: true });
    expect(entries.map((e) => e.type)).toEqual(["item", "tasks"]);
    expect((entries[1] as { asks: unknown[] }).asks).toEqual([ask]);
  });

  it("summarises an explore group by folders when several paths share one", () => {
    const items = ["src/a.ts", "src/b.ts", "lib/c.ts", "README.md"].map((p) => tool("Read", { file_path: p }));
    expect(groupSummary("explore", items)).toBe("src · lib/c.ts · README.md");
    const edits = ["a/x.ts", "b/y.ts", "c/z.ts", "d/w.ts"].map((p) => tool("Edit", { file_path: p }));
    expect(groupSummary("edit", edits)).toBe("x.ts · y.ts · z.ts +1");
  });
});
