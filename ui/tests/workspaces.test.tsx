// The add-repository screen's cloud side (clone with its progress, link, candidates) and the
// workspace overview.
import { act, cleanup, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { formatMoney } from "../src/lib/format";
import { isTestCommand, mergedCount, testsRed } from "../src/lib/overview";
import { candidateLine, inspectionNote, linkedCount } from "../src/screens/addRepo/model";
import { deferred, FakeCore, item, thread } from "./fake";
import { renderApp, settle } from "./render";

afterEach(() => {
  cleanup();
  localStorage.clear();
});

const click = async (name: string | RegExp) => {
  await act(async () => fireEvent.click(await screen.findByRole("button", { name })));
  await settle();
};

const ACME = { slug: "acme", name: "Acme", role: "Owner", state: "signed_in" };

function signedIn(extra: Record<string, (a: Record<string, unknown>) => unknown> = {}) {
  return new FakeCore({
    pelko_status: () => ({ connected: true, host: "https://pelko.example" }),
    workspaces_overview: () => ({ signed_in: true, host: "https://pelko.example", workspaces: [ACME], assignments: [], spend: [] }),
    notify_muted: () => null,
    projects_pelko: () => [],
    asks_for_me: () => [],
    workspace_plugins_of: () => [{ name: "lint", status: "approved" }, { name: "x", status: "requested" }],
    ...extra,
  });
}

const REPOS = [
  {
    workspace: "acme",
    workspace_name: "Acme",
    project: "SHOP",
    project_name: "Shop",
    repos: [
      { path: "acme/shop", dir: "/home/ada/pelko/acme/shop", state: "clone", folder: null },
      { path: "acme/api", dir: "/home/ada/pelko/acme/api", state: "clone", folder: null },
      { path: "acme/old", dir: "/home/ada/pelko/acme/old", state: "other", folder: "/home/ada/pelko/acme/old" },
    ],
  },
  { workspace: "acme", workspace_name: "Acme", project: "OPS", project_name: "", repos: [] },
];

describe("display rules of the add-repository screen", () => {
  it.each([
    [[], null, "no project in Pelko yet"],
    [[], "Acme", "Acme has no project in Pelko yet"],
    [[REPOS[1]], "Acme", "no repository linked to the projects of Acme"],
    [REPOS, null, "3 repositories in 1 project"],
    [[{ ...REPOS[0], repos: [REPOS[0].repos[0]] }, REPOS[1]], "Acme", "1 repository in 1 project of Acme"],
  ])("linked count %#", (projects, named, text) => {
    expect(linkedCount(projects, named)).toBe(text);
  });

  it.each([
    [{ signed_in: true, remote: "r", candidates: [{ workspace: "a", project: "P" }] }, "found by the GitLab remote in 1 workspace"],
    [{ signed_in: true, remote: "r", candidates: [] }, "its GitLab remote is in none of your workspaces"],
    [{ signed_in: true, remote: null }, "no GitLab remote to look for"],
    [{ signed_in: false, remote: "r" }, "sign in to Pelko to find its workspaces"],
    [{ signed_in: false, remote: null }, ""],
  ])("inspection note %#", (inspection, text) => {
    expect(inspectionNote(inspection)).toBe(text);
  });

  it.each([
    [{ workspace: "a", project: "P", initiatives: null, role: "Owner" }, "Project P · initiatives unknown · you are Owner"],
    [{ workspace: "a", project: "P", initiatives: 0, role: "Member" }, "Project P · 0 initiatives · you are Member"],
    [{ workspace: "a", project: "P", initiatives: 1, role: "Owner" }, "Project P · 1 initiative in progress · you are Owner"],
    [{ workspace: "a", project: "P", initiatives: 3, role: "Owner" }, "Project P · 3 initiatives in progress · you are Owner"],
  ])("candidate line %#", (candidate, text) => {
    expect(candidateLine(candidate)).toBe(text);
  });
});

describe("adding a repository from Pelko", () => {
  it("a clone shows only its own repository's steps, then adds the project and opens the new-thread screen", async () => {
    const done = deferred<unknown>();
    const core = signedIn({
      pelko_workspace_repositories: () => REPOS,
      pelko_clone: () => done.promise,
    });
    const store = await renderApp(core);
    act(() => store.goAddRepo());
    await screen.findByRole("heading", { name: "Add a repository" });
    await settle();
    expect(screen.getByText("3 repositories in 1 project")).toBeTruthy();
    const shop = screen.getByRole("radio", { name: "acme/shop · Shop" });
    expect(shop.getAttribute("aria-checked")).toBe("true");
    expect(screen.getByText("Cloned into /home/ada/pelko/acme/shop with a short-lived token from Pelko, never kept.")).toBeTruthy();
    expect(screen.getByText("No repository linked to OPS (OPS) in Acme")).toBeTruthy();
    expect(screen.getByText("What comes with Acme")).toBeTruthy();
    expect(screen.getByText("1 offered · you choose")).toBeTruthy();

    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Clone and link to Acme" })));
    await settle();
    expect(screen.getByRole("status").textContent).toBe("Starting…");
    expect(core.called("pelko_clone")[0].args).toEqual({ path: "acme/shop", workspace: "acme", project: "SHOP" });
    act(() => core.emit("pelko-clone", { path: "acme/api", step: "Receiving objects" }));
    expect(screen.getByRole("status").textContent).toBe("Starting…");
    act(() => core.emit("pelko-clone", { path: "acme/shop", step: "Asking Pelko for a clone token" }));
    expect(screen.getByRole("status").textContent).toBe("Asking Pelko for a clone token…");
    act(() => core.emit("pelko-clone", { path: "acme/shop", step: "Cloning" }));
    expect(screen.getByRole("status").textContent).toBe("Cloning…");
    expect((screen.getByRole("button", { name: "Clone and link to Acme" }) as HTMLButtonElement).disabled).toBe(true);

    const overviews = core.called("workspaces_overview").length;
    await act(async () => done.resolve({ id: "p5", name: "shop", path: "/home/ada/pelko/acme/shop", created_at: 1 }));
    await settle();
    expect(store.get().projects.map((p) => p.id)).toEqual(["p5"]);
    expect(core.called("workspaces_overview").length).toBeGreaterThan(overviews);
    expect(store.get().view).toEqual({ kind: "home" });
    expect(store.get().draft.projectId).toBe("p5");
  });

  it("a failed clone shows its sentence as an alert, clears the progress and keeps the choice", async () => {
    const core = signedIn({
      pelko_workspace_repositories: () => REPOS,
      pelko_clone: () => {
        throw "GitLab refused the clone token for acme/api.";
      },
    });
    const store = await renderApp(core);
    act(() => store.goAddRepo());
    await screen.findByRole("heading", { name: "Add a repository" });
    await settle();
    await act(async () => fireEvent.click(screen.getByRole("radio", { name: "acme/api · Shop" })));
    await click("Clone and link to Acme");
    expect(screen.getByRole("alert").textContent).toBe("GitLab refused the clone token for acme/api.");
    expect(screen.queryByRole("status")).toBeNull();
    expect(screen.getByRole("radio", { name: "acme/api · Shop" }).getAttribute("aria-checked")).toBe("true");
    expect(store.get().view.kind).toBe("addRepo");
    // a later event of that path no longer reaches the screen
    act(() => core.emit("pelko-clone", { path: "acme/api", step: "Cloning" }));
    expect(screen.queryByRole("status")).toBeNull();
  });

  it("a folder that holds another repository cannot be cloned; Add that folder instead switches to it", async () => {
    const core = signedIn({
      pelko_workspace_repositories: () => REPOS,
      repo_inspect: () => ({ is_repo: true, remote: "git@gitlab.com:acme/older.git", branch: "main", clean: true, signed_in: true, candidates: [] }),
    });
    const store = await renderApp(core);
    act(() => store.goAddRepo());
    await screen.findByRole("heading", { name: "Add a repository" });
    await settle();
    await act(async () => fireEvent.click(screen.getByRole("radio", { name: "acme/old · Shop" })));
    expect(screen.getByText("The folder /home/ada/pelko/acme/old already exists and is not acme/old: it is not cloned over.")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Clone and link to Acme" }) as HTMLButtonElement).disabled).toBe(true);
    await click("Add that folder instead");
    expect(screen.getByRole("radio", { name: "Folder on this machine" }).getAttribute("aria-checked")).toBe("true");
    expect((screen.getByPlaceholderText("Choose a folder") as HTMLInputElement).value).toBe("~/pelko/acme/old");
    expect(core.called("repo_inspect").at(-1)!.args).toEqual({ path: "/home/ada/pelko/acme/old" });
  });

  it("signed in with This machine only chosen, the folder is linked with an empty workspace and project", async () => {
    const core = signedIn({
      repo_inspect: () => ({
        is_repo: true,
        remote: "git@gitlab.com:acme/shop.git",
        branch: "main",
        clean: true,
        signed_in: true,
        candidates: [
          { workspace: "acme", workspace_name: "Acme", project: "SHOP", project_name: "Shop", initiatives: 2, role: "Owner", exact: false },
        ],
      }),
      repo_link: ({ path }) => ({ id: "p3", name: "shop", path, created_at: 1 }),
    });
    const store = await renderApp(core);
    act(() => store.goAddRepo("/home/ada/shop"));
    await screen.findByRole("heading", { name: "Add a repository" });
    await settle();
    expect(screen.getByText("found by the GitLab remote in 1 workspace")).toBeTruthy();
    expect(screen.queryByText("Best match")).toBeNull();
    const candidate = screen.getByRole("radio", { name: /Acme › Shop/ });
    expect(candidate.getAttribute("aria-checked")).toBe("true");
    expect(candidate.querySelector("strong")!.textContent).toBe("Acme  ›  Shop");
    expect(within(candidate).getByText("Project SHOP · 2 initiatives in progress · you are Owner")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Link to Acme" })).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole("radio", { name: /This machine only/ })));
    await click("Add on this machine only");
    expect(core.called("repo_link")[0].args).toEqual({ path: "/home/ada/shop", workspace: "", project: "" });
    expect(core.called("project_add")).toEqual([]);
    expect(store.get().draft.projectId).toBe("p3");
  });
});

describe("display rules of the overview", () => {
  it.each([
    ["npm test", true],
    ["npm run test -- --watch=false", true],
    ["cd ui && pnpm test", true],
    ["yarn run test:unit", true],
    ["npx vitest run", true],
    ["(npx playwright test)", true],
    ["pytest -q", true],
    ["cargo nextest run", true],
    ["go test ./...", true],
    ["node --test e2e/", true],
    ["bash scripts/tests/run_all.sh", true],
    ["sh test/unit-test.sh", true],
    ["make test", true],
    ["./gradlew test", true],
    ["mvn test", true],
    ["npm install", false],
    ["echo vitest", true],
    ["npm testing", false],
    ["myjest --all", false],
    ["bash scripts/build.sh", false],
    ["make tests", false],
  ])("%s runs tests: %s", (command, yes) => {
    expect(isTestCommand(command)).toBe(yes);
  });

  it("tests red reads the last shell tool item only", () => {
    const run = (command: string, status: string, name = "Bash") => item("tool", { name, input: { command }, status });
    expect(testsRed([run("npm test", "error")])).toBe(true);
    expect(testsRed([run("npm test", "error", "exec_command")])).toBe(true);
    expect(testsRed([run("npm test", "error"), run("git status", "done")])).toBe(false);
    expect(testsRed([run("npm test", "error"), item("tool", { name: "Read", input: { file_path: "x" } })])).toBe(true);
    expect(testsRed([run("npm run build", "error")])).toBe(false);
    expect(testsRed([run("npm test", "done")])).toBe(false);
    expect(testsRed(undefined)).toBe(false);
  });

  it("the merged count takes distinct requests since the time, and none when an answer has errors or no list", () => {
    const since = Date.parse("2026-12-12T00:00:00Z");
    const a = { requests: [{ repo: "g/a", iid: 1, merged_at: "2026-12-13T10:00:00Z" }, { repo: "g/a", iid: 2, merged_at: "2026-12-01T10:00:00Z" }], errors: [] };
    const b = { requests: [{ repo: "g/a", iid: 1, merged_at: "2026-12-13T10:00:00Z" }, { repo: "g/b", iid: 1, merged_at: "2026-12-14T10:00:00Z" }], errors: [] };
    expect(mergedCount([a, b], since)).toBe(2);
    expect(mergedCount([a, { requests: [], errors: ["g/c: not a GitLab address"] }], since)).toBeNull();
    expect(mergedCount([a, null], since)).toBeNull();
    expect(mergedCount([], since)).toBe(0);
  });

  it.each([
    [2.999, "$3"],
    [150.4, "$150"],
    [2.5, "$2.50"],
    [0, "$0"],
  ])("money %d reads %s", (usd, text) => {
    expect(formatMoney(usd)).toBe(text);
  });
});

function overviewCore(over: Record<string, unknown> = {}, extra: Record<string, (a: Record<string, unknown>) => unknown> = {}) {
  return new FakeCore({
    pelko_status: () => ({ connected: true, host: "https://pelko.example" }),
    projects_list: () => [
      { id: "p1", name: "shop", path: "/home/ada/shop", created_at: 1 },
      { id: "p2", name: "tools", path: "/home/ada/tools", created_at: 1 },
    ],
    threads_list: () => [
      thread({ id: "t1", project_id: "p1", title: "Checkout", status: "running", updated_at: 30 }),
      thread({ id: "t2", project_id: "p2", title: "Lint", status: "running", updated_at: 20, cost_usd: 0.5 }),
    ],
    workspaces_overview: () => ({
      signed_in: true,
      host: "https://pelko.example",
      workspaces: [ACME, { slug: "beta", name: "Beta Labs", role: "Member", state: "signed_out" }],
      assignments: [{ project_id: "p1", workspace: "acme", project: "SHOP" }],
      spend: [
        { project_id: "p1", today_usd: 2.999, month_usd: 40 },
        { project_id: "p2", today_usd: 1.5, month_usd: 3 },
      ],
      ...over,
    }),
    notify_muted: () => null,
    projects_pelko: () => [],
    asks_for_me: () => [],
    ...extra,
  });
}

describe("the workspace overview", () => {
  it("without a focus it groups by workspace; a signed-out workspace offers to sign in again; the machine card shows while it runs", async () => {
    const store = await renderApp(overviewCore());
    act(() => store.setWsPrefs({ focus: null, collapseIdle: true }));
    act(() => store.goOverview());
    await screen.findByRole("heading", { name: "Home" });
    await settle();
    expect(screen.getByText("2 agents running in 2 workspaces · $4.50 today")).toBeTruthy();
    const acme = screen.getByRole("region", { name: "Acme" });
    expect(within(acme).getByText("acme · Owner · 1 repo")).toBeTruthy();
    expect(within(acme).getByText("$3 today")).toBeTruthy();
    expect(within(acme).getByRole("button", { name: /Checkout/ })).toBeTruthy();
    const beta = screen.getByRole("region", { name: "Beta Labs" });
    expect(within(beta).getByText("beta · nothing running · signed out")).toBeTruthy();
    const machine = screen.getByRole("region", { name: "This machine only" });
    expect(within(machine).getByRole("button", { name: /Lint/ }).textContent).toContain("$0.50");
    await act(async () => fireEvent.click(within(beta).getByRole("button", { name: "Sign in again" })));
    expect(store.get().view).toEqual({ kind: "settings", section: "workspaces" });
  });

  it("a signed-in workspace card leads to its pages and to the initiatives of its cloud project", async () => {
    const store = await renderApp(overviewCore());
    act(() => store.setWsPrefs({ focus: null }));
    act(() => store.goOverview());
    const acme = await screen.findByRole("region", { name: "Acme" });
    expect(within(screen.getByRole("region", { name: "Beta Labs" })).queryByRole("button", { name: "Docs" })).toBeNull();
    await act(async () => fireEvent.click(within(acme).getByRole("button", { name: "Docs" })));
    expect(localStorage.getItem("pelko-desktop.pages-workspace")).toBe("acme");
    expect(store.get().view).toEqual({ kind: "docs" });
    act(() => store.goOverview());
    await act(async () => fireEvent.click(within(await screen.findByRole("region", { name: "Acme" })).getByRole("button", { name: "Initiatives" })));
    expect(store.get().view).toEqual({ kind: "pelko" });
    expect(store.get().pelkoProject).toBe("SHOP");
  });

  it("grouping by status stores the choice and shows three cards", async () => {
    const store = await renderApp(overviewCore());
    act(() => store.setWsPrefs({ focus: null }));
    act(() => store.goOverview());
    await screen.findByRole("heading", { name: "Home" });
    await act(async () => fireEvent.click(screen.getByRole("radio", { name: "Status" })));
    expect(store.get().wsPrefs.group).toBe("status");
    expect(within(screen.getByRole("region", { name: "Working" })).getByText("2 threads")).toBeTruthy();
    expect(within(screen.getByRole("region", { name: "Needs you" })).getByText("0 threads")).toBeTruthy();
  });

  it("a focused workspace whose GitLab answer reports an error shows Done this week", async () => {
    const core = overviewCore({}, { source_gitlab: () => ({ requests: [], errors: ["acme/shop: not a GitLab address"] }) });
    const store = await renderApp(core);
    act(() => store.setWsPrefs({ focus: "acme" }));
    act(() => store.goOverview());
    await screen.findByRole("heading", { name: "Home · Acme" });
    await settle();
    expect(core.called("source_gitlab").map((c) => c.args.project)).toEqual(["SHOP"]);
    expect(screen.getByText("Done this week")).toBeTruthy();
    expect(screen.getByText("1 agent running in acme · 1 more in This machine only")).toBeTruthy();
    expect(screen.getByText("$3 here · $1.50 This")).toBeTruthy();
  });

  it("a focused workspace with usable GitLab answers counts the merged requests", async () => {
    const core = overviewCore({}, {
      source_gitlab: () => ({ requests: [{ repo: "acme/shop", iid: 4, merged_at: new Date().toISOString() }], errors: [] }),
    });
    const store = await renderApp(core);
    act(() => store.setWsPrefs({ focus: "acme" }));
    act(() => store.goOverview());
    await screen.findByRole("heading", { name: "Home · Acme" });
    await settle();
    const tile = screen.getByText("Merged this week").parentElement!;
    expect(within(tile).getByText("1")).toBeTruthy();
  });

  it("a failed thread whose last test command failed reads Tests red", async () => {
    const core = overviewCore({}, {
      threads_list: () => [thread({ id: "t3", project_id: "p1", title: "Broken", status: "failed", updated_at: 5 })],
      thread_items: () => [item("tool", { name: "Bash", input: { command: "npm test" }, status: "error" }, { thread_id: "t3" })],
    });
    const store = await renderApp(core);
    act(() => store.setWsPrefs({ focus: null }));
    act(() => store.goOverview());
    await screen.findByRole("heading", { name: "Home" });
    await settle();
    expect(core.called("thread_items").map((c) => c.args.id)).toContain("t3");
    expect(screen.getByText("Tests red").getAttribute("title")).toBe("The thread's last command ran the tests, and they failed");
  });
});
