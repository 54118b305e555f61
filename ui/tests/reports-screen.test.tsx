// The reports page over a fake core: its scope, stored block list, tiles and live query block.
import { act, cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { Report } from "../src/lib/report";
import { FakeCore, item, thread, tool } from "./fake";
import { renderApp, settle } from "./render";

afterEach(() => {
  cleanup();
  localStorage.clear();
});

const WEEK = 7 * 86_400_000;
function report(over: Partial<Report> = {}): Report {
  const start = Date.UTC(2026, 11, 14);
  return {
    weeks: [
      { start: start - WEEK, claude_usd: 2, codex_usd: 1, turns: 0, claude_turns: 0, codex_turns: 0, median_ms: null },
      { start, claude_usd: 3, codex_usd: 1, turns: 3, claude_turns: 2, codex_turns: 1, median_ms: 30_000 },
    ],
    turns_now: 3,
    turns_before: 0,
    cost_now: 4,
    cost_before: 0,
    median_ms: 30_000,
    median_before_ms: 0,
    heatmap: Array.from({ length: 7 }, () => Array(24).fill(0)),
    threads: [],
    initiatives: [],
    ...over,
  };
}

function core(extra: Record<string, (a: Record<string, unknown>) => unknown> = {}) {
  return new FakeCore({
    projects_list: () => [{ id: "p1", name: "shop", path: "/home/ada/shop", created_at: 1 }],
    pelko_status: () => ({ connected: true, host: "https://pelko.example" }),
    workspaces_overview: () => ({ signed_in: true, host: "https://pelko.example", workspaces: [], assignments: [], spend: [] }),
    notify_muted: () => null,
    projects_pelko: () => [{ project_id: "p1", key: "SHOP", name: "Shop", workspace: "Acme", slug: "acme" }],
    asks_for_me: () => [],
    pelko_plan: () => ({ initiatives: [] }),
    pelko_repositories: () => [],
    docs_workspace: () => "acme",
    artifact_report: () => report(),
    ...extra,
  });
}

async function openReports(fake: FakeCore) {
  const store = await renderApp(fake);
  await act(async () => store.goArtifacts());
  // The screen's code loads on first use, which takes a while on a busy machine.
  await waitFor(() => expect(document.querySelector(".reports-head")).toBeTruthy(), { timeout: 15000 });
  await settle(10);
  return store;
}

describe("reports page", () => {
  it("a stored workspace scope the cloud refuses shows the error and falls back to this machine", async () => {
    localStorage.setItem("pelko-desktop.artifact.scope", "workspace");
    const fake = core({ artifact_report_workspace: () => Promise.reject("The cloud refused the run list.") });
    await openReports(fake);
    expect((await screen.findByRole("alert")).textContent).toContain("The cloud refused the run list.");
    expect(fake.called("artifact_report_workspace")).toHaveLength(1);
    expect(fake.called("artifact_report")).toHaveLength(1);
    expect(fake.called("artifact_report_workspace")[0].args.filter).toMatchObject({ weeks: 8, agent: "", project: "" });
    expect(screen.getByText("What this machine's coding agents did and cost, by week.")).toBeTruthy();
    expect(localStorage.getItem("pelko-desktop.artifact.scope")).toBe("workspace");
  });

  it("a list that removed every block shows only the add-block box", async () => {
    localStorage.setItem("pelko-desktop.artifact.weekly", JSON.stringify(["gone"]));
    await openReports(core());
    expect(await screen.findByPlaceholderText("Type / to add a block")).toBeTruthy();
    expect(document.querySelectorAll(".report-block")).toHaveLength(0);
  });

  it("tiles read a move from nothing as new this week, and the filters change the report's filter", async () => {
    const fake = core();
    await openReports(fake);
    const tiles = await screen.findByRole("region", { name: "KPI tiles" });
    expect(within(tiles).getAllByText("new this week").map((e) => e.parentElement?.firstChild?.textContent)).toEqual(["Turns finished", "Agent cost"]);
    const moves = screen.getByRole("region", { name: "Biggest moves" });
    expect(within(moves).getAllByText("new")).toHaveLength(3);
    expect(within(moves).getByText("— → 30s")).toBeTruthy();
    await act(async () => fireEvent.change(screen.getByRole("combobox", { name: "Coding agent" }), { target: { value: "codex" } }));
    await act(async () => fireEvent.change(screen.getByRole("combobox", { name: "Project" }), { target: { value: "p1" } }));
    await settle();
    const last = fake.called("artifact_report").at(-1)!.args.filter as Record<string, unknown>;
    expect(last).toMatchObject({ weeks: 8, agent: "codex", project: "p1" });
  });

  it("a CSV whose only numeric column is the first gets no Y column and no bars", async () => {
    localStorage.setItem("pelko-desktop.artifact.weekly", JSON.stringify(["data"]));
    localStorage.setItem("pelko-desktop.artifact.data", JSON.stringify({ kind: "csv", path: "/tmp/a.csv", x: "", y: "" }));
    const fake = core({ source_csv: () => ({ columns: ["n", "name"], rows: [["1", "a"], ["2", "b"]], more: 3 }) });
    await openReports(fake);
    expect(await screen.findByText("2 rows (+3 left out)")).toBeTruthy();
    const stored = JSON.parse(localStorage.getItem("pelko-desktop.artifact.data")!);
    expect(stored).toMatchObject({ x: "n", y: "" });
    expect(document.querySelectorAll(".mr-bar")).toHaveLength(0);
  });

  it("the ClickHouse password is sent but never stored", async () => {
    localStorage.setItem("pelko-desktop.artifact.weekly", JSON.stringify(["data"]));
    const fake = core({ source_clickhouse: () => ({ columns: ["week", "cost"], rows: [["w1", 2], ["w2", 4]], more: 0 }) });
    await openReports(fake);
    await act(async () => fireEvent.click(await screen.findByRole("radio", { name: "ClickHouse" })));
    fireEvent.change(screen.getByRole("textbox", { name: "ClickHouse address" }), { target: { value: "https://ch.example:8443" } });
    fireEvent.change(screen.getByPlaceholderText("password (not kept)"), { target: { value: "s3cret" } });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Run the query" })));
    await settle();
    expect(fake.called("source_clickhouse")[0].args).toMatchObject({ url: "https://ch.example:8443", password: "s3cret" });
    expect(localStorage.getItem("pelko-desktop.artifact.data")).not.toContain("s3cret");
    expect(JSON.parse(localStorage.getItem("pelko-desktop.artifact.data")!)).toMatchObject({ kind: "clickhouse", x: "week", y: "cost" });
    expect(document.querySelectorAll(".mr-bar")).toHaveLength(2);
  });
});

describe("reports page actions", () => {
  it("asking the agent without a project folder says so in the error toast", async () => {
    const fake = core({ projects_list: () => [] });
    const store = await openReports(fake);
    await act(async () => fireEvent.click(await screen.findByRole("button", { name: "More for the block Agent's reading" })));
    await act(async () => fireEvent.click(screen.getByRole("menuitem", { name: /^Ask .* for more$/ })));
    expect(store.get().error).toBe("Add a project folder first: the agent works from one.");
    expect(fake.called("thread_start")).toHaveLength(0);
  });

  it("the threads table sorts by cost first, and a heading pressed again reverses it", async () => {
    const threads = [
      { id: "a", title: "Beta", project_id: "p1", status: "idle", tag: "", turns: 1, cost_usd: 2, last_at: 0 },
      { id: "b", title: "alpha", project_id: "p1", status: "waiting", tag: "", turns: 5, cost_usd: 9, last_at: 0 },
      { id: "c", title: "", project_id: "p1", status: "running", tag: "", turns: 3, cost_usd: 5, last_at: 0 },
    ];
    await openReports(core({ artifact_report: () => report({ threads }) }));
    const table = await screen.findByRole("region", { name: "Threads that cost most" });
    const names = () => within(table).getAllByRole("row").slice(1).map((r) => r.querySelector("td button")?.textContent?.trim());
    expect(names()).toEqual(["alpha", "Untitled thread", "Beta"]);
    expect(within(table).getByRole("button", { name: "Cost ↓" })).toBeTruthy();
    await act(async () => fireEvent.click(within(table).getByRole("button", { name: "Thread" })));
    expect(names()).toEqual(["alpha", "Beta", "Untitled thread"]);
    await act(async () => fireEvent.click(within(table).getByRole("button", { name: "Thread ↓" })));
    expect(names()).toEqual(["Untitled thread", "Beta", "alpha"]);
    await act(async () => fireEvent.click(within(table).getByRole("button", { name: "Turns" })));
    expect(names()).toEqual(["alpha", "Untitled thread", "Beta"]);
    expect(within(table).getByText("Needs you")).toBeTruthy();
  });

  it("publishing stores the published report and reads how it is shared", async () => {
    const fake = core({
      artifact_publish: () => ({ id: 7, version: 2, workspace: "acme" }),
      document_sharing: () => ({ slack: { channel: "#delivery", connected: true, weekly: true }, publicUrl: "https://pelko.example/p/7" }),
    });
    await openReports(fake);
    await act(async () => fireEvent.click(await screen.findByRole("button", { name: "Publish to Pelko Docs" })));
    await settle();
    expect(JSON.parse(localStorage.getItem("pelko-desktop.artifact.published")!)).toEqual({ id: "7", workspace: "acme", version: 2 });
    expect(fake.called("document_sharing")[0].args).toEqual({ id: "7" });
    const markdown = fake.called("artifact_publish")[0].args.markdown as string;
    expect(markdown).toContain("| Turns finished | 3 | 0 |");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "More for the block Agent cost per week" })));
    await act(async () => fireEvent.click(screen.getByRole("menuitem", { name: "Edit block" })));
    const inspector = screen.getByRole("complementary", { name: "Block inspector" });
    expect(within(inspector).getByText(/Post to Slack #delivery/)).toBeTruthy();
    expect(within(inspector).getByText("Mondays 9:00 · as a link")).toBeTruthy();
    expect(within(inspector).getByRole("button", { name: "pelko.example/p/7" })).toBeTruthy();
  });
});

describe("reports page agent", () => {
  const PUBLISHED = JSON.stringify({ id: "7", workspace: "acme", version: 3 });
  const switchButton = () => screen.queryByRole("button", { name: "Your agent on this page" });
  const panel = () => screen.queryByRole("complementary", { name: "Your agent on this page" });
  const mark = () => screen.queryByRole("img", { name: "Your agent is on this page" });

  it("shows only while signed in with a published report, the switch on and the chart not edited", async () => {
    const cases: { name: string; signedIn: boolean; published: boolean; on: boolean; edit: boolean; toggle: boolean; shown: boolean }[] = [
      { name: "signed out with a stored report", signedIn: false, published: true, on: true, edit: false, toggle: false, shown: false },
      { name: "signed in, nothing published", signedIn: true, published: false, on: true, edit: false, toggle: false, shown: false },
      { name: "published, switch off", signedIn: true, published: true, on: false, edit: false, toggle: true, shown: false },
      { name: "published, switch on", signedIn: true, published: true, on: true, edit: false, toggle: true, shown: true },
      { name: "published, switch on, chart edited", signedIn: true, published: true, on: true, edit: true, toggle: true, shown: false },
    ];
    for (const c of cases) {
      if (c.published) localStorage.setItem("pelko-desktop.artifact.published", PUBLISHED);
      await openReports(core({ pelko_status: () => ({ connected: c.signedIn, host: "https://pelko.example" }), document_sharing: () => ({}) }));
      const prompt = screen.queryByRole("button", { name: "Continue without an account" });
      if (prompt) await act(async () => fireEvent.click(prompt));
      await screen.findByRole("region", { name: "KPI tiles" });
      expect(!!switchButton(), c.name).toBe(c.toggle);
      if (c.on && switchButton()) await act(async () => fireEvent.click(switchButton()!));
      if (c.edit) {
        await act(async () => fireEvent.click(screen.getByRole("button", { name: "More for the block Agent cost per week" })));
        await act(async () => fireEvent.click(screen.getByRole("menuitem", { name: "Edit block" })));
      }
      expect(!!panel(), c.name).toBe(c.shown);
      expect(!!mark(), c.name).toBe(c.shown);
      if (c.shown) expect(within(panel()!).getByText("Artifact · Weekly delivery")).toBeTruthy();
      cleanup();
      localStorage.clear();
    }
  });

  it("starts a page thread on the published document with the report's brief", async () => {
    localStorage.setItem("pelko-desktop.artifact.published", PUBLISHED);
    const fake = core({
      document_sharing: () => ({}),
      thread_start: (a) => thread({ id: "t9", origin: (a.new as Record<string, unknown>).origin }),
      thread_items: () => [],
    });
    await openReports(fake);
    await act(async () => fireEvent.click(await screen.findByRole("button", { name: "Your agent on this page" })));
    fireEvent.change(screen.getByRole("textbox", { name: "Message Your agent" }), { target: { value: "  Add a row for reviews.  " } });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Send" })));
    await settle();
    const started = fake.called("thread_start")[0].args.new as Record<string, unknown>;
    expect(started.text).toBe(
      [
        "This thread works on the Pelko document “Weekly delivery” (workspace acme, document id 7).",
        "Read it with read_document, make the change asked below, and save it with save_document (id 7, the whole markdown): each save is a new version people see in Pelko.",
        "",
        "This document is the weekly delivery report published from Pelko Desktop: keep its numbers as they are unless asked, and keep its tables.",
        "",
        "Add a row for reviews.",
      ].join("\n"),
    );
    expect(started).toMatchObject({ workspace: "acme", access: "edit" });
    expect(started.origin).toEqual({
      project: "",
      initiative: "",
      initiativeId: "",
      workItemId: "",
      tag: "ARTIFACT",
      kind: "doc",
      pageKind: "doc",
      title: "Weekly delivery",
      pageId: "7",
      workspace: "acme",
    });
  });

  it("a save found in the page thread offers undo, which restores the version before and reads the document again", async () => {
    localStorage.setItem("pelko-desktop.artifact.published", PUBLISHED);
    const page = thread({ id: "t9", origin: { pageId: "7", workspace: "acme" } });
    const restores: unknown[] = [];
    const fake = core({
      document_sharing: () => ({}),
      threads_list: () => [page],
      thread_items: () => [item("user", { text: "Tighten the table" }, { thread_id: "t9" }), tool("mcp__pelko__save_document", { id: "7" }, { status: "done" })],
      docs_restore: (a) => {
        restores.push(a);
        return restores.length === 1 ? Promise.reject("The document is locked.") : { version: 4 };
      },
      docs_read: () => ({ id: "7", version: 4 }),
    });
    const store = await openReports(fake);
    await act(async () => fireEvent.click(await screen.findByRole("button", { name: "Your agent on this page" })));
    await settle();
    const side = panel()!;
    expect(within(side).getByText("Saved as v3")).toBeTruthy();
    await act(async () => fireEvent.click(within(side).getByRole("button", { name: "Undo" })));
    await settle();
    expect(store.get().error).toBe("The document is locked.");
    expect(within(side).getByText("Saved as v3")).toBeTruthy();
    expect(fake.called("docs_read")).toHaveLength(0);
    await act(async () => fireEvent.click(within(side).getByRole("button", { name: "Undo" })));
    await settle();
    expect(restores).toEqual([
      { workspace: "acme", id: "7", version: 2 },
      { workspace: "acme", id: "7", version: 2 },
    ]);
    expect(fake.called("docs_read").map((c) => c.args)).toEqual([{ workspace: "acme", id: "7" }]);
    expect(within(side).queryByText("Saved as v3")).toBeNull();
  });
});
