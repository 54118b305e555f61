// A fake core for the built page, put into the browser before the page's script runs. It answers
// the page's calls the way the desktop shell would and lets the test drive a turn step by step.
(() => {
  const NOT_BUILT = "This part of Pelko is not built yet.";
  const now = () => Date.now();
  let nextItem = 1;
  const state = {
    calls: [],
    projects: [{ id: "p1", name: "shop", path: "/home/ada/shop", created_at: now() }],
    threads: [],
    items: {},
  };

  const push = (message) => window.__PELKO__.receive(JSON.stringify(message));
  const emit = (event, payload) => push({ event, payload });

  function thread(over) {
    return {
      id: "t1",
      project_id: "p1",
      title: "Fix the failing test",
      provider: "claude",
      model: "",
      effort: "",
      access: "edit",
      cwd: "/home/ada/shop",
      branch: "",
      session_id: "",
      status: "running",
      unread: false,
      cost_usd: 0,
      tokens_in: 0,
      tokens_out: 0,
      origin: null,
      persona_id: null,
      created_at: now(),
      updated_at: now(),
      ...over,
    };
  }

  function addItem(kind, data, id) {
    const item = { id: id ?? nextItem++, thread_id: "t1", kind, data, created_at: now() };
    const list = (state.items.t1 ??= []);
    const at = list.findIndex((i) => i.id === item.id);
    if (at >= 0) list[at] = item;
    else list.push(item);
    emit("thread-item", item);
    return item;
  }

  function update(over) {
    const record = thread({ ...state.threads[0], ...over, updated_at: now() });
    state.threads = [record];
    emit("thread-updated", record);
    return record;
  }

  const handlers = {
    projects_list: () => state.projects,
    threads_list: () => state.threads,
    threads_archived: () => [],
    providers_list: () => [
      { id: "claude", name: "Claude Code", installed: true },
      { id: "codex", name: "Codex", installed: false },
    ],
    approvals_waiting: () => [],
    personas_list: () => [],
    update_status: () => ({ phase: "idle", current: "0.2.2" }),
    git_user_name: () => "Ada Lovelace",
    models_list: () => [
      { id: "sonnet", label: "Sonnet", description: "Fast", is_default: true, default_effort: "", efforts: [] },
    ],
    thread_items: ({ id }) => state.items[id] ?? [],
    thread_read: () => null,
    thread_start: (args) => {
      const record = thread({ title: args.new.text.slice(0, 40), status: "running" });
      state.threads = [record];
      // The core stores the user item before it answers; the events follow.
      setTimeout(() => {
        addItem("user", { text: args.new.text });
        emit("thread-updated", record);
      }, 20);
      return record;
    },
    thread_send: (args) => {
      const record = update({ status: "running" });
      setTimeout(() => addItem("user", { text: args.text }), 10);
      return record;
    },
    thread_stop: () => null,
    approval_answer: (args) => {
      const pending = (state.items.t1 ?? []).find((i) => i.data.request_id === args.requestId);
      if (!pending) throw "The agent is no longer waiting for this answer.";
      setTimeout(() => {
        addItem("approval", { ...pending.data, status: args.allow ? "allowed" : "refused" }, pending.id);
        emit("thread-waiting", { thread_id: "t1", waiting: false });
      }, 10);
      return null;
    },
  };

  window.__PELKO__ = {
    key: "test-key",
    async post(text) {
      const { cmd, key, args } = JSON.parse(text);
      state.calls.push({ cmd, key, args });
      const handler = handlers[cmd];
      if (!handler) return JSON.stringify({ err: NOT_BUILT });
      try {
        return JSON.stringify({ ok: (await handler(args)) ?? null });
      } catch (failure) {
        return JSON.stringify({ err: String(failure) });
      }
    },
  };

  // What the test drives.
  window.__fake = {
    handle: (cmd, handler) => (handlers[cmd] = handler),
    state,
    emit,
    calls: (cmd) => state.calls.filter((c) => c.cmd === cmd),
    delta: (text) => emit("thread-delta", { thread_id: "t1", text }),
    assistant: (text) => addItem("assistant", { text }),
    tool: (name, input, status, output, id) => addItem("tool", { name, input, status, output }, id).id,
    askPermission: (tool, input) => {
      addItem("approval", { tool, input, status: "pending", request_id: "req-1" });
      emit("thread-waiting", { thread_id: "t1", waiting: true });
    },
    finish: () => {
      addItem("result", { status: "done", duration_ms: 42_000, cost_usd: 0.12, tokens_in: 1200, tokens_out: 300 });
      update({ status: "done", cost_usd: 0.12 });
    },
  };
})();
