import { act, cleanup, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import {
  agentSkillsAndTools,
  capCell,
  capText,
  clampParallel,
  editorChoice,
  faceInitials,
  guessCallee,
  guessScore,
  parseCapCents,
  personaRowLine,
  pictureProblem,
  previewLines,
  taskWords,
} from "../src/lib/agents";
import type { Persona, Subagent } from "../src/types";
import { FakeCore } from "./fake";
import { renderApp, settle } from "./render";

afterEach(() => cleanup());

function persona(over: Partial<Persona> = {}): Persona {
  return {
    id: "p1",
    name: "Rita",
    role: "",
    color: "accent",
    avatar: "",
    provider: "claude",
    model: "",
    effort: "",
    access: "edit",
    instructions: "",
    suggestions: [],
    is_default: false,
    created_at: 1,
    description: "",
    ...over,
  };
}

function sub(over: Partial<Subagent> = {}): Subagent {
  return {
    id: "s1",
    persona_id: "p1",
    name: "Tester",
    role: "",
    description: "",
    model: "",
    effort: "",
    access: "read",
    instructions: "",
    played_by: "agent",
    created_at: 1,
    cap_cents: 0,
    max_parallel: 0,
    skills: [],
    color: "cat-a",
    teammate_id: "",
    teammate_name: "",
    ...over,
  };
}

describe("the guess at whether the agent calls a sub-agent", () => {
  it("takes the words of a task that count", () => {
    expect(taskWords("The gate card needs an e2e test, before a piece ships!")).toEqual(["gate", "card", "e2e", "test", "ships"]);
    expect(taskWords("Ökonomie über alles")).toEqual(["ökonomie", "über", "alles"]);
  });

  it.each([
    // The word of four characters matches only an equal word; "needs" is left out on both sides.
    ["The gate card needs an e2e test", "When a piece needs tests, or a test fails.", 1],
    ["Rename the Commit button", "When a piece needs tests, or a test fails.", 0],
    // Longer words match by their first four characters, each candidate word counted once.
    ["Review the migration", "Reviews reviews migrations", 2],
    ["Review the migration", "Reviews migrations, reviewing", 3],
    ["testing tests", "tester", 1],
    ["tests", "test", 0],
  ])("scores %j against %j as %i", (task, description, score) => {
    expect(guessScore(task, { name: "", role: "", description })).toBe(score);
  });

  it("names the first best candidate, or none", () => {
    const a = sub({ id: "a", name: "Designer", description: "When a screen needs a layout" });
    const b = sub({ id: "b", name: "Tester", description: "When a screen needs tests" });
    const c = sub({ id: "c", name: "Checker", description: "When tests fail" });
    expect(guessCallee("Draw the screen layout", [a, b, c])).toBe(a);
    expect(guessCallee("The screen has tests", [a, b, c])).toBe(b);
    expect(guessCallee("Tests of the screen", [c, b])).toBe(b);
    expect(guessCallee("Rename a button", [a, b, c])).toBeNull();
  });
});

describe("the editor's fields", () => {
  it.each([
    ["$1,234.5", 123450],
    [" 12 ", 1200],
    ["0.015", 2],
    ["", 0],
    ["ten", 0],
    ["-3", 0],
    ["$ 1 000", 100000],
  ])("a cap typed as %j is %i cents", (typed, cents) => {
    expect(parseCapCents(typed)).toBe(cents);
  });

  it("shows a cap with two decimals, none as empty or a dash", () => {
    expect(capText(123450)).toBe("$1234.50");
    expect(capText(0)).toBe("");
    expect(capCell(5)).toBe("$0.05");
    expect(capCell(0)).toBe("—");
  });

  it.each([
    ["", 0],
    ["7", 7],
    ["25", 20],
    ["-2", 0],
    ["3.9", 3],
  ])("a parallel count typed as %j is %i", (typed, n) => {
    expect(clampParallel(typed)).toBe(n);
  });

  it.each([
    [{ type: "image/png", size: 300_000 }, null],
    [{ type: "image/webp", size: 1 }, null],
    [{ type: "image/jpeg", size: 300_001 }, "The picture is too large: choose one under 300 KB."],
    [{ type: "image/gif", size: 10 }, "The picture must be a PNG, JPEG or WebP image."],
    [{ type: "", size: 10 }, "The picture must be a PNG, JPEG or WebP image."],
  ])("a picture %j is %j", (file, problem) => {
    expect(pictureProblem(file)).toBe(problem);
  });

  it("takes the first installed program when the agent's is not installed", () => {
    const providers = [
      { id: "claude", name: "Claude Code", installed: false },
      { id: "codex", name: "Codex", installed: true },
    ];
    expect(editorChoice({ provider: "claude", model: "opus", effort: "high" }, providers)).toEqual({ provider: "codex", model: "", effort: "" });
    expect(editorChoice({ provider: "codex", model: "gpt-5", effort: "low" }, providers)).toEqual({ provider: "codex", model: "gpt-5", effort: "low" });
  });

  it("makes faces from names", () => {
    expect(faceInitials("ada lovelace byron")).toBe("AL");
    expect(faceInitials("rita")).toBe("Ri");
    expect(faceInitials("  ")).toBe("?");
  });
});

describe("skills and tools of an agent", () => {
  const installed = [
    { name: "tdd", agent: "claude", scope: "machine", description: "Tests first" },
    { name: "tdd", agent: "codex", scope: "machine", description: "Tests first" },
    { name: "lint", agent: "claude", scope: "project" },
    { name: "deploy", agent: "codex", scope: "machine" },
  ];
  const extras = [
    { kind: "plugin", name: "review", agent: "claude", source: "acme" },
    { kind: "mcp", name: "db", agent: "codex", description: "", source: "http://localhost" },
    { kind: "mcp", name: "alpha", agent: "claude", description: "Alpha tools" },
  ];

  it("offers a sub-agent the names claude has, sorted and once, then chosen others", async () => {
    const { skillChoices } = await import("../src/lib/agents");
    expect(skillChoices(installed, extras, ["gone", "tdd"])).toEqual(["alpha", "lint", "review", "tdd", "gone"]);
  });

  it("lists the program's machine skills, then its extras", () => {
    expect(agentSkillsAndTools("codex", installed, extras)).toEqual([
      { kind: "Skill", name: "tdd", line: "Tests first" },
      { kind: "Skill", name: "deploy", line: "" },
      { kind: "MCP server", name: "db", line: "http://localhost" },
    ]);
    expect(agentSkillsAndTools("claude", installed, extras).map((r) => `${r.kind}:${r.name}`)).toEqual([
      "Skill:tdd",
      "Plugin:review",
      "MCP server:alpha",
    ]);
  });
});

describe("words of the list and the preview", () => {
  it.each([
    [persona({ is_default: true, role: "Lead" }), 1, "Lead · default · 1 sub-agent"],
    [persona({ is_default: true, role: "The default one" }), 0, "The default one · 0 sub-agents"],
    [persona({ provider: "codex" }), 2, "Codex · 2 sub-agents"],
    [persona({ role: "Claude Code helper" }), 3, "Claude Code helper · 3 sub-agents"],
  ])("row line %#", (p, n, line) => {
    expect(personaRowLine(p, n)).toBe(line);
  });

  it("previews a sub-agent played by an agent in Claude Code's format", () => {
    const lines = previewLines(
      sub({ name: "Code Reviewer", description: "When  a diff\n needs review ", model: "haiku", access: "ux", skills: ["tdd", "lint"], cap_cents: 150 }),
      "Rita",
    );
    expect(lines).toEqual([
      "---",
      "name: code-reviewer",
      "description: When a diff needs review",
      "model: haiku",
      "tools: Read, Grep, Glob, LS and Pelko's UX tools",
      "---",
      "You are Code Reviewer.",
      "",
      "Use these skills when they fit: tdd, lint.",
      "",
      "Keep each task under $1.50 of model use: when it would cost more, stop and return what you have, saying what is left.",
    ]);
    expect(previewLines(sub({ name: "", access: "edit", role: "" }), "")).toEqual([
      "---",
      "name: …",
      "description: …",
      "tools: Read, Edit, Bash and MCP, the same as the calling agent",
      "---",
      "You are ….",
    ]);
  });

  it("previews a role a person plays", () => {
    expect(previewLines(sub({ name: "Approver", role: "release", description: "Before a tag", played_by: "me" }), "Rita")).toEqual([
      "Approver (release) — Before a tag",
      "Played by you: Rita asks you in its thread (ask_person) and waits for your answer.",
    ]);
    expect(previewLines(sub({ name: "", played_by: "teammate" }), "Rita")[1]).toMatch(/^Played by a teammate: Rita asks them through Pelko/);
  });
});

// Whole-app renders take longer on a loaded machine than the default five seconds allow.
describe("the Agents screen", { timeout: 20_000 }, () => {
  async function openAgents(core: FakeCore) {
    const store = await renderApp(core);
    act(() => store.goAgents());
    await screen.findByRole("heading", { name: "Agents" });
    await settle();
    return store;
  }

  it("creates an agent from the editor and shows it in the list", async () => {
    let stored: Persona[] = [];
    const core = new FakeCore({
      personas_list: () => stored,
      subagents_list: () => [],
      subagent_calls: () => ({}),
      persona_save: (args) => {
        const p = persona({ ...(args.persona as Partial<Persona>), id: "new-1", is_default: true });
        stored = [p];
        return p;
      },
    });
    await openAgents(core);
    expect(screen.getByText("No agent yet")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "New agent" }));
    const editor = await screen.findByRole("region", { name: "New agent" });
    fireEvent.change(within(editor).getByLabelText("Name"), { target: { value: "Rita" } });
    fireEvent.change(within(editor).getByLabelText("Role"), { target: { value: "Reviewer" } });
    fireEvent.change(within(editor).getByLabelText("Quick starts, one per line"), { target: { value: " Review it \n\n Ship it" } });
    fireEvent.click(within(editor).getByRole("button", { name: "Create the agent" }));
    await settle();
    const saved = core.called("persona_save")[0].args.persona as Persona;
    expect(saved).toMatchObject({ id: "", name: "Rita", role: "Reviewer", provider: "claude", access: "edit", color: "accent" });
    expect(saved.suggestions).toEqual(["Review it", "Ship it"]);
    const list = screen.getByRole("list", { name: "Agents" });
    expect(within(list).getByText("Reviewer · default · 0 sub-agents")).toBeTruthy();
    expect(screen.getByRole("heading", { name: "Rita" })).toBeTruthy();
  });

  it("saves a sub-agent with its cap in cents and shows a refusal in the editor", async () => {
    const core = new FakeCore({
      personas_list: () => [persona({ is_default: true })],
      subagents_list: () => [],
      subagent_calls: () => ({}),
      skills_installed: () => [],
      skills_extras: () => [],
      subagent_save: () => {
        throw "This agent already has a sub-agent called Tester.";
      },
    });
    const store = await openAgents(core);
    fireEvent.click(screen.getByRole("button", { name: /Add sub-agent/ }));
    const editor = await screen.findByRole("region", { name: "New sub-agent of Rita" });
    expect(store.get().crumb).toBe("Agents / Rita / New sub-agent");
    const create = within(editor).getByRole("button", { name: "Create sub-agent" }) as HTMLButtonElement;
    expect(create.disabled).toBe(true);
    fireEvent.change(within(editor).getByLabelText("Sub-agent name"), { target: { value: "Tester" } });
    fireEvent.change(within(editor).getByLabelText("When it is called"), { target: { value: "When a piece needs tests." } });
    const cap = within(editor).getByLabelText("Cap per call in dollars") as HTMLInputElement;
    fireEvent.focus(cap);
    fireEvent.change(cap, { target: { value: "$1,234.5" } });
    fireEvent.blur(cap);
    expect(cap.value).toBe("$1234.50");
    // Signed out, a teammate cannot play it.
    expect((within(editor).getByLabelText("A teammate") as HTMLInputElement).disabled).toBe(true);
    expect(create.disabled).toBe(false);
    fireEvent.click(create);
    await settle();
    expect(core.called("subagent_save")[0].args.input).toMatchObject({ persona_id: "p1", name: "Tester", cap_cents: 123450, played_by: "agent" });
    expect(within(editor).getByRole("alert").textContent).toBe("This agent already has a sub-agent called Tester.");
  });

  it("warns that a Codex agent's team is used on Claude Code only", async () => {
    const core = new FakeCore({
      personas_list: () => [persona({ provider: "codex", name: "" })],
      subagents_list: () => [sub({ description: "When tests fail" })],
      subagent_calls: () => ({ tester: 3 }),
    });
    await openAgents(core);
    expect(screen.getByText(/runs on Codex, which has no sub-agents of this kind/)).toBeTruthy();
    expect(screen.getByText("3 calls")).toBeTruthy();
    // A persona without a name is shown under the default name.
    expect(screen.getByRole("heading", { name: "Your agent" })).toBeTruthy();
  });
  it("guesses for each task to try whether the agent would call the sub-agent", async () => {
    const tester = sub({ id: "s1", name: "Tester", description: "When a piece needs tests, or a test fails." });
    const designer = sub({ id: "s2", name: "Designer", description: "When a screen needs a layout" });
    const core = new FakeCore({
      personas_list: () => [persona({ is_default: true })],
      subagents_list: () => [tester, designer],
      subagent_calls: () => ({}),
      skills_installed: () => [],
      skills_extras: () => [],
    });
    await openAgents(core);
    fireEvent.click(screen.getAllByRole("button", { name: /^Tester/ })[0]);
    const editor = await screen.findByRole("region", { name: "Tester — sub-agent of Rita" });
    for (const [n, task] of [
      [1, "The gate card needs an e2e test"],
      [2, "Lay out the screen"],
    ] as const) {
      const box = within(editor).getByLabelText(`A task to try ${n}`);
      fireEvent.focus(box);
      fireEvent.change(box, { target: { value: task } });
      fireEvent.keyDown(box, { key: "Enter" });
    }
    const rows = editor.querySelectorAll(".guess-row");
    expect(rows[0].className).toContain("yes");
    expect(rows[0].querySelector(".guess")?.textContent).toBe("Tester");
    expect(rows[1].className).toContain("no");
    expect(rows[1].querySelector(".guess")?.textContent).toBe("Designer");
    // A task not being edited shows as the quoted task, a button that edits it.
    expect(within(editor).getByRole("button", { name: "A task to try 2: Lay out the screen — edit" })).toBeTruthy();
  });
});
