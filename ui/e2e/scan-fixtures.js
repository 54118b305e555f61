// The fake core's answers for the accessibility scan, put in after fake-core.js: every screen gets
// content to show (a persona, a schedule, skills, plug-ins and listings, a changed file, a
// terminal run, an open thread browser), so the scan reads filled screens, not empty ones.
(() => {
  const f = window.__fake;
  const now = Date.now();

  // One persona of each face colour, so every face's initials are read against their colour.
  const persona = (id, name, color) => ({
    id, name, role: "Code review", color, avatar: "", provider: "claude", model: "", effort: "", access: "read",
    instructions: "Review the diff.", suggestions: ["Review the last commit"], is_default: false, created_at: now,
    description: "Reads every change before it lands",
  });
  f.handle("personas_list", () => [
    persona("a1", "Reviewer", "accent"),
    persona("a2", "Tester", "cat-a"),
    persona("a3", "Writer", "cat-b"),
    persona("a4", "Designer", "cat-c"),
    persona("a5", "Planner", "cat-d"),
  ]);
  f.handle("subagents_list", () => []);
  f.handle("subagent_calls", () => []);

  f.handle("schedules_list", () => [
    {
      id: "s1", name: "Weekly review", project_id: "p1", prompt: "Review the week", provider: "claude", access: "read",
      next_at: now + 86400000, repeat: "weekly", enabled: true, last_thread: null, last_error: null, last_at: null,
    },
  ]);
  f.handle("threads_search", () => []);
  f.handle("plugin:webview|set_webview_zoom", () => null);

  // Plug-ins and skills: one skill of this machine, a plug-in that can be switched, an MCP server
  // of a project, and two marketplace listings.
  f.handle("skills_installed", () => [
    {
      dir: "/home/ada/.claude/skills/lint", name: "lint", description: "Checks style", version: "1.0", scope: "machine",
      project_id: null, agent: "claude", files: ["SKILL.md", "check.sh"], source: "", from: "https://git.example/lint",
      scripts: ["check.sh"], network: [],
    },
  ]);
  f.handle("skills_extras", () => [
    { kind: "plugin", name: "fmt", description: "Formats code", version: "2.1", agent: "claude", scope: "user", project: "", source: "a-tools", enabled: true },
    { kind: "mcp", name: "db", description: "", version: "", agent: "codex", scope: "project", project: "/home/ada/shop", source: "", enabled: null },
  ]);
  f.handle("plugins_browse", () => [
    { name: "fmt", marketplace: "a-tools", description: "Formats code", category: "development", author: "Ada", version: "2.1", source: "local", installed: true },
    { name: "guard", marketplace: "a-tools", description: "", category: "security", author: "", version: "0.3", source: "https://git.example/guard", installed: false },
  ]);
  // The workspace's plug-ins, read while signed in: two approved and missing here, one asked for,
  // one declined.
  const entry = (id, name, status, over) => ({
    id, name, kind: "plugin", description: "", marketplace: "a-tools", version: "1.0", status, requestedBy: "Bo",
    requestedAt: now - 86400000, decidedBy: status === "requested" ? null : "Ada", ...over,
  });
  f.handle("workspace_plugins", () => ({
    workspace: "acme",
    plugins: [
      entry("w1", "guard", "approved"),
      entry("w2", "audit", "approved", { description: "Audits the dependencies" }),
      entry("w3", "deploy", "requested"),
      entry("w4", "notes", "rejected", { kind: "skill", marketplace: "" }),
    ],
  }));
  f.handle("plugins_review", () => ({
    dir: "/home/ada/.claude/plugins/guard", source: "https://git.example/guard", commit: "abc1234", version: "0.3",
    description: "Guards secrets", files: 4, scripts: [], network: ["api.example"], parts: [{ kind: "hook", name: "scan", what: "Scans each edit" }],
  }));
  f.handle("skills_review", ({ from }) => ({
    dir: "/tmp/review/notes", name: "notes", description: "Writes release notes", version: "0.1", source: from,
    files: ["SKILL.md"], scripts: [], network: [],
  }));

  // The thread's git folder with one changed file, and a terminal that answers.
  f.handle("thread_changes", () => ({ is_repo: true, branch: "fix-test", files: [{ path: "src/cart.ts", status: "modified", added: 2, removed: 1 }] }));
  f.handle("thread_diff", () =>
    "diff --git a/src/cart.ts b/src/cart.ts\n--- a/src/cart.ts\n+++ b/src/cart.ts\n@@ -10,3 +10,4 @@ export\n const total = 0;\n-return total;\n+const tax = 1;\n+return total + tax;\n }\n",
  );
  f.handle("thread_publish_state", () => ({
    branch: "fix-test", remote: "origin", pushed: false, ahead: 0, merge_request_url: "", refused: "", target: "main",
  }));
  f.handle("terminal_run", () => ({ output: "12 passed", code: 0, timed_out: false }));

  // The thread's browser, open, on two tabs; each watch gets its state at once.
  const tabs = [
    { id: "tab-1", url: "https://shop.test/cart", title: "Cart" },
    { id: "tab-2", url: "https://pay.test/", title: "Pay" },
  ];
  f.handle("browser_watch", ({ onState }) => {
    const channel = String(onState).slice("__CHANNEL__:".length);
    setTimeout(() => window.__PELKO__.receive(JSON.stringify({ channel, index: 0, message: { kind: "state", native: true, target: "tab-1", tabs, taken: false } })), 10);
    return null;
  });
  for (const cmd of ["browser_unwatch", "browser_mount", "browser_unmount", "browser_person_open"]) f.handle(cmd, () => null);
})();
