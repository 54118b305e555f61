// The thread screen of a thread in a namespace project: the repositories it offers for Changes, the
// header's count, and the panel's git commands aimed at the chosen repository.
import { act, cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { Store } from "../src/store/store";
import type { Project } from "../src/types";
import { FakeCore, type Handler, thread } from "./fake";
import { renderApp } from "./render";

afterEach(() => {
  cleanup();
  localStorage.clear();
});

const wait = { timeout: 3000 };
const charts = "/home/ada/code/harbour-charts";
const files = [
  { path: "README.md", status: "modified", added: 2, removed: 1 },
  { path: "soundings.md", status: "untracked", added: 1, removed: 0 },
];

// A thread in `home`'s folder, whose namespace lists `charts` (ready) and a folder that is gone.
function core(home: Project, repositories: unknown[], over: Record<string, Handler> = {}) {
  return new FakeCore({
    projects_list: () => [home, { id: "p-charts", name: "harbour-charts", path: charts, created_at: 2 }],
    threads_list: () => [thread({ project_id: home.id, cwd: home.path, status: "done", title: "Edit the readme" })],
    thread_items: () => [],
    thread_repositories: () => repositories,
    // Only the chosen repository is a git work tree; the namespace's own folder is not.
    thread_changes: (args) =>
      args.repository === charts ? { is_repo: true, branch: "new-soundings", files } : { is_repo: false, branch: "", files: [] },
    thread_publish_state: () => ({ branch: "new-soundings", remote: true, pushed: false, ahead: 0, target: "main" }),
    thread_diff: () => "@@ -1 +1,2 @@\n-old\n+new\n+more\n",
    thread_commit: () => "abc1234",
    thread_push: () => ({ branch: "new-soundings", remote: true, pushed: true, ahead: 0, target: "main" }),
    thread_merge_request: () => null,
    ...over,
  });
}

const machine: Project = { id: "p-machine", name: "This machine", path: "/data/namespace", created_at: 1, namespace: "" };
const ready = [
  { path: "p-charts", project: "harbour-charts", dir: charts, ready: true },
  { path: "p-gone", project: "gone", dir: "/home/ada/code/gone", ready: false },
];

async function openThread(c: FakeCore): Promise<Store> {
  const store = await renderApp(c);
  await act(() => store.openThread("t1"));
  return store;
}

const countButton = () => screen.getByRole("button", { name: "Show what changed" }).querySelector(".drawn-text")?.getAttribute("data-text");

describe("a thread of this machine's namespace", () => {
  it("offers the added folder by its name, and the header counts its changes", async () => {
    const c = core(machine, ready);
    await openThread(c);
    const chooser = (await screen.findByRole("combobox", { name: "Repository for changes" }, wait)) as HTMLSelectElement;
    expect(within(chooser).getAllByRole("option").map((o) => o.textContent)).toEqual(["harbour-charts"]);
    expect(chooser.value).toBe(charts);
    await waitFor(() => expect(countButton()).toBe("+3 −1"), wait);
    expect(c.called("thread_changes").at(-1)?.args).toEqual({ id: "t1", base: null, repository: charts });
    screen.getByRole("button", { name: "More ways to commit" });
  });

  it("shows the chosen folder's diff in the panel, and commits and pushes there", async () => {
    const c = core(machine, ready);
    await openThread(c);
    await screen.findByRole("combobox", { name: "Repository for changes" }, wait);
    fireEvent.click(screen.getByRole("button", { name: "Show the code that changed" }));
    await screen.findByText("2 files", undefined, wait);
    await screen.findByText("more", undefined, wait);
    expect(c.called("thread_diff").at(-1)?.args).toEqual({ id: "t1", path: "README.md", base: null, repository: charts });

    fireEvent.change(screen.getByRole("textbox", { name: "Commit message" }), { target: { value: "Edit the readme" } });
    fireEvent.click(screen.getByRole("button", { name: "Commit, push & open MR" }));
    await waitFor(() => expect(c.called("thread_push")).toHaveLength(1), wait);
    expect(c.called("thread_commit")[0].args).toEqual({ id: "t1", message: "Edit the readme", repository: charts });
    expect(c.called("thread_push")[0].args).toEqual({ id: "t1", repository: charts });
  });

  it("a folder of this machine that is no longer there leaves nothing to choose", async () => {
    const c = core(machine, [{ ...ready[0], ready: false }]);
    await openThread(c);
    await waitFor(() => expect(c.called("thread_repositories")).toHaveLength(1), wait);
    fireEvent.click(screen.getByRole("button", { name: "Show the code that changed" }));
    await screen.findByText("No repository prepared yet", undefined, wait);
    expect(screen.queryByRole("combobox", { name: "Repository for changes" })).toBeNull();
  });
});

describe("the repositories a thread asks for", () => {
  it.each([
    ["this machine's namespace", machine, 1],
    ["a cloud namespace", { ...machine, name: "Acme", namespace: "acme" }, 1],
    ["a plain project", { id: "p-plain", name: "shop", path: "/shop", created_at: 1 }, 0],
  ])("%s", async (_, home, asked) => {
    const c = core(home as Project, ready);
    await openThread(c);
    await waitFor(() => expect(c.called("thread_changes").length).toBeGreaterThan(0), wait);
    expect(c.called("thread_repositories")).toHaveLength(asked);
  });
});

describe("a read of the changes that fails", () => {
  it("takes the commit button from the header, while the open panel keeps its last list and says why", async () => {
    let failing = false;
    const plain: Project = { id: "p-plain", name: "shop", path: "/shop", created_at: 1 };
    const c = core(plain, [], {
      thread_changes: () => {
        if (failing) throw "The folder cannot be read.";
        return { is_repo: true, branch: "fix", files };
      },
    });
    await openThread(c);
    await screen.findByRole("button", { name: "More ways to commit" }, wait);
    fireEvent.click(screen.getByRole("button", { name: "Show the code that changed" }));
    await screen.findByText("2 files", undefined, wait);

    failing = true;
    act(() => c.emit("thread-updated", thread({ project_id: plain.id, cwd: plain.path, status: "failed", title: "Edit the readme" })));
    expect((await screen.findByRole("alert", undefined, wait)).textContent).toBe("The folder cannot be read.");
    await waitFor(() => expect(screen.queryByRole("button", { name: "More ways to commit" })).toBeNull(), wait);
    screen.getByText("2 files");
  });
});

describe("the branch a thread started from, beside its box", () => {
  const plain: Project = { id: "p-plain", name: "shop", path: "/shop", created_at: 1 };
  it.each([
    ["a worktree that left main", "fix", "main", "from main", 1],
    ["a worktree whose target is its own branch", "fix", "fix", null, 1],
    ["a thread in the project's own folder", "", "main", null, 0],
  ])("%s", async (_, branch, target, shown, asked) => {
    const c = new FakeCore({
      projects_list: () => [plain],
      threads_list: () => [thread({ project_id: plain.id, cwd: plain.path, branch, status: "done" })],
      thread_items: () => [],
      thread_changes: () => ({ is_repo: true, branch: branch || "main", files: [] }),
      thread_publish_state: () => ({ branch: branch || "main", remote: true, pushed: false, ahead: 0, target }),
    });
    await openThread(c);
    await waitFor(() => expect(c.called("thread_changes").length).toBeGreaterThan(0), wait);
    await waitFor(() => expect(c.called("thread_publish_state")).toHaveLength(asked), wait);
    if (shown) expect((await screen.findByTitle(`The branch started from ${target}`, undefined, wait)).textContent).toBe(shown);
    else expect(screen.queryByTitle(/^The branch started from/)).toBeNull();
  });
});
