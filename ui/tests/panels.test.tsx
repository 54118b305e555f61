import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { ChangesPanel } from "../src/screens/thread/changes/ChangesPanel";
import { TerminalPanel } from "../src/screens/thread/TerminalPanel";
import { StoreContext } from "../src/store/react";
import { FakeCore, type Handler, makeStore } from "./fake";

afterEach(cleanup);

const file = (path: string, status = "modified", added = 1, removed = 0) => ({ path, status, added, removed });
const wait = { timeout: 2000 };

function showChanges(handlers: Record<string, Handler>, props: Partial<Parameters<typeof ChangesPanel>[0]> = {}) {
  const core = new FakeCore({
    thread_publish_state: () => ({ branch: "fix", remote: "", pushed: false, ahead: 0, target: "" }),
    thread_diff: () => "",
    ...handlers,
  });
  const store = makeStore(core);
  const view = render(
    <StoreContext.Provider value={store}>
      <ChangesPanel id="t1" repository={null} namespace={false} running={false} title="Fix it" activity="0:done" {...props} />
    </StoreContext.Provider>,
  );
  return { core, store, view };
}

describe("changes panel", () => {
  it("a file marked viewed and then changed again is no longer viewed", async () => {
    let files = [file("a.ts", "modified", 2, 1), file("b.ts")];
    const { store, view } = showChanges({ thread_changes: () => ({ is_repo: true, branch: "fix", files }) });
    const box = () => screen.getByRole("checkbox", { name: "Viewed: a.ts" }) as HTMLInputElement;
    await waitFor(() => box(), wait);
    fireEvent.click(box());
    expect(store.get().viewed.t1).toEqual({ "a.ts": "modified:+2-1" });
    expect(box().checked).toBe(true);
    // Marking the chosen file moves the diff to the next one not viewed.
    await waitFor(() => screen.getByText("Nothing to show for this file (it may be binary or empty)."), wait);
    expect(screen.getByRole("button", { name: "M b.ts" }).getAttribute("aria-current")).toBe("true");

    files = [file("a.ts", "modified", 3, 1), file("b.ts")];
    await act(async () => window.dispatchEvent(new Event("focus")));
    await waitFor(() => expect(box().checked).toBe(false), wait);
    view.unmount();
  });

  it("a filter that matches nothing says so, and rows show their status words", async () => {
    showChanges({ thread_changes: () => ({ is_repo: true, branch: "fix", files: [file("src/new.ts", "untracked", 4), file("gone.ts", "deleted", 0, 7)] }) });
    await waitFor(() => screen.getByText("2 files"), wait);
    expect(screen.getByTitle("New file: src/new.ts").textContent).toContain("new");
    expect(screen.getByTitle("Deleted: gone.ts").textContent).toContain("−7");
    fireEvent.change(screen.getByRole("textbox", { name: "Filter files" }), { target: { value: "zzz" } });
    screen.getByText("No file matches “zzz”.");
  });

  it.each([
    [false, null, "Not a git repository", "This folder is not under Git, so no Git changes are available."],
    [true, null, "No repository prepared yet", "The conversation covers the whole namespace. Repositories appear here when they are needed."],
  ])("a folder outside Git (namespace %s) explains itself", async (namespace, repository, line, body) => {
    showChanges({ thread_changes: () => ({ is_repo: false, branch: "", files: [] }) }, { namespace, repository });
    await waitFor(() => screen.getByText(line), wait);
    screen.getByText(body);
  });

  it("a failing read keeps the last list and shows the failure", async () => {
    let fail = false;
    showChanges({
      thread_changes: () => {
        if (fail) throw "The folder could not be read.";
        return { is_repo: true, branch: "fix", files: [file("a.ts")] };
      },
    });
    await waitFor(() => screen.getByText("1 file"), wait);
    fail = true;
    await act(async () => window.dispatchEvent(new Event("focus")));
    await waitFor(() => screen.getByText("The folder could not be read."), wait);
    screen.getByRole("checkbox", { name: "Viewed: a.ts" });
  });

  it("a refused push shows the refusal and opens nothing", async () => {
    const { core } = showChanges({
      thread_changes: () => ({ is_repo: true, branch: "main", files: [file("a.ts")] }),
      thread_commit: () => "abc1234",
      thread_push: () => ({ branch: "main", remote: "origin", refused: "Pelko does not push main.", merge_request_url: "https://x" }),
      open_url: () => null,
    });
    await waitFor(() => screen.getByRole("button", { name: "Commit, push & open MR" }), wait);
    fireEvent.click(screen.getByRole("button", { name: "Commit, push & open MR" }));
    await waitFor(() => screen.getByText("Pelko does not push main."), wait);
    expect(core.called("open_url")).toEqual([]);
  });

  it.each([
    [3, "fix → main · 3 commits not on the remote yet"],
    [1, "fix → main · 1 commit not on the remote yet"],
  ])("a push bar with %i commits ahead offers Push", async (ahead, text) => {
    showChanges({
      thread_changes: () => ({ is_repo: true, branch: "fix", files: [] }),
      thread_publish_state: () => ({ branch: "fix", remote: "origin", pushed: true, ahead, target: "main" }),
      thread_merge_request: () => null,
    });
    await waitFor(() => screen.getByText(text), wait);
    expect(screen.getByRole("button", { name: "Push" }).getAttribute("title")).toBe("Push fix to origin");
  });
});

describe("terminal panel", () => {
  it("keeps each thread's runs across closing and reopening", async () => {
    const core = new FakeCore({ terminal_run: () => ({ output: "", code: 0, timed_out: false }) });
    const store = makeStore(core);
    const open = (id: string) =>
      render(
        <StoreContext.Provider value={store}>
          <TerminalPanel id={id} folder="/shop" />
        </StoreContext.Provider>,
      );
    const first = open("keep-a");
    fireEvent.change(screen.getByRole("textbox", { name: "Command to run in the thread's folder" }), { target: { value: "git status" } });
    fireEvent.click(screen.getByRole("button", { name: "Run" }));
    await waitFor(() => expect(screen.queryByText("Running…")).toBeNull(), wait);
    expect(screen.queryByText(/^Exit/)).toBeNull();
    first.unmount();

    const other = open("keep-b");
    screen.getByText("Run a command in this thread's folder: tests, git, a build. Its output shows here.");
    other.unmount();
    open("keep-a");
    screen.getByText("$ git status");
  });
});
