import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { Profiler } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { App } from "../src/App";
import { MessageBox } from "../src/components/MessageBox";
import { questionAnswer, readQuestions } from "../src/screens/thread/timeline/QuestionCard";
import { isReady } from "../src/components/home/useHome";
import { StoreContext } from "../src/store/react";
import type { Store } from "../src/store/store";
import { FakeCore, flush, item, makeStore, thread } from "./fake";
import { installResizeObserver, settle, settleStart } from "./render";

beforeEach(() => {
  globalThis.ResizeObserver ??= class {
    observe() {}
    disconnect() {}
    unobserve() {}
  } as unknown as typeof ResizeObserver;
});
afterEach(() => {
  cleanup();
  localStorage.clear();
});

async function renderApp(core: FakeCore) {
  const store = makeStore(core);
  render(
    <StoreContext.Provider value={store}>
      <App />
    </StoreContext.Provider>,
  );
  await act(async () => {
    await store.init();
    await flush();
    await flush();
  });
  return store;
}

function box() {
  return screen.getByRole("textbox", { name: "Message to the agent" }) as HTMLTextAreaElement;
}

describe("message box", () => {
  function renderBox(props: Partial<Parameters<typeof MessageBox>[0]> = {}) {
    const core = new FakeCore();
    const store = makeStore(core);
    const handlers = { onSend: vi.fn(), onStop: vi.fn(), onQueue: vi.fn(), onChange: vi.fn() };
    render(
      <StoreContext.Provider value={store}>
        <MessageBox text="" placeholder="Write" {...handlers} {...props} />
      </StoreContext.Provider>,
    );
    return { core, handlers };
  }

  it("Enter on a blank box does nothing", () => {
    const { handlers } = renderBox({ text: "   " });
    fireEvent.keyDown(box(), { key: "Enter" });
    expect(handlers.onSend).not.toHaveBeenCalled();
    expect(handlers.onQueue).not.toHaveBeenCalled();
  });

  it("Enter sends when idle, queues while a turn runs; Shift Enter is a new line", () => {
    const idle = renderBox({ text: "hello" });
    fireEvent.keyDown(box(), { key: "Enter", shiftKey: true });
    expect(idle.handlers.onSend).not.toHaveBeenCalled();
    fireEvent.keyDown(box(), { key: "Enter" });
    expect(idle.handlers.onSend).toHaveBeenCalledTimes(1);
    cleanup();
    const busy = renderBox({ text: "later", running: true });
    fireEvent.keyDown(box(), { key: "Enter" });
    expect(busy.handlers.onQueue).toHaveBeenCalledTimes(1);
    expect(busy.handlers.onSend).not.toHaveBeenCalled();
    expect(screen.getByText("Esc to stop")).toBeTruthy();
    fireEvent.keyDown(box(), { key: "Escape" });
    expect(busy.handlers.onStop).toHaveBeenCalledTimes(1);
  });

  it("two files dropped on the box are named after an @, with a trailing blank", async () => {
    const { core, handlers } = renderBox({ text: "look at" });
    await act(flush);
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockReturnValue({
      left: 0,
      top: 0,
      right: 500,
      bottom: 200,
      width: 500,
      height: 200,
      x: 0,
      y: 0,
      toJSON() {},
    });
    act(() => core.emit("shell-drag-drop", { type: "drop", paths: ["/a.ts", "/b c.ts"], position: { x: 10, y: 10 } }));
    expect(handlers.onChange).toHaveBeenLastCalledWith("look at @/a.ts @/b c.ts ");
    act(() => core.emit("shell-drag-drop", { type: "drop", paths: ["/x"], position: { x: 9000, y: 10 } }));
    expect(handlers.onChange).toHaveBeenCalledTimes(1);
    vi.restoreAllMocks();
  });

  it("a recording that transcribes to nothing leaves the box as it was", async () => {
    const core = new FakeCore({
      voice_status: () => ({ can_record: true, fetching: false, model_ready: true, recording: false }),
      voice_start: () => null,
      voice_stop: () => "  ",
    });
    const store = makeStore(core);
    const onChange = vi.fn();
    render(
      <StoreContext.Provider value={store}>
        <MessageBox text="keep" placeholder="Write" onChange={onChange} onSend={() => {}} />
      </StoreContext.Provider>,
    );
    await act(flush);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Speak a message" })));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Stop recording" })));
    await act(flush);
    expect(screen.getByText("No words were heard.")).toBeTruthy();
    expect(onChange).not.toHaveBeenCalled();
  });
});

describe("typing in the message box", () => {
  // Each key press into a box that already holds text must render nothing: the screens around the
  // box (a thread's timeline, the home screen's choosers) stay as they were.
  const screens: [string, (store: Store) => Promise<unknown> | void][] = [
    ["the home screen", () => {}],
    ["a thread", (store) => act(() => store.openThread("t1"))],
  ];
  it.each(screens)("on %s renders only when the box turns empty or not", async (_, open) => {
    installResizeObserver();
    const core = new FakeCore({
      threads_list: () => [thread({ status: "done" })],
      projects_list: () => [{ id: "p1", name: "shop", path: "/shop", created_at: 1 }],
      thread_items: () => [item("user", { text: "go" }, { id: 1 }), item("assistant", { text: "**done**" }, { id: 2 })],
    });
    const store = makeStore(core);
    let commits = 0;
    render(
      <Profiler id="app" onRender={() => commits++}>
        <StoreContext.Provider value={store}>
          <App />
        </StoreContext.Provider>
      </Profiler>,
    );
    await settleStart(store);
    await open(store);
    await settle();
    const send = () => screen.getByRole("button", { name: "Send" }) as HTMLButtonElement;
    expect(send().disabled).toBe(true);
    fireEvent.change(box(), { target: { value: "F" } });
    expect(send().disabled).toBe(false);
    const before = commits;
    for (const text of ["Fi", "Fix", "Fix it", "Fix"]) fireEvent.change(box(), { target: { value: text } });
    expect(commits).toBe(before);
    fireEvent.change(box(), { target: { value: "  " } });
    expect(send().disabled).toBe(true);
    expect(box().value).toBe("  ");
  });
});

describe("thread screen", () => {
  const running = () =>
    new FakeCore({
      threads_list: () => [thread({ status: "running", updated_at: 10 })],
      projects_list: () => [{ id: "p1", name: "shop", path: "/shop", created_at: 1 }],
      thread_items: () => [item("user", { text: "go" }, { id: 1 })],
      thread_configure: (args) => thread({ status: "running", access: String(args.access), updated_at: 11 }),
      thread_stop: () => null,
    });

  it("editing a queued message puts it before what is typed, a blank line between", async () => {
    const core = running();
    const store = await renderApp(core);
    await act(() => store.openThread("t1"));
    fireEvent.change(box(), { target: { value: "a" } });
    fireEvent.keyDown(box(), { key: "Enter" });
    expect(store.get().queued.t1).toBe("a");
    expect(box().value).toBe("");
    fireEvent.change(box(), { target: { value: "b" } });
    fireEvent.click(screen.getByRole("button", { name: "Edit the queued message" }));
    expect(box().value).toBe("a\n\nb");
    expect(store.get().queued.t1).toBeUndefined();
  });

  it("changing the access sends no effort; Archive and Delete are disabled while it runs", async () => {
    const core = running();
    const store = await renderApp(core);
    await act(() => store.openThread("t1"));
    await act(async () => fireEvent.change(screen.getByRole("combobox", { name: "What the agent may do" }), { target: { value: "full" } }));
    expect(core.called("thread_configure")[0].args).toEqual({ id: "t1", model: "", access: "full" });
    fireEvent.pointerDown(screen.getByRole("button", { name: "More for this thread" }));
    fireEvent.click(screen.getByRole("button", { name: "More for this thread" }));
    await act(flush);
    expect((screen.getByRole("menuitem", { name: "Archive this thread" }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole("menuitem", { name: "Delete…" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("a permission request for a compound command offers always-allow for this command", async () => {
    const core = new FakeCore({
      threads_list: () => [thread({ status: "running" })],
      thread_items: () => [
        item("approval", { tool: "Bash", input: { command: "rm -rf build && make" }, status: "pending", request_id: "r1" }, { id: 5 }),
      ],
      approval_answer: () => Promise.reject("The agent is no longer waiting for this answer."),
    });
    const store = await renderApp(core);
    await act(() => store.openThread("t1"));
    const always = screen.getByRole("button", { name: "Always allow this command here" });
    expect(always.getAttribute("title")).toBe("Do not ask again for this command in this thread");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Allow once" })));
    await act(flush);
    expect(store.get().error).toBe("The agent is no longer waiting for this answer.");
    expect((screen.getByRole("button", { name: "Allow once" }) as HTMLButtonElement).disabled).toBe(false);
  });
});

describe("sidebar", () => {
  it.each([
    ["no thread", [], false],
    ["a thread", [thread({ id: "a", status: "done" })], true],
  ])("with %s on show, a minute idle redraws the page only for the threads' ages", async (_, threads, redraws) => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    try {
      const core = new FakeCore({
        projects_list: () => [{ id: "p1", name: "shop", path: "/shop", created_at: 1 }],
        threads_list: () => threads,
      });
      const store = makeStore(core);
      let count = 0;
      render(
        <Profiler id="app" onRender={() => count++}>
          <StoreContext.Provider value={store}>
            <App />
          </StoreContext.Provider>
        </Profiler>,
      );
      await settleStart(store);
      const before = count;
      await act(async () => vi.advanceTimersByTime(60_000));
      expect(count > before).toBe(redraws);
    } finally {
      vi.useRealTimers();
    }
  });

  it("a project whose threads are all archived says so and offers them", async () => {
    const core = new FakeCore({
      projects_list: () => [{ id: "p1", name: "shop", path: "/shop", created_at: 1 }],
      threads_list: () => [thread({ id: "a" }), thread({ id: "b" })],
      threads_archived: () => ["a", "b"],
    });
    await renderApp(core);
    expect(screen.getByText("No thread in progress.")).toBeTruthy();
    fireEvent.click(screen.getByText("Show 2 archived"));
    expect(screen.getByText("Hide 2 archived")).toBeTruthy();
  });

  it("in workspace mode Needs you shows two rows and the rest behind +n more", async () => {
    const core = new FakeCore({
      threads_list: () => [thread({ id: "w1" }), thread({ id: "w2" })],
      approvals_waiting: () => ["w1", "w2"],
      thread_items: ({ id }) => [item("approval", { tool: "Bash", status: "pending" }, { thread_id: String(id) })],
      pelko_status: () => ({ connected: true, host: "https://pelko.test", me: {} }),
      asks_for_me: () => [1, 2, 3].map((n) => ({ id: `k${n}`, status: "open", role: "Reviewer", from: { name: "Bo" } })),
      projects_pelko: () => [],
      notify_muted: () => null,
      workspaces_overview: () => ({
        signed_in: true,
        host: "https://pelko.test",
        workspaces: [{ slug: "acme", name: "Acme", role: "owner", state: "signed_in" }],
        assignments: [],
        spend: [],
      }),
    });
    await renderApp(core);
    await act(flush);
    expect(screen.getAllByText("Reviewer · Bo")).toHaveLength(2);
    fireEvent.click(screen.getByText("+3 more"));
    expect(screen.getAllByText("Reviewer · Bo")).toHaveLength(3);
  });
});

describe("home", () => {
  it("a stored provider that is not installed gives way to the installed one and is stored", async () => {
    localStorage.setItem("pelko-desktop.prefs", JSON.stringify({ provider: "claude", model: "opus", effort: "high" }));
    const core = new FakeCore({
      projects_list: () => [{ id: "p1", name: "shop", path: "/shop", created_at: 1 }],
      providers_list: () => [
        { id: "claude", name: "Claude Code", installed: false },
        { id: "codex", name: "Codex", installed: true },
      ],
    });
    await renderApp(core);
    const stored = JSON.parse(localStorage.getItem("pelko-desktop.prefs")!);
    expect(stored).toMatchObject({ provider: "codex", model: "", effort: "" });
  });

  it("choosing no persona asks what the agent should do and starts without one", async () => {
    const core = new FakeCore({
      projects_list: () => [{ id: "p1", name: "shop", path: "/shop", created_at: 1 }],
      personas_list: () => [
        {
          id: "pa",
          name: "Rita",
          role: "",
          provider: "claude",
          model: "",
          effort: "",
          access: "edit",
          suggestions: [],
          is_default: true,
        },
      ],
      thread_start: () => thread({ id: "n1", status: "running" }),
      thread_items: () => [],
    });
    const store: Store = await renderApp(core);
    expect(screen.getByRole("heading", { name: /What should Rita do\?/ })).toBeTruthy();
    fireEvent.change(screen.getByRole("combobox", { name: "Agent persona" }), { target: { value: "" } });
    expect(screen.getByRole("heading", { name: "What should the agent do?" })).toBeTruthy();
    fireEvent.change(box(), { target: { value: "Go" } });
    await act(async () => fireEvent.keyDown(box(), { key: "Enter" }));
    expect(core.called("thread_start")[0].args.new).toMatchObject({ persona_id: null, text: "Go" });
    expect(store.get().view).toEqual({ kind: "thread", id: "n1" });
  });

  it("work items are ready only when what they wait for is done", () => {
    const done = { id: "w0", state: "done" };
    expect(isReady({ id: "w1", state: "todo", mode: "agent", waitsFor: "w0" }, [done])).toBe(true);
    expect(isReady({ id: "w1", state: "todo", mode: "agent", waitsFor: ["nope"] }, [done])).toBe(false);
    expect(isReady({ id: "w1", state: "doing", mode: "agent" }, [])).toBe(false);
    expect(isReady({ id: "w1", state: "ready", mode: "person" }, [])).toBe(false);
  });
});

describe("questions", () => {
  it("a multiple-choice answer joins the chosen options and the own words", () => {
    expect(questionAnswer(["A", "B"], " also X ")).toBe("A, B, also X");
    expect(questionAnswer([], "")).toBe("");
  });

  it("skips malformed questions and options", () => {
    const qs = readQuestions({
      questions: [{ question: "Which?", multiSelect: true, options: [{ label: "A" }, { nope: 1 }] }, { header: "x" }, "bad"],
    });
    expect(qs).toEqual([{ question: "Which?", header: "", multiSelect: true, options: [{ label: "A", description: "" }] }]);
  });
});
