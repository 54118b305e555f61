import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { NOT_BUILT } from "../src/store/store";
import { deferred, FakeCore, flush, item, makeStore, thread } from "./fake";

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
});
afterEach(() => {
  vi.useRealTimers();
});

describe("start-up", () => {
  it("subscribes, loads the six lists in parallel and becomes ready in one change", async () => {
    const loads = deferred<unknown[]>();
    const core = new FakeCore({
      update_status: () => ({ phase: "idle" }),
      threads_list: () => loads.promise,
      approvals_waiting: () => ["t2"],
      threads_archived: () => ["t1"],
      thread_items: () => [item("approval", { status: "pending", tool: "Bash" }, { thread_id: "t2" })],
    });
    const store = makeStore(core);
    const changes: boolean[] = [];
    store.subscribe(() => changes.push(store.get().ready));
    const done = store.init();
    await flush();
    // The six loads are all asked before any answers.
    const order = core.calls.map((c) => c.cmd);
    expect(order.slice(0, 2)).toEqual(["update_status", "projects_list"]);
    expect(order).toEqual(
      expect.arrayContaining(["threads_list", "providers_list", "approvals_waiting", "personas_list", "threads_archived"]),
    );
    expect(store.get().ready).toBe(false);
    loads.resolve([thread({ id: "t1", updated_at: 5 }), thread({ id: "t2", updated_at: 9 })]);
    await done;
    await flush();
    const s = store.get();
    expect(s.ready).toBe(true);
    expect(s.threads.map((t) => t.id)).toEqual(["t2", "t1"]);
    expect(s.waiting).toEqual({ t2: true });
    expect(s.archived).toEqual({ t1: true });
    expect(s.appUpdate).toEqual({ phase: "idle" });
    expect(s.peek.t2).toHaveLength(1);
    // ready turned true together with the lists
    expect(changes.filter((r) => r).length).toBeGreaterThan(0);
    // a second init does nothing
    const count = core.calls.length;
    await store.init();
    expect(core.calls.length).toBe(count);
  });

  it("events subscribed at start-up reach the store before the lists arrive", async () => {
    const core = new FakeCore();
    const store = makeStore(core);
    await store.init();
    core.emit("thread-delta", { thread_id: "t1", text: "Hel" });
    core.emit("thread-delta", { thread_id: "t1", text: "lo" });
    expect(store.get().live.t1).toBe("Hello");
    core.emit("thread-waiting", { thread_id: "t1", waiting: true });
    expect(store.get().waiting.t1).toBe(true);
    core.emit("thread-waiting", { thread_id: "t1", waiting: false });
    expect(store.get().waiting.t1).toBeUndefined();
    core.emit("update-status", { phase: "ready", version: "0.3.0" });
    expect(store.get().appUpdate?.version).toBe("0.3.0");
  });

  it.each([
    ["no project", [], { kind: "addRepo", path: null, workspace: null }],
    ["a project", [{ id: "p1", name: "shop", path: "/shop", created_at: 1 }], { kind: "home" }],
  ])("with %s, becomes ready on its first screen once that screen's code is in", async (_, projects, first) => {
    const code = deferred<unknown>();
    const asked: unknown[] = [];
    const store = makeStore(new FakeCore({ projects_list: () => projects }));
    store.startScreenCode = (view) => {
      asked.push(view);
      return code.promise;
    };
    // Every change the page hears: the start never shows a screen it leaves at once.
    const seen: [boolean, string][] = [];
    store.subscribe(() => seen.push([store.get().ready, store.get().view.kind]));
    const done = store.init();
    for (let i = 0; i < 5; i++) await flush();
    expect(asked).toEqual([first]);
    expect(store.get().ready).toBe(false);
    code.resolve(null);
    await done;
    expect(store.get().ready).toBe(true);
    expect(store.get().view).toEqual(first);
    expect(seen.filter(([ready]) => ready).map(([, kind]) => kind)[0]).toBe(first.kind);
    expect(store.init()).toBe(done);
  });

  it("a screen whose code fails to load still starts, and a view chosen meanwhile is kept", async () => {
    const code = deferred<unknown>();
    const store = makeStore(new FakeCore({ projects_list: () => [] }));
    store.startScreenCode = () => code.promise;
    const done = store.init();
    for (let i = 0; i < 5; i++) await flush();
    store.goSchedules();
    code.reject(new Error("chunk failed"));
    await done;
    expect(store.get().ready).toBe(true);
    expect(store.get().error).toBeNull();
    expect(store.get().view).toEqual({ kind: "schedules" });
  });

  it("a failed load leaves the page not ready and shows the failure", async () => {
    const core = new FakeCore({ projects_list: () => Promise.reject("database is locked") });
    const store = makeStore(core);
    await store.init();
    expect(store.get().ready).toBe(false);
    expect(store.get().error).toBe("database is locked");
  });

  it("a list whose part is not built yet starts empty, and the sentence is shown", async () => {
    const core = new FakeCore();
    delete core.handlers.personas_list;
    const store = makeStore(core);
    await store.init();
    expect(store.get().ready).toBe(true);
    expect(store.get().personas).toEqual([]);
    expect(store.get().error).toBe(NOT_BUILT);
  });

  it("background refreshes that fail are ignored", async () => {
    const core = new FakeCore({ pelko_status: () => Promise.reject("offline") });
    const store = makeStore(core);
    await store.init();
    await flush();
    expect(store.get().error).toBeNull();
    expect(store.get().pelko).toBeNull();
  });
});

describe("items", () => {
  it("an item that arrives while the items are being read stays after the read", async () => {
    const read = deferred<unknown>();
    const core = new FakeCore({ thread_items: () => read.promise });
    const store = makeStore(core);
    await store.init();
    const open = store.openThread("t1");
    const old = item("user", { text: "hi" }, { id: 10 });
    const stale = item("tool", { name: "Bash", status: "running" }, { id: 11 });
    const fresh = item("tool", { name: "Bash", status: "done" }, { id: 11 });
    const arrived = item("assistant", { text: "Done." }, { id: 12 });
    core.emit("thread-item", fresh);
    core.emit("thread-item", arrived);
    read.resolve([old, stale]);
    await open;
    const list = store.get().items.t1;
    expect(list.map((i) => i.id)).toEqual([10, 11, 12]);
    expect(list[1]).toBe(fresh);
    expect(store.get().loaded.t1).toBe(true);
  });

  it("an event item with a known id replaces it in place", async () => {
    const core = new FakeCore();
    const store = makeStore(core);
    await store.init();
    const a = item("tool", { name: "Read", status: "running" }, { id: 1 });
    const b = item("user", { text: "x" }, { id: 2 });
    core.emit("thread-item", a);
    core.emit("thread-item", b);
    core.emit("thread-item", { ...a, data: { name: "Read", status: "done" } });
    expect(store.get().items.t1.map((i) => i.id)).toEqual([1, 2]);
    expect((store.get().items.t1[0].data as { status: string }).status).toBe("done");
  });

  it("a top-level assistant item clears the live text, a sub-agent's does not", async () => {
    const core = new FakeCore();
    const store = makeStore(core);
    await store.init();
    core.emit("thread-delta", { thread_id: "t1", text: "abc" });
    core.emit("thread-item", item("assistant", { text: "x", parent: "toolu_1" }));
    expect(store.get().live.t1).toBe("abc");
    core.emit("thread-item", item("assistant", { text: "abc" }));
    expect(store.get().live.t1).toBeUndefined();
  });
});

describe("queued messages", () => {
  async function running(status = "running") {
    const core = new FakeCore({
      threads_list: () => [thread({ status, updated_at: 10 })],
      thread_send: () => thread({ status: "running", updated_at: 30 }),
      thread_stop: () => null,
    });
    const store = makeStore(core);
    await store.init();
    return { core, store };
  }

  it("is sent when the turn is done", async () => {
    const { core, store } = await running();
    store.queue("t1", "  first  ");
    store.queue("t1", "second");
    expect(store.get().queued.t1).toBe("first\n\nsecond");
    core.emit("thread-updated", thread({ status: "done", updated_at: 20 }));
    await flush();
    expect(core.called("thread_send")).toEqual([{ cmd: "thread_send", args: { id: "t1", text: "first\n\nsecond" } }]);
    expect(store.get().queued.t1).toBeUndefined();
    expect(store.get().returned.t1).toBeUndefined();
  });

  it.each(["failed", "stopped"])("is handed back unsent when the turn ended %s", async (status) => {
    const { core, store } = await running();
    store.queue("t1", "later");
    core.emit("thread-updated", thread({ status, updated_at: 20 }));
    await flush();
    expect(core.called("thread_send")).toEqual([]);
    expect(store.get().returned.t1).toBe("later");
    expect(store.get().queued.t1).toBeUndefined();
  });

  it("stays queued while the thread still runs", async () => {
    const { core, store } = await running();
    store.queue("t1", "later");
    core.emit("thread-updated", thread({ status: "running", updated_at: 20 }));
    await flush();
    expect(store.get().queued.t1).toBe("later");
  });

  it("steering with an empty box stops the thread and sends the queued message once stopped", async () => {
    const { core, store } = await running();
    store.queue("t1", "now please");
    await store.steer("t1", "   ");
    expect(core.called("thread_stop")).toHaveLength(1);
    expect(store.get().steering.t1).toBe(true);
    core.emit("thread-updated", thread({ status: "stopped", updated_at: 20 }));
    await flush();
    expect(core.called("thread_send").map((c) => c.args.text)).toEqual(["now please"]);
    expect(store.get().steering.t1).toBeUndefined();
  });

  it("comes back to the box when sending after the turn fails", async () => {
    const { core, store } = await running();
    core.handlers.thread_send = () => Promise.reject("Write a message first.");
    store.queue("t1", "keep me");
    core.emit("thread-updated", thread({ status: "done", updated_at: 20 }));
    await flush();
    await flush();
    expect(store.get().returned.t1).toBe("keep me");
    expect(store.get().error).toBe("Write a message first.");
  });

  it("unqueue hands the message back and clears steering", async () => {
    const { store } = await running();
    store.queue("t1", "a");
    store.unqueue("t1");
    expect(store.get().returned.t1).toBe("a");
    expect(store.get().queued.t1).toBeUndefined();
    store.takeReturned("t1");
    expect(store.get().returned.t1).toBeUndefined();
  });
});

describe("thread records", () => {
  it("a send answer older than the store's record does not replace it", async () => {
    const core = new FakeCore({
      threads_list: () => [thread({ status: "idle", updated_at: 100 })],
      thread_send: () => thread({ status: "running", title: "old", updated_at: 50 }),
    });
    const store = makeStore(core);
    await store.init();
    core.emit("thread-updated", thread({ status: "running", title: "new", updated_at: 200 }));
    expect(await store.send("t1", "go")).toBe(true);
    expect(store.get().threads[0].title).toBe("new");
  });

  it("a newer send answer replaces the record and un-archives the thread", async () => {
    const core = new FakeCore({
      threads_list: () => [thread({ updated_at: 100 })],
      threads_archived: () => ["t1"],
      thread_send: () => thread({ status: "running", updated_at: 150 }),
    });
    const store = makeStore(core);
    await store.init();
    await store.send("t1", "go");
    expect(store.get().threads[0].status).toBe("running");
    expect(store.get().archived.t1).toBeUndefined();
  });

  it("thread-updated always replaces and re-sorts, newest first", async () => {
    const core = new FakeCore({
      threads_list: () => [thread({ id: "a", updated_at: 30 }), thread({ id: "b", updated_at: 20 })],
    });
    const store = makeStore(core);
    await store.init();
    core.emit("thread-updated", thread({ id: "b", updated_at: 40 }));
    expect(store.get().threads.map((t) => t.id)).toEqual(["b", "a"]);
    core.emit("thread-updated", thread({ id: "b", updated_at: 5, title: "older but from the core" }));
    expect(store.get().threads.map((t) => t.id)).toEqual(["a", "b"]);
    expect(store.get().threads[1].title).toBe("older but from the core");
  });

  it("opening an unread thread marks it read once, in the store and in the core", async () => {
    const core = new FakeCore({
      threads_list: () => [thread({ unread: true })],
      thread_items: () => [],
      thread_read: () => null,
    });
    const store = makeStore(core);
    await store.init();
    await store.openThread("t1");
    await store.openThread("t1");
    expect(core.called("thread_read")).toHaveLength(1);
    expect(store.get().threads[0].unread).toBe(false);
    // an unread update for the thread on screen is taken as read at once
    core.emit("thread-updated", thread({ unread: true, status: "done", updated_at: 2000 }));
    expect(store.get().threads[0].unread).toBe(false);
    expect(core.called("thread_read")).toHaveLength(2);
  });

  it("a failing guarded command shows its sentence and leaves the store as it was", async () => {
    const core = new FakeCore({
      threads_list: () => [thread({ title: "Keep" })],
      thread_rename: () => Promise.reject(NOT_BUILT),
    });
    const store = makeStore(core);
    await store.init();
    await store.rename("t1", "New");
    expect(store.get().threads[0].title).toBe("Keep");
    expect(store.get().error).toBe(NOT_BUILT);
  });

  it("a start sends the new thread's record and opens it", async () => {
    const core = new FakeCore({
      thread_start: () => thread({ id: "n1", status: "running", updated_at: 99 }),
      thread_items: () => [],
    });
    const store = makeStore(core);
    await store.init();
    store.set({ wsPrefs: { ...store.get().wsPrefs, focus: "acme" } });
    const id = await store.start({
      provider: "claude",
      model: "",
      effort: "",
      access: "edit",
      text: "Do it",
      origin: null,
      personaId: null,
    });
    expect(id).toBe("n1");
    expect(core.called("thread_start")[0].args).toEqual({
      new: {
        project_id: "",
        workspace: "acme",
        provider: "claude",
        model: "",
        effort: "",
        access: "edit",
        worktree: false,
        origin: null,
        text: "Do it",
        persona_id: null,
      },
    });
    expect(store.get().view).toEqual({ kind: "thread", id: "n1" });
    expect(store.get().threads[0].id).toBe("n1");
  });

  it("deleting the thread on screen goes home", async () => {
    const core = new FakeCore({ threads_list: () => [thread()], thread_items: () => [], thread_delete: () => null });
    const store = makeStore(core);
    await store.init();
    await store.openThread("t1");
    await store.deleteThread("t1", false);
    expect(store.get().view).toEqual({ kind: "home" });
    expect(store.get().threads).toEqual([]);
    expect(core.called("thread_delete")[0].args).toEqual({ id: "t1", removeWorktree: false });
  });
});

describe("workspaces", () => {
  const overview = (workspaces: { slug: string; state: string }[]) => ({
    signed_in: true,
    host: "https://pelko.test",
    workspaces: workspaces.map((w) => ({ ...w, name: w.slug, role: "owner" })),
    assignments: [{ project_id: "p2", workspace: "acme", project: "web" }],
    spend: [],
  });

  it("mutes every project with a workspace when the focus is this machine", async () => {
    const core = new FakeCore({
      projects_list: () => [
        { id: "p1", name: "local", path: "/a", created_at: 1 },
        { id: "p2", name: "web", path: "/b", created_at: 1 },
      ],
      workspaces_overview: () =>
        overview([
          { slug: "acme", state: "signed_in" },
          { slug: "beta", state: "signed_in" },
        ]),
      notify_muted: () => null,
    });
    const store = makeStore(core);
    await store.init();
    await store.refreshWorkspaces();
    store.setWsPrefs({ focus: "machine" });
    expect(core.called("notify_muted").at(-1)?.args).toEqual({ projects: ["p2"] });
    store.setWsPrefs({ notifyOthers: true });
    expect(core.called("notify_muted").at(-1)?.args).toEqual({ projects: [] });
  });

  it.each([
    [[{ slug: "acme", state: "signed_in" }], null],
    [
      [
        { slug: "beta", state: "signed_out" },
        { slug: "acme", state: "signed_in" },
      ],
      "acme",
    ],
  ])("a stored focus the overview no longer lists falls back, in memory only", async (workspaces, expected) => {
    localStorage.setItem("pelko-desktop.workspaces", JSON.stringify({ focus: "gone" }));
    const core = new FakeCore({ workspaces_overview: () => overview(workspaces), notify_muted: () => null });
    const store = makeStore(core);
    expect(store.get().wsPrefs.focus).toBe("gone");
    await store.refreshWorkspaces();
    expect(store.get().wsPrefs.focus).toBe(expected);
    expect(JSON.parse(localStorage.getItem("pelko-desktop.workspaces")!).focus).toBe("gone");
    localStorage.clear();
  });
});

describe("the panels beside a thread", () => {
  type Panels = { showChanges: boolean; showPreview: boolean; showTerminal: boolean; openTask: string | null };
  const allOpen: Panels = { showChanges: true, showPreview: true, showTerminal: true, openTask: "tu1" };
  const allShut: Panels = { showChanges: false, showPreview: false, showTerminal: false, openTask: null };
  const panels = (s: Panels): Panels => ({
    showChanges: s.showChanges,
    showPreview: s.showPreview,
    showTerminal: s.showTerminal,
    openTask: s.openTask,
  });
  type Store = ReturnType<typeof makeStore>;
  // Each opens its panel and closes the others; toggling an open one closes it too.
  const cases: [string, Panels, (store: Store) => void, Panels][] = [
    ["the changes open", allShut, (s) => s.toggleChanges(), { ...allShut, showChanges: true }],
    ["the changes close", allOpen, (s) => s.toggleChanges(), allShut],
    ["the preview opens", allOpen, (s) => s.togglePreview(), allShut],
    ["the preview opens from shut", allShut, (s) => s.togglePreview(), { ...allShut, showPreview: true }],
    ["the terminal opens", { ...allShut, openTask: "tu1" }, (s) => s.toggleTerminal(), { ...allShut, showTerminal: true }],
    ["a task opens", allOpen, (s) => s.openTaskPanel("tu2"), { ...allShut, openTask: "tu2" }],
    ["the agent tab opens", { ...allShut, showChanges: true }, (s) => s.openBrowserTab("agent"), { ...allShut, showPreview: true }],
    // The changes panel shown from elsewhere leaves the open task as it was.
    ["the changes are shown", allOpen, (s) => s.showChangesPanel(), { ...allShut, showChanges: true, openTask: "tu1" }],
  ];
  it.each(cases)("when %s", (_, before, act, after) => {
    const store = makeStore(new FakeCore());
    store.set(before);
    act(store);
    expect(panels(store.get())).toEqual(after);
  });

  it("the open browser tab closes when chosen again, and another tab takes its place", () => {
    const store = makeStore(new FakeCore());
    store.openBrowserTab("agent");
    expect([store.get().showPreview, store.get().previewTab]).toEqual([true, "agent"]);
    store.openBrowserTab("preview");
    expect([store.get().showPreview, store.get().previewTab]).toEqual([true, "preview"]);
    store.openBrowserTab("preview");
    expect([store.get().showPreview, store.get().previewTab]).toEqual([false, "preview"]);
  });
});
