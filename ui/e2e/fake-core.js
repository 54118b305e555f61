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

  // The weekly report of this machine's turns: one week per period week, ending with this one,
  // answered in the key order of the core's report.
  function weeklyReport(filter) {
    const n = filter?.weeks ?? 8;
    const today = new Date();
    const monday = new Date(today.getFullYear(), today.getMonth(), today.getDate() - ((today.getDay() + 6) % 7)).getTime();
    const weeks = [];
    for (let i = n - 1; i >= 0; i--) {
      const k = n - i;
      const codex = filter?.agent === "claude" ? 0 : k * 0.4;
      const claude = filter?.agent === "codex" ? 0 : k * 1.1;
      weeks.push({ start: monday - i * 7 * 86400000, claude_usd: claude, codex_usd: codex, turns: k * 3, claude_turns: k * 2, codex_turns: k, median_ms: 30000 + k * 1000 });
    }
    const heatmap = Array.from({ length: 7 }, (_, d) => Array.from({ length: 24 }, (_, h) => (d < 5 && h >= 9 && h < 18 ? (d + h) % 4 : 0)));
    return {
      weeks,
      turns_now: 12,
      turns_before: 9,
      cost_now: 4.6,
      cost_before: 5.1,
      median_ms: 42000,
      median_before_ms: 40000,
      heatmap,
      threads: [
        { id: "t1", title: "Fix the failing test", project_id: "p1", status: "idle", tag: "", turns: 7, cost_usd: 3.1, last_at: now() },
        { id: "t2", title: "", project_id: "p1", status: "waiting", tag: "CHK", turns: 5, cost_usd: 1.5, last_at: now() },
      ],
      initiatives: [{ tag: "CHK", title: "Faster checkout", start: monday - 14 * 86400000, end: monday, turns: 5, cost_usd: 1.5 }],
    };
  }
  Object.assign(handlers, {
    artifact_report: ({ filter }) => weeklyReport(filter),
    source_csv: ({ path }) => ({ columns: ["week", "cost"], rows: [["2026-12-07", "3.5"], ["2026-12-14", "4"]], more: 0, path }),
  });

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

  // The cloud side, installed by a test that needs it: an account that starts signed out (or in),
  // a device sign-in confirmed at the first poll, one workspace with a plan, repositories that
  // clone with progress events, an ask from a teammate and launched work. The answers have the
  // shapes and key order of the real core's.
  function installCloud({ signedIn = false } = {}) {
    const cloud = (state.cloud = { connected: signedIn, launched: { mode: "edit", thread: null }, asks: [] });
    const host = "https://pelko.example";
    const me = {
      account: { display_name: "Ada Lovelace", email: "ada@example.com" },
      gitlab: { username: "ada" },
      license_keys: [],
    };
    // The account's name is the empty text, never null, while there is no account record.
    const overview = () => ({
      signed_in: cloud.connected,
      host,
      account: cloud.connected ? "Ada Lovelace" : "",
      error: null,
      key_since: null,
      workspaces: cloud.connected
        ? [{ slug: "acme", name: "Acme", role: "Owner", state: "signed_in", projects: [{ key: "SHOP", name: "Shop" }] }]
        : [],
      assignments: state.projects.map((p) =>
        p.id === "p1"
          ? { project_id: p.id, workspace: "acme", project: "SHOP", project_name: "Shop", chosen: true }
          : { project_id: p.id, workspace: null, project: null, project_name: null, chosen: false },
      ),
      spend: state.projects.map((p) =>
        p.id === "p1" ? { project_id: p.id, today_usd: 1.25, month_usd: 12 } : { project_id: p.id, today_usd: 0, month_usd: 0 },
      ),
    });
    const project = (over) => ({ id: "p9", name: "api", path: "/home/ada/pelko/acme/api", created_at: now(), namespace: "", ...over });
    Object.assign(handlers, {
      pelko_status: () => ({ host, connected: cloud.connected, me: cloud.connected ? me : null, error: null }),
      pelko_login_start: () => ({ device_code: "dev-1", user_code: "WXYZ-1234", url: `${host}/device`, interval: 0, expires_in: 600 }),
      pelko_login_poll: () => {
        cloud.connected = true;
        return "done";
      },
      open_url: () => null,
      notify_muted: () => null,
      workspaces_overview: overview,
      projects_pelko: () =>
        cloud.connected ? [{ project_id: "p1", workspace: "Acme", slug: "acme", key: "SHOP", name: "Shop" }] : [],
      asks_for_me: () => {
        if (!cloud.connected) throw "Sign in to Pelko first.";
        return cloud.asks;
      },
      ask_answer: ({ id, kind }) => {
        if (!cloud.connected) throw "Sign in to Pelko first.";
        cloud.asks = cloud.asks.filter((a) => a.id !== id);
        return { id, status: kind === "hand_back" ? "handed_back" : "answered" };
      },
      pelko_layout: () => [{ slug: "acme", name: "Acme", projects: [{ key: "SHOP", slug: "shop", name: "Shop", repositories: [] }] }],
      pelko_plan: () => ({ initiatives: [{ id: "i1", tag: "CHK", title: "Faster checkout", stage: "build", status: "active", goal: "Pay in one step" }] }),
      pelko_work_items: () => [
        { id: "w1", key: "A-1", kind: "feature", title: "One-step form", state: "ready", mode: "agent", waitsFor: "A-2", quote: { midCents: 1250 } },
        { id: "w2", key: "A-2", kind: "design", title: "Form design", state: "done", mode: "agent", spentCents: 310 },
        { id: "w3", key: "A-3", kind: "test", title: "Checkout tests", state: "todo", mode: "agent", waitsFor: ["A-4"] },
      ],
      pelko_page_url: ({ project, initiative }) => `${host}/dashboard/w/acme/${initiative ? `i/${initiative}` : project}`,
      pelko_dashboard_url: ({ section }) => `${host}/dashboard/w/acme/${section}`,
      pelko_repositories: () => [{ path: "acme/api", dir: "/home/ada/pelko/acme/api", project_id: null }],
      pelko_workspace_repositories: () => [
        {
          workspace: "acme",
          workspace_name: "Acme",
          project: "SHOP",
          project_name: "Shop",
          repos: [{ path: "acme/api", dir: "/home/ada/pelko/acme/api", state: "clone", project_id: null, folder: null }],
        },
      ],
      pelko_clone: ({ path }) =>
        new Promise((resolve) => {
          // The core's two steps, then, once git has started, its progress lines as "{phase} {percent}".
          const steps = [
            [150, "Asking Pelko for a clone token"],
            [300, "Cloning"],
            [1500, "Receiving objects 100%"],
            [1650, "Resolving deltas 100%"],
          ];
          steps.forEach(([at, step]) => setTimeout(() => emit("pelko-clone", { path, step }), at));
          setTimeout(() => {
            const added = project({ path: `/home/ada/pelko/${path}` });
            state.projects.push(added);
            resolve(added);
          }, 1800);
        }),
      // Without an origin there is no repository path, so the layout is not read.
      repo_inspect: ({ path }) => ({
        path,
        is_repo: true,
        remote: null,
        branch: "main",
        clean: true,
        signed_in: false,
        candidates: [],
        project_id: null,
        error: null,
      }),
      repo_link: ({ path }) => project({ id: "p8", name: "linked", path }),
      workspace_plugins_of: () => [{ name: "lint", kind: "plugin", status: "approved" }],
      source_gitlab: () => ({ requests: [], errors: [] }),
      artifact_report_workspace: ({ filter }) => weeklyReport(filter),
      docs_workspace: () => "acme",
      artifact_publish: () => ({ id: 7, version: 1, workspace: "acme" }),
      document_sharing: () => ({ slack: { channel: "delivery", connected: true, weekly: false, lastPostedAt: null }, publicUrl: null }),
      launched_work: () => cloud.launched,
      launched_work_set: ({ mode }) => {
        cloud.launched = { ...cloud.launched, mode };
        return null;
      },
      approval_answer_question: ({ requestId }) => {
        const pending = (state.items.t1 ?? []).find((i) => i.data.request_id === requestId);
        if (!pending) throw "The agent is no longer waiting for this answer.";
        setTimeout(() => addItem("approval", { ...pending.data, status: "answered" }, pending.id), 10);
        return null;
      },
    });
    // Signed out, the commands that read the account's layout or call its tools refuse, as the
    // core's do; the sign-in, the status and the local readings still answer.
    for (const name of [
      "pelko_layout",
      "pelko_plan",
      "pelko_work_items",
      "pelko_page_url",
      "pelko_dashboard_url",
      "pelko_repositories",
      "pelko_workspace_repositories",
      "pelko_clone",
      "workspace_plugins_of",
    ]) {
      const answer = handlers[name];
      handlers[name] = (args) => {
        if (!cloud.connected) throw "Sign in to Pelko first.";
        return answer(args);
      };
    }
    return cloud;
  }


  // The cloud's designs, documents and campaigns, installed after the cloud: one design with a
  // workflow of two screens, comments with a suggestion, and an editor whose open call can be held
  // until the test lets it answer.
  function installPages() {
    const pages = (state.pages = { held: null, instances: [], revision: 7, failComment: false, comments: {} });
    const html = (label) =>
      `<!doctype html><html><body style="margin:0"><button data-key="s-buy" aria-label="buy button" style="position:absolute;left:100px;top:100px">${label}</button></body></html>`;
    const tree = [
      { id: "f1", parentId: null, kind: "folder", title: "Checkout", position: 1 },
      { id: "w1", parentId: "f1", kind: "workflow", title: "Pay", position: 1 },
      { id: "sc1", parentId: "w1", kind: "screen", title: "Cart", position: 1, designId: "d1", frameId: "fr1" },
      { id: "sc2", parentId: "w1", kind: "screen", title: "Pay — card", position: 2, designId: "d1", frameId: "fr2" },
      { id: "n1", parentId: "f1", kind: "screen", title: "Sketch", position: 2 },
    ];
    const suggestion =
      'Darker fill for contrast.\n```pelko-suggestion\n{"design":"d1","check":"5.2:1 AA","changes":[{"id":"s-buy","name":"Buy","text":"Buy","set":{"fill":"#123"},"was":{"fill":"#999"}}]}\n```';
    Object.assign(handlers, {
      ux_tree: () => tree,
      ux_read: ({ id }) => {
        const node = tree.find((n) => n.id === id);
        if (!node) throw "There is no UX item with this id.";
        return { id, kind: node.kind, title: node.title, revision: 7, designId: node.designId, frameId: node.frameId, ...(node.kind === "screen" ? { html: html(node.title) } : {}) };
      },
      ux_design: () => ({ name: "Checkout flow", revision: pages.revision }),
      ux_apply: () => {
        pages.revision += 1;
        return { revision: pages.revision };
      },
      ux_comment: ({ id, body, selector, agent }) => {
        if (pages.failComment) throw "Pelko did not take the comment.";
        const list = (pages.comments[id] ??= []);
        const made = { id: `m${list.length + 1}`, author: agent, authorKind: "agent", body, selector, createdAt: new Date(now()).toISOString(), resolved: false };
        list.push(made);
        return made;
      },
      ux_versions: () => [{ number: 7, author: "Bo", label: "Buy button", createdAt: new Date(now() - 60_000).toISOString() }],
      ux_comments: ({ id }) => [
        ...(id === "sc1"
          ? [{ id: "c1", author: "Bo", authorKind: "agent", body: suggestion, selector: "Buy", createdAt: new Date(now() - 30_000).toISOString(), resolved: false }]
          : []),
        ...(pages.comments[id] ?? []),
      ],
      pelko_presence: () => ({ available: true, people: [{ name: "Bo", kind: "person", initials: "BO" }] }),
      thread_page_mode: () => null,
      ux_embed_open: ({ instance }) => {
        pages.instances.push(instance);
        if (!pages.hold) return null;
        return new Promise((resolve) => (pages.held = () => resolve(null)));
      },
      ux_embed_resize: () => null,
      ux_undo_revision: () => ({ revision: 6 }),
      ux_undo: () => ({ revision: 6 }),
      ux_shapes: () => [{ id: "s-buy", type: "rect" }],
      ux_undo_version: ({ number }) => {
        pages.undone = [...(pages.undone ?? []), number];
        return 1;
      },
      ux_version_frames: () => [],
      ux_embed_visible: () => null,
      ux_embed_close: () => null,
      docs_spaces: () => [{ key: "ENG", name: "Engineering", documents: 2 }],
      docs_tree: () => [
        { id: "dfo", parentId: null, title: "Guides", folder: true, position: 1 },
        { id: "doc1", parentId: "dfo", title: "Release notes", folder: false, position: 1 },
      ],
      docs_read: ({ id }) => ({
        id,
        title: "Release notes",
        markdown: "# Release notes\n\n## Added\nOne-step checkout.",
        version: 4,
        author: "Bo",
        updatedAt: new Date(now() - 120_000).toISOString(),
        spaceKey: "ENG",
      }),
      marketing_campaigns: () => [
        { id: "cp1", title: "Beta launch", creatives: 1, objective: "Launch the beta — next week", channels: ["LinkedIn"], languages: ["en", "de"] },
        { id: "cp2", title: "Spring", creatives: 0, objective: "", channels: [], languages: [] },
      ],
      marketing_creatives: ({ campaign }) =>
        campaign === "cp1"
          ? [{ id: "cr1", title: "Hero", version: 2, author: "Bo", state: "in_review", copy: { de: { headline: "Jetzt", caption: "Ein Schritt", cta: "Los" }, fr: { headline: "Maintenant" } } }]
          : [],
    });
    return pages;
  }

  // What the test drives.
  window.__fake = {
    handle: (cmd, handler) => (handlers[cmd] = handler),
    cloud: installCloud,
    pages: installPages,
    holdEmbed: (hold) => (state.pages.hold = hold),
    releaseEmbed: () => state.pages.held?.(),
    thread: (over) => {
      state.threads = [thread(over)];
      return state.threads[0];
    },
    addItem,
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
