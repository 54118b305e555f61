import { act, cleanup, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import {
  type AgentExtra,
  type AgentFilter,
  agentsLabel,
  capCards,
  categories,
  categoryLabel,
  groupExtras,
  groupSkills,
  type InstalledSkill,
  isSkillListing,
  networkLine,
  type PluginListing,
  type PluginReview,
  reviewReadLine,
  runsLine,
  searchMatches,
  skillReadLine,
  toggleAgent,
  workspaceStatusLine,
} from "../src/lib/plugins";
import { FakeCore } from "./fake";
import { renderApp, settle } from "./render";

afterEach(() => {
  cleanup();
  localStorage.clear();
});

const project = { id: "p1", name: "shop", path: "/home/ada/shop", created_at: 1 };

function skill(over: Partial<InstalledSkill> = {}): InstalledSkill {
  return {
    dir: "/home/ada/.claude/skills/lint",
    name: "lint",
    description: "Checks style",
    version: "1.0",
    scope: "machine",
    project_id: null,
    agent: "claude",
    files: ["SKILL.md"],
    source: "",
    from: "file:///src/lint",
    scripts: [],
    network: [],
    ...over,
  };
}

function extra(over: Partial<AgentExtra> = {}): AgentExtra {
  return { kind: "plugin", name: "fmt", description: "", version: "1.0", agent: "claude", scope: "user", project: "", source: "a-tools", enabled: true, ...over };
}

function listing(over: Partial<PluginListing> = {}): PluginListing {
  return { name: "fmt", marketplace: "a-tools", description: "", category: "", author: "", version: "1.0", source: "local", installed: false, ...over };
}

function review(over: Partial<PluginReview> = {}): PluginReview {
  return { dir: "/m/fmt", source: "local", commit: "", version: "1.0", description: "", files: 3, scripts: [], network: [], parts: [], ...over };
}

describe("the agent filter", () => {
  it.each<[AgentFilter, "claude" | "codex", AgentFilter]>([
    ["all", "codex", "claude"],
    ["all", "claude", "codex"],
    ["codex", "codex", "claude"], // unchecking the only one checks the other alone
    ["claude", "claude", "codex"],
    ["claude", "codex", "all"],
    ["codex", "claude", "all"],
  ])("from %s, toggling %s gives %s", (from, agent, want) => {
    expect(toggleAgent(from, agent)).toBe(want);
  });
});

describe("display rules", () => {
  it.each<[string[], string]>([
    [["claude"], "Claude Code"],
    [["codex"], "Codex"],
    [["claude", "codex"], "CC · Codex"],
  ])("agents %j read %s", (agents, want) => expect(agentsLabel(agents)).toBe(want));

  it.each<[Partial<PluginListing>, boolean]>([
    [{ category: "Skills" }, true],
    [{ category: "skill" }, true],
    [{ marketplace: "team-skills" }, true],
    [{ marketplace: "org/skills" }, true],
    [{ marketplace: "skills" }, true],
    [{ marketplace: "skillset" }, false],
    [{ category: "development" }, false],
  ])("listing %j is a skill: %s", (over, want) => expect(isSkillListing(listing(over))).toBe(want));

  it("labels and orders categories by how often they occur", () => {
    expect(categoryLabel("")).toBe("Other");
    expect(categoryLabel("testing")).toBe("Testing");
    const ls = ["a", "b", "b", "", "c", "c", "c"].map((category) => listing({ category }));
    expect(categories(ls)).toEqual(["c", "b", "a", ""]);
  });

  it("caps the cards at 60 and counts the rest", () => {
    const { shown, more } = capCards(Array.from({ length: 75 }, (_, i) => i));
    expect(shown).toHaveLength(60);
    expect(more).toBe(15);
    expect(capCards([1, 2]).more).toBe(0);
  });

  it.each<[string[], string]>([
    [["a", "b", "c"], "Network: a, b…"],
    [["a", "b"], "Network: a, b only"],
    [["a"], "Network: a only"],
    [[], "No network"],
  ])("network %j reads %s", (network, want) => expect(networkLine(network)).toBe(want));

  it("sums up what a review read", () => {
    expect(runsLine(["a.sh"])).toBe("Holds 1 file that runs");
    expect(runsLine(["a.sh", "b.py"])).toBe("Holds 2 files that run");
    expect(reviewReadLine(review({ files: 1 }))).toBe("Pelko Desktop read the source: 1 file, no shell commands, no network.");
    expect(reviewReadLine(review({ network: ["x.io"] }))).toBe("Pelko Desktop read the source: 3 files, no shell commands, calls only x.io.");
    expect(reviewReadLine(review({ scripts: ["a", "b", "c", "d"], network: ["x.io"] }))).toBe(
      "Read here, before anything is installed: 3 files, 4 that run, names x.io. — files that run: a, b, c….",
    );
    expect(skillReadLine(skill({ files: ["SKILL.md", "run.sh"], scripts: ["run.sh"], network: ["a.io"] }))).toBe(
      "Pelko Desktop read the 2 files: holds files that run (run.sh), names a.io.",
    );
    expect(skillReadLine(skill())).toBe("Pelko Desktop read the 1 file: instructions only — no commands, no network.");
  });

  it.each<[Record<string, unknown>, string]>([
    [{ status: "approved", version: "2", marketplace: "team", decidedBy: "bo" }, "v2 · team · approved by bo"],
    [{ status: "approved", version: "", marketplace: "", decidedBy: null }, ""],
    [{ status: "requested" }, "Asked by ann · waiting for the owner"],
    [{ status: "rejected", decidedBy: "bo" }, "Asked by ann · declined by bo"],
    [{ status: "rejected" }, "Asked by ann · declined"],
  ])("workspace entry %j reads %s", (over, want) => {
    const entry = { id: "w", name: "fmt", kind: "plugin", description: "", marketplace: "", version: "", status: "", requestedBy: "ann", ...over };
    expect(workspaceStatusLine(entry)).toBe(want);
  });

  it("matches every word of the search in any case", () => {
    expect(searchMatches("FMT code", "fmt Formats code")).toBe(true);
    expect(searchMatches("fmt lint", "fmt Formats code")).toBe(false);
    expect(searchMatches("  ", "anything")).toBe(true);
  });

  it("groups skills by place and name, and extras by kind, project and name", () => {
    const groups = groupSkills(
      [
        skill(),
        skill({ agent: "codex", dir: "/home/ada/.codex/skills/lint" }),
        skill({ scope: "project", project_id: "p1", dir: "/home/ada/shop/.claude/skills/lint" }),
      ],
      [project],
    );
    expect(groups.map((g) => [g.key, g.agents])).toEqual([
      ["This machine/lint", ["claude", "codex"]],
      ["Project shop/lint", ["claude"]],
    ]);
    const extras = groupExtras([
      extra({ agent: "codex", kind: "mcp", name: "docs", source: "config.toml" }),
      extra({ kind: "mcp", name: "docs", source: "http · x", description: "Docs" }),
      extra({ scope: "project", project: "/home/ada/shop" }),
      extra(),
    ]);
    expect(extras.map((g) => [g.key, g.source, g.description, g.agents])).toEqual([
      ["mcp//docs", "http · x", "Docs", ["codex", "claude"]],
      ["plugin//home/ada/shop/fmt", "a-tools", "", ["claude"]],
      ["plugin//fmt", "a-tools", "", ["claude"]],
    ]);
  });
});

async function openScreen(core: FakeCore) {
  const store = await renderApp(core);
  act(() => store.goSkills());
  // The screen is loaded lazily: its first import can take a while on a busy machine.
  await screen.findByRole("heading", { name: "Plugins & skills" }, { timeout: 15000 });
  await settle();
  return store;
}

const press = async (name: string, scope: { getByRole: typeof screen.getByRole } = screen) => {
  await act(async () => fireEvent.click(scope.getByRole("button", { name })));
  await settle();
};

describe("the Plugins & skills screen", () => {
  it("switching an agent off removes only that copy; the last copy asks first", async () => {
    let installed = [skill(), skill({ agent: "codex", dir: "/home/ada/.codex/skills/lint" })];
    const core = new FakeCore({
      skills_installed: () => installed,
      skills_extras: () => [],
      plugins_browse: () => [],
      skills_uninstall: (args) => {
        installed = installed.filter((s) => s.dir !== args.dir);
        return null;
      },
    });
    await openScreen(core);
    expect(screen.getByRole("tab", { name: "Installed · 1" })).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole("switch", { name: "Enabled for Codex" })));
    await settle();
    expect(core.called("skills_uninstall").map((c) => c.args.dir)).toEqual(["/home/ada/.codex/skills/lint"]);
    await act(async () => fireEvent.click(screen.getByRole("switch", { name: "Enabled for Claude Code" })));
    await settle();
    const dialog = screen.getByRole("dialog", { name: "Uninstall lint?" });
    expect(dialog.textContent).toContain("Its folder is removed (/home/ada/.claude/skills/lint). The agents no longer find it.");
    expect(core.called("skills_uninstall")).toHaveLength(1);
    await press("Keep it", within(dialog));
    expect(core.called("skills_uninstall")).toHaveLength(1);
  });

  it("turning an agent on installs a copy from the first one's folder and source", async () => {
    const core = new FakeCore({
      skills_installed: () => [skill()],
      skills_extras: () => [],
      plugins_browse: () => [],
      skills_install: () => ["/home/ada/.codex/skills/lint"],
    });
    await openScreen(core);
    await act(async () => fireEvent.click(screen.getByRole("switch", { name: "Enabled for Codex" })));
    await settle();
    expect(core.called("skills_install")[0].args).toEqual({
      dir: "/home/ada/.claude/skills/lint",
      name: "lint",
      scope: "machine",
      agents: ["codex"],
      from: "file:///src/lint",
    });
  });

  it("a plug-in switch calls claude through plugins_set_enabled and reads again", async () => {
    const core = new FakeCore({
      skills_installed: () => [],
      skills_extras: () => [extra({ enabled: false })],
      plugins_browse: () => [],
      plugins_set_enabled: () => "",
    });
    await openScreen(core);
    expect(screen.getByText("No skill yet. Add one from git or a folder.")).toBeTruthy();
    const toggle = screen.getByRole("switch", { name: "fmt: off" });
    expect(toggle.getAttribute("title")).toBe("Off: installed, not loaded");
    await act(async () => fireEvent.click(toggle));
    await settle();
    expect(core.called("plugins_set_enabled")[0].args).toEqual({ marketplace: "a-tools", name: "fmt", on: true });
    expect(core.called("skills_extras").length).toBeGreaterThan(1);
  });

  it("browsing shows at most 60 cards and installs after the review", async () => {
    const many = Array.from({ length: 75 }, (_, i) => listing({ name: `p${i}`, category: "development" }));
    const core = new FakeCore({
      skills_installed: () => [],
      skills_extras: () => [],
      plugins_browse: () => many,
      plugins_review: () => review({ network: ["a.io", "b.io", "c.io"], parts: [{ kind: "Command", name: "/deploy", what: "Ships" }] }),
      plugins_install: () => "Installed",
    });
    await openScreen(core);
    await act(async () => fireEvent.click(screen.getByRole("tab", { name: "Browse" })));
    await settle();
    expect(screen.getAllByRole("button", { name: "Install" })).toHaveLength(60);
    expect(screen.getByText("15 more: search to narrow them.")).toBeTruthy();
    await press("Install", within(screen.getByRole("listitem", { name: "p0" })));
    const dialog = screen.getByRole("dialog", { name: "Install p0" });
    expect(dialog.textContent).toContain("Network: a.io, b.io…");
    expect(dialog.textContent).toContain("/deploy");
    await press("Install", within(dialog));
    expect(core.called("plugins_install")[0].args).toEqual({ marketplace: "a-tools", name: "p0", scope: "machine" });
    expect(screen.getByText("p0 is installed on this machine.")).toBeTruthy();
  });

  it("adding a skill reads the source, then installs for the agents chosen", async () => {
    const core = new FakeCore({
      skills_installed: () => [],
      skills_extras: () => [],
      plugins_browse: () => [],
      skills_review: () => ({ dir: "/tmp/x/lint", name: "lint", description: "", version: "2", source: "", files: ["SKILL.md", "run.sh", "data.bin"], scripts: ["run.sh"], network: [], skipped: [], unscanned: ["data.bin"] }),
      skills_install: () => { throw "lint is already installed in /home/ada/.claude/skills: uninstall it first."; },
    });
    await openScreen(core);
    await press("Add from git or a folder");
    const dialog = screen.getByRole("dialog");
    expect(within(dialog).getByRole("button", { name: "Read the source" }).hasAttribute("disabled")).toBe(true);
    fireEvent.change(within(dialog).getByLabelText("Git address or folder"), { target: { value: " /src/lint " } });
    await press("Read the source", within(dialog));
    expect(dialog.textContent).toContain("Holds scripts an agent may run: run.sh");
    expect(dialog.textContent).toContain("Too large or not plain files, not read for network addresses: data.bin");
    fireEvent.click(within(dialog).getByRole("checkbox", { name: "Codex" }));
    await press("Install", within(dialog));
    expect(core.called("skills_install")[0].args).toEqual({ dir: "/tmp/x/lint", name: "lint", scope: "machine", agents: ["claude", "codex"], from: "/src/lint" });
    expect(within(dialog).getByRole("alert").textContent).toBe("lint is already installed in /home/ada/.claude/skills: uninstall it first.");
  });

  it("installing all missing workspace plug-ins reads each first, asks once and stops at the first failure", async () => {
    const entry = (id: string, over: Record<string, unknown> = {}) => ({
      id, name: id, kind: "plugin", description: "", marketplace: "team", version: "1", status: "approved", requestedBy: "ann", ...over,
    });
    const core = new FakeCore({
      pelko_status: () => ({ connected: true }),
      skills_installed: () => [],
      skills_extras: () => [extra({ name: "here" })],
      plugins_browse: () => [],
      workspace_plugins: () => ({
        workspace: "Acme",
        plugins: [entry("one"), entry("two"), entry("three"), entry("here"), entry("asked", { status: "requested" }), entry("nomarket", { marketplace: "" })],
      }),
      plugins_review: (args) => review({ scripts: args.name === "two" ? ["run.sh"] : [] }),
      plugins_install: (args) => {
        if (args.name === "two") throw "Claude Code did not install it.";
        return "";
      },
    });
    await openScreen(core);
    expect(screen.getByText("Installed on Pelko for Acme — every machine and every runner of the workspace gets them.")).toBeTruthy();
    expect(screen.getByRole("tab", { name: "Installed · 5" })).toBeTruthy();
    expect(screen.queryByRole("listitem", { name: "here" })).toBeNull();
    expect(screen.getByRole("listitem", { name: "asked" }).textContent).toContain("Asked by ann · waiting for the owner");
    expect(screen.getByRole("listitem", { name: "asked" }).textContent).toContain("Waiting");
    expect(screen.getByRole("listitem", { name: "nomarket" }).textContent).toContain("Install it from its source");
    await press("Install all 3 here");
    const dialog = screen.getByRole("dialog");
    expect(core.called("plugins_review").map((c) => c.args.name)).toEqual(["one", "two", "three"]);
    expect(core.called("plugins_install")).toHaveLength(0);
    expect(within(dialog).getByRole("listitem", { name: "two" }).textContent).toContain("files that run: run.sh");
    await press("Install all", within(dialog));
    expect(core.called("plugins_install").map((c) => c.args)).toEqual([
      { marketplace: "team", name: "one", scope: "machine" },
      { marketplace: "team", name: "two", scope: "machine" },
    ]);
    expect(within(dialog).getByRole("alert").textContent).toBe("two: Claude Code did not install it.");
    expect(dialog.textContent).toContain("Installed on this machine: one.");
  });

  it("with a workspace, the review asks the owner by default and sends what was read", async () => {
    const core = new FakeCore({
      pelko_status: () => ({ connected: true }),
      skills_installed: () => [],
      skills_extras: () => [],
      plugins_browse: () => [listing({ name: "fmt", description: "Formats" }), listing({ name: "ok" })],
      workspace_plugins: () => ({
        workspace: "Acme",
        plugins: [{ id: "w1", name: "ok", kind: "plugin", description: "", marketplace: "a-tools", version: "1", status: "approved", requestedBy: "ann" }],
      }),
      plugins_review: () => review({ version: "2", network: ["x.io"], parts: [{ kind: "Skill", name: "style", what: "" }] }),
      workspace_plugin_request: () => null,
    });
    await openScreen(core);
    await act(async () => fireEvent.click(screen.getByRole("tab", { name: "Browse" })));
    await settle();
    expect(screen.getByRole("listitem", { name: "ok" }).textContent).toContain("On Pelko");
    expect(screen.getByText("Sources: Pelko · Acme · a-tools")).toBeTruthy();
    await press("Pelko");
    expect(screen.queryByRole("listitem", { name: "fmt" })).toBeNull();
    await press("All");
    await press("Install", within(screen.getByRole("listitem", { name: "fmt" })));
    const dialog = screen.getByRole("dialog", { name: "Install fmt" });
    expect(within(dialog).getByRole("radio", { name: /Workspace Acme/ }).hasAttribute("disabled")).toBe(false);
    await press("Ask the owner to install", within(dialog));
    expect(core.called("workspace_plugin_request")[0].args).toEqual({
      ask: {
        name: "fmt",
        kind: "plugin",
        marketplace: "a-tools",
        source: "local",
        version: "2",
        description: "Formats",
        adds: [{ kind: "Skill", name: "style", what: "" }],
        summary: "Read by Pelko Desktop: 3 files, nothing that runs, names x.io.",
      },
    });
    expect(core.called("plugins_install")).toHaveLength(0);

    // An approved plug-in cannot be asked for again: its review installs on this machine.
    await press("Install", within(screen.getByRole("listitem", { name: "ok" })));
    const again = screen.getByRole("dialog", { name: "Install ok" });
    expect(within(again).getByRole("radio", { name: /Workspace Acme/ }).hasAttribute("disabled")).toBe(true);
    expect(again.textContent).toContain("Already installed on Pelko for Acme");
    expect(within(again).getByRole("button", { name: "Install" })).toBeTruthy();
  });
});
