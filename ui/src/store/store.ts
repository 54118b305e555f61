// The page's one store: the records the core sends, the state of the page and the person's unsent
// work. Screens read it and change it only through its actions.
import { type Bridge, errorText } from "../bridge/bridge";
import type { Api } from "../bridge/commands";
import { Shell } from "../bridge/shell";
import { data, input, isPendingApproval, obj, str, toolStatus } from "../lib/items";
import { readWsPrefs, type WsPrefs, writeWsPrefs } from "../lib/storage";
import type {
  Ask,
  PelkoStatus,
  Persona,
  Project,
  ProjectLink,
  Provider,
  Thread,
  ThreadItem,
  UpdateStatus,
  WorkspacesOverview,
} from "../types";
import { ModelsCache } from "./models";

export const NOT_BUILT = "This part of Pelko is not built yet.";

export type View =
  | { kind: "home" }
  | { kind: "thread"; id: string }
  | { kind: "schedules" }
  | { kind: "agents" }
  | { kind: "overview" }
  | { kind: "settings"; section: string }
  | { kind: "addRepo"; path: string | null; workspace: string | null }
  | { kind: "docs" }
  | { kind: "ux" }
  | { kind: "marketing" }
  | { kind: "artifacts" }
  | { kind: "skills" }
  | { kind: "ask"; id: string }
  | { kind: "turn"; thread: string; item: number }
  | { kind: "pelko" };

export interface Draft {
  projectId: string | null;
  text: string;
  origin: unknown;
}

type Flags = Record<string, true>;
type Texts = Record<string, string>;

export interface State {
  ready: boolean;
  projects: Project[];
  threads: Thread[];
  personas: Persona[];
  items: Record<string, ThreadItem[]>;
  loaded: Flags;
  live: Texts;
  providers: Provider[];
  view: View;
  draft: Draft;
  pelko: PelkoStatus | null;
  links: Record<string, ProjectLink>;
  pelkoProject: string | null;
  initiativeCount: number;
  asks: Ask[];
  error: string | null;
  showChanges: boolean;
  openTask: string | null;
  palette: boolean;
  archived: Flags;
  viewed: Record<string, Record<string, string>>;
  showPreview: boolean;
  previewTab: "preview" | "agent";
  showTerminal: boolean;
  sidebarHidden: boolean;
  mention: { threadId: string; path: string } | null;
  pip: string | null;
  popped: Record<string, boolean>;
  updates: Record<string, { to: string; skill?: unknown }>;
  taken: Flags;
  waiting: Flags;
  peek: Record<string, ThreadItem[]>;
  crumb: string | null;
  queued: Texts;
  steering: Flags;
  returned: Texts;
  ws: WorkspacesOverview | null;
  wsPrefs: WsPrefs;
  switcher: boolean;
  gitUser: string | null;
  appUpdate: UpdateStatus | null;
}

export function initialState(): State {
  return {
    ready: false,
    projects: [],
    threads: [],
    personas: [],
    items: {},
    loaded: {},
    live: {},
    providers: [],
    view: { kind: "home" },
    draft: { projectId: null, text: "", origin: null },
    pelko: null,
    links: {},
    pelkoProject: null,
    initiativeCount: 0,
    asks: [],
    error: null,
    showChanges: false,
    openTask: null,
    palette: false,
    archived: {},
    viewed: {},
    showPreview: false,
    previewTab: "preview",
    showTerminal: false,
    sidebarHidden: false,
    mention: null,
    pip: null,
    popped: {},
    updates: {},
    taken: {},
    waiting: {},
    peek: {},
    crumb: null,
    queued: {},
    steering: {},
    returned: {},
    ws: null,
    wsPrefs: readWsPrefs(),
    switcher: false,
    gitUser: null,
    appUpdate: null,
  };
}

export interface StartRequest {
  provider: string;
  model: string;
  effort: string;
  access: string;
  text: string;
  origin: unknown;
  personaId: string | null;
  projectId?: string | null;
  workspace?: string | null;
  stay?: boolean;
}

function without<T>(map: Record<string, T>, key: string): Record<string, T> {
  if (!(key in map)) return map;
  const next = { ...map };
  delete next[key];
  return next;
}

function byNewest(a: Thread, b: Thread) {
  return b.updated_at - a.updated_at;
}

function joinBlank(first: string | undefined, second: string): string {
  return first ? `${first}\n\n${second}` : second;
}

export function startOfToday(now: Date): number {
  return new Date(now.getFullYear(), now.getMonth(), now.getDate()).getTime();
}
export function startOfMonth(now: Date): number {
  return new Date(now.getFullYear(), now.getMonth(), 1).getTime();
}

/** The page is in workspace mode when the overview lists several workspaces, or one signed in. */
export function workspaceMode(ws: WorkspacesOverview | null): boolean {
  if (!ws) return false;
  const list = ws.workspaces ?? [];
  return list.length > 1 || (list.length === 1 && list[0].state === "signed_in");
}

/** The workspace a project is assigned to, or null. */
export function projectWorkspace(ws: WorkspacesOverview | null, projectId: string): string | null {
  const found = ws?.assignments?.find((a) => a.project_id === projectId);
  return found?.workspace ? found.workspace : null;
}

export function lastKnownItem(state: Pick<State, "items" | "peek">, id: string): ThreadItem | undefined {
  const list = state.items[id]?.length ? state.items[id] : state.peek[id];
  return list?.[list.length - 1];
}

export function lastPendingApproval(state: Pick<State, "items" | "peek">, id: string): ThreadItem | undefined {
  const list = state.items[id]?.length ? state.items[id] : (state.peek[id] ?? []);
  for (let i = list.length - 1; i >= 0; i--) if (isPendingApproval(list[i])) return list[i];
  return undefined;
}

/** A waiting thread needs the person unless its last known item is a running tool. */
export function needsPerson(state: Pick<State, "items" | "peek" | "waiting">, id: string): boolean {
  if (!state.waiting[id]) return false;
  const last = lastKnownItem(state, id);
  return !(last && last.kind === "tool" && toolStatus(last) === "running");
}

export type ListState = "needs" | "running" | "failed" | "done" | "quiet";

export function threadState(state: Pick<State, "items" | "peek" | "waiting">, thread: Thread): ListState {
  if (needsPerson(state, thread.id)) return "needs";
  if (thread.status === "running") return "running";
  if (thread.status === "failed") return "failed";
  if (thread.status === "done") return "done";
  return "quiet";
}

/** Merges a read of a thread's items with those already known: an item from an event is newer. */
export function mergeItems(read: ThreadItem[], known: ThreadItem[] | undefined): ThreadItem[] {
  const byId = new Map<number, ThreadItem>();
  for (const item of read) byId.set(item.id, item);
  for (const item of known ?? []) byId.set(item.id, item);
  return [...byId.values()].sort((a, b) => a.id - b.id);
}

export interface StoreDeps {
  api: Api;
  bridge: Bridge;
  models?: ModelsCache;
  now?: () => number;
}

export type Listener = () => void;

export class Store {
  private state: State = initialState();
  private listeners = new Set<Listener>();
  private initStarted = false;
  readonly api: Api;
  readonly bridge: Bridge;
  readonly models: ModelsCache;
  readonly shell: Shell;
  private now: () => number;
  /** Loads the code of the thread screen, which the page fetches only once a thread opens. */
  threadScreenCode: (() => Promise<unknown>) | null = null;

  // While the bridge hands out one push of several messages, the store takes all their changes as
  // one: the state and the records made during the push are changed in place, and the listeners
  // hear once, at its end. What was handed out before the push is never changed.
  private fresh = new Set<object>();
  private changed = false;
  // The highest item id of a list of items, so that a new item is known new without a search.
  private maxIds = new WeakMap<ThreadItem[], number>();

  constructor(deps: StoreDeps) {
    this.api = deps.api;
    this.bridge = deps.bridge;
    this.now = deps.now ?? Date.now;
    this.models = deps.models ?? new ModelsCache(deps.api, this.now);
    this.shell = new Shell(deps.bridge);
    deps.bridge.onBatchEnd?.(() => this.endBatch());
  }

  get = (): State => this.state;

  subscribe = (listener: Listener): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  set(change: Partial<State> | ((s: State) => Partial<State>)) {
    const patch = typeof change === "function" ? change(this.state) : change;
    if (this.bridge.inBatch) {
      this.state = this.own(this.state);
      Object.assign(this.state, patch);
      this.changed = true;
      return;
    }
    this.state = { ...this.state, ...patch };
    this.notify();
  }

  private notify() {
    for (const l of [...this.listeners]) l();
  }

  private endBatch() {
    this.fresh.clear();
    if (!this.changed) return;
    this.changed = false;
    this.notify();
  }

  /** A copy of a record or list to change, or, during a push, the copy already made in it. */
  private own<T extends object>(value: T): T {
    if (this.fresh.has(value)) return value;
    const copy = (Array.isArray(value) ? value.slice() : { ...value }) as T;
    if (this.bridge.inBatch) this.fresh.add(copy);
    return copy;
  }

  private maxId(list: ThreadItem[]): number {
    let max = this.maxIds.get(list);
    if (max === undefined) {
      max = -Infinity;
      for (const i of list) if (i.id > max) max = i.id;
      this.maxIds.set(list, max);
    }
    return max;
  }

  /** Runs a command; on failure its text goes to the error toast and nothing is yielded. */
  async guard<T>(run: () => Promise<T>): Promise<{ value: T } | null> {
    try {
      return { value: await run() };
    } catch (failure) {
      this.set({ error: errorText(failure) });
      return null;
    }
  }

  fail = (text: string) => this.set({ error: text });
  dismissError = () => this.set({ error: null });

  // ---- start-up -------------------------------------------------------------------------

  async init(): Promise<void> {
    if (this.initStarted) return;
    this.initStarted = true;
    try {
      await this.bridge.listen("thread-item", (p) => this.onThreadItem(p as ThreadItem));
      await this.bridge.listen("thread-delta", (p) => this.onThreadDelta(obj(p)));
      await this.bridge.listen("pip-closed", (p) => this.set((s) => ({ popped: without(s.popped, str(obj(p).thread_id)) })));
      await this.bridge.listen("thread-waiting", (p) => this.onThreadWaiting(obj(p)));
      await this.bridge.listen("update-status", (p) => this.set({ appUpdate: p as UpdateStatus }));
      this.api.updateStatus().then(
        (status: UpdateStatus) => this.set({ appUpdate: status }),
        () => {},
      );
      await this.bridge.listen("thread-updated", (p) => this.onThreadUpdated(p as Thread));
      setInterval(() => void this.refreshAsks(), 20_000);

      // A part of the core that is not built yet answers with one sentence: the page shows it
      // and starts with that list empty rather than not at all.
      const load = (run: () => Promise<unknown>) =>
        run().catch((failure) => {
          if (failure !== NOT_BUILT) throw failure;
          this.set({ error: NOT_BUILT });
          return [];
        });
      const [projects, threads, providers, waiting, personas, archived] = (await Promise.all([
        load(() => this.api.projects()),
        load(() => this.api.threads()),
        load(() => this.api.providers()),
        load(() => this.api.approvalsWaiting()),
        load(() => this.api.personas()),
        load(() => this.api.archived()),
      ])) as [Project[], Thread[], Provider[], string[], Persona[], string[]];
      const flags = (ids: unknown): Flags =>
        Object.fromEntries((Array.isArray(ids) ? ids : []).map((id) => [String(id), true as const]));
      this.set({
        projects: projects ?? [],
        threads: [...(threads ?? [])].sort(byNewest),
        providers: providers ?? [],
        personas: personas ?? [],
        waiting: flags(waiting),
        archived: flags(archived),
        ready: true,
      });

      for (const id of Object.keys(this.state.waiting)) void this.readPeek(id);
      this.models.start(this.state.providers.filter((p) => p.installed).map((p) => p.id));
      void this.refreshPelko();
      void this.checkUpdates();
      this.api.gitUserName().then(
        (name: unknown) => this.set({ gitUser: typeof name === "string" && name ? name : null }),
        () => {},
      );
    } catch (failure) {
      this.set({ error: errorText(failure) });
    }
  }

  private async readPeek(id: string) {
    try {
      const list: ThreadItem[] = await this.api.items(id);
      const pending = [...list].reverse().find((i) => isPendingApproval(i));
      const last = list[list.length - 1];
      const peek = pending && last && pending.id !== last.id ? [pending, last] : last ? [last] : [];
      this.set((s) => ({ peek: { ...s.peek, [id]: peek } }));
    } catch {
      // a failed peek leaves the thread as it is
    }
  }

  // ---- events ----------------------------------------------------------------------------

  onThreadItem(item: ThreadItem) {
    if (!item || typeof item !== "object") return;
    const items = this.own(this.state.items);
    const list = this.own(items[item.thread_id] ?? []);
    const max = this.maxId(list);
    // Items mostly come new, with ids above those known; a changed one is mostly a recent one.
    let at = -1;
    if (item.id <= max) {
      for (let n = list.length - 1; n >= 0; n--) {
        if (list[n].id === item.id) {
          at = n;
          break;
        }
      }
    }
    if (at >= 0) list[at] = item;
    else list.push(item);
    this.maxIds.set(list, Math.max(max, item.id));
    items[item.thread_id] = list;
    const clearsLive = item.kind === "assistant" && !str(data(item).parent);
    this.set({ items, live: clearsLive ? without(this.state.live, item.thread_id) : this.state.live });
  }

  onThreadDelta(payload: Record<string, unknown>) {
    const id = str(payload.thread_id);
    const text = str(payload.text);
    if (!id) return;
    const live = this.own(this.state.live);
    live[id] = (live[id] ?? "") + text;
    this.set({ live });
  }

  onThreadWaiting(payload: Record<string, unknown>) {
    const id = str(payload.thread_id);
    if (!id) return;
    this.set((s) => ({ waiting: payload.waiting === true ? { ...s.waiting, [id]: true } : without(s.waiting, id) }));
  }

  onThreadUpdated(thread: Thread) {
    if (!thread || typeof thread !== "object" || typeof thread.id !== "string") return;
    const s = this.state;
    let record = thread;
    if (s.view.kind === "thread" && s.view.id === thread.id && thread.unread) {
      record = { ...thread, unread: false };
      this.api.markRead(thread.id).catch(() => {});
    }
    const others = s.threads.filter((t) => t.id !== thread.id);
    this.set({
      live: thread.status !== "running" ? without(s.live, thread.id) : s.live,
      threads: [...others, record].sort(byNewest),
    });

    const queued = this.state.queued[thread.id];
    if (queued === undefined || thread.status === "running") return;
    const wasSteering = !!this.state.steering[thread.id];
    this.set((st) => ({ queued: without(st.queued, thread.id), steering: without(st.steering, thread.id) }));
    if (thread.status === "done" || wasSteering) {
      void this.send(thread.id, queued).then((sent) => {
        if (!sent) this.handBack(thread.id, queued);
      });
    } else {
      this.handBack(thread.id, queued);
    }
  }

  private handBack(id: string, text: string) {
    this.set((s) => ({ returned: { ...s.returned, [id]: joinBlank(s.returned[id], text) } }));
  }

  // ---- threads ---------------------------------------------------------------------------

  /** Puts in a thread from a command's answer when the store has none or the answer is newer. */
  putThread(record: Thread) {
    this.set((s) => {
      const old = s.threads.find((t) => t.id === record.id);
      if (old && !(record.updated_at > old.updated_at)) return {};
      if (old) return { threads: s.threads.map((t) => (t.id === record.id ? record : t)) };
      return { threads: [...s.threads, record].sort(byNewest) };
    });
  }

  private replaceInPlace(record: Thread) {
    this.set((s) => ({ threads: s.threads.map((t) => (t.id === record.id ? record : t)) }));
  }

  openThread = async (id: string) => {
    this.set({ view: { kind: "thread", id }, openTask: null });
    const thread = this.state.threads.find((t) => t.id === id);
    if (thread?.unread) {
      this.replaceInPlace({ ...thread, unread: false });
      this.api.markRead(id).catch(() => {});
    }
    await Promise.all([this.loadItems(id), this.threadScreenCode?.().catch(() => {})]);
  };

  loadItems = async (id: string) => {
    if (this.state.loaded[id]) return;
    const answer = await this.guard<ThreadItem[]>(() => this.api.items(id));
    if (!answer) return;
    const read = Array.isArray(answer.value) ? answer.value : [];
    this.set((s) => ({
      items: { ...s.items, [id]: mergeItems(read, s.items[id]) },
      loaded: { ...s.loaded, [id]: true },
    }));
  };

  /** The workspace a new thread works across. */
  startWorkspace(req: StartRequest): string {
    const s = this.state;
    const project = req.projectId ? s.projects.find((p) => p.id === req.projectId) : undefined;
    const focus = s.wsPrefs.focus;
    return (
      req.workspace ||
      project?.namespace ||
      str(obj(req.origin).workspace) ||
      (project ? projectWorkspace(s.ws, project.id) : null) ||
      (focus && focus !== "machine" ? focus : "") ||
      ""
    );
  }

  start = async (req: StartRequest): Promise<string | false> => {
    const workspace = this.startWorkspace(req);
    const answer = await this.guard<Thread>(() =>
      this.api.start({
        project_id: "",
        workspace,
        provider: req.provider,
        model: req.model,
        effort: req.effort,
        access: req.access,
        worktree: false,
        origin: req.origin ?? null,
        text: req.text,
        persona_id: req.personaId ?? null,
      }),
    );
    if (!answer) return false;
    const thread = answer.value;
    try {
      const projects = await this.api.projects();
      if (Array.isArray(projects)) this.set({ projects });
    } catch {
      // the list stays as it was
    }
    void this.refreshWorkspaces();
    this.putThread(thread);
    if (req.stay) await this.loadItems(thread.id);
    else await this.openThread(thread.id);
    return thread.id;
  };

  send = async (id: string, text: string): Promise<boolean> => {
    const answer = await this.guard<Thread>(() => this.api.send(id, text));
    if (!answer) return false;
    this.set((s) => ({ archived: without(s.archived, id) }));
    if (answer.value && typeof answer.value === "object") this.putThread(answer.value);
    return true;
  };

  stop = async (id: string) => {
    await this.guard(() => this.api.stop(id));
  };

  queue = (id: string, text: string) => {
    const trimmed = text.trim();
    if (!trimmed) return;
    this.set((s) => ({ queued: { ...s.queued, [id]: joinBlank(s.queued[id], trimmed) } }));
  };

  steer = async (id: string, text: string) => {
    if (text.trim()) this.queue(id, text);
    if (this.state.queued[id] === undefined) return;
    this.set((s) => ({ steering: { ...s.steering, [id]: true } }));
    await this.stop(id);
  };

  unqueue = (id: string) => {
    const queued = this.state.queued[id];
    this.set((s) => ({ steering: without(s.steering, id) }));
    if (queued === undefined) return;
    this.set((s) => ({ queued: without(s.queued, id) }));
    this.handBack(id, queued);
  };

  takeReturned = (id: string) => this.set((s) => ({ returned: without(s.returned, id) }));

  rename = async (id: string, title: string) => {
    const answer = await this.guard<Thread>(() => this.api.rename(id, title));
    if (answer?.value) this.replaceInPlace(answer.value);
  };

  configure = async (id: string, model: string, access: string, effort?: string | null) => {
    const answer = await this.guard<Thread>(() => this.api.configure(id, model, access, effort ?? undefined));
    if (answer?.value) this.replaceInPlace(answer.value);
  };

  archive = async (id: string, archived: boolean) => {
    const answer = await this.guard(() => this.api.archive(id, archived));
    if (!answer) return;
    this.set((s) => ({ archived: archived ? { ...s.archived, [id]: true } : without(s.archived, id) }));
  };

  deleteThread = async (id: string, removeWorktree: boolean) => {
    const answer = await this.guard(() => this.api.deleteThread(id, removeWorktree));
    if (!answer) return;
    this.set((s) => ({
      threads: s.threads.filter((t) => t.id !== id),
      items: without(s.items, id),
      loaded: without(s.loaded, id),
      view: s.view.kind === "thread" && s.view.id === id ? { kind: "home" } : s.view,
    }));
  };

  setViewed = (threadId: string, key: string, stamp: string | null) =>
    this.set((s) => {
      const files = { ...(s.viewed[threadId] ?? {}) };
      if (stamp === null) delete files[key];
      else files[key] = stamp;
      return { viewed: { ...s.viewed, [threadId]: files } };
    });

  // ---- projects --------------------------------------------------------------------------

  private addProjectRecord(project: Project) {
    this.set((s) =>
      s.projects.some((p) => p.id === project.id)
        ? {}
        : { projects: [...s.projects, project].sort((a, b) => a.name.localeCompare(b.name)) },
    );
  }

  addProject = async (path: string): Promise<Project | null> => {
    const answer = await this.guard<Project>(() => this.api.addProject(path));
    if (!answer) return null;
    this.addProjectRecord(answer.value);
    void this.refreshLinks();
    return answer.value;
  };

  projectAdded = (project: Project) => {
    this.addProjectRecord(project);
    void this.refreshLinks();
  };

  removeProject = async (id: string) => {
    const answer = await this.guard(() => this.api.removeProject(id));
    if (!answer) return;
    this.set((s) => {
      const gone = new Set(s.threads.filter((t) => t.project_id === id).map((t) => t.id));
      const viewGone = s.view.kind === "thread" && gone.has(s.view.id);
      return {
        projects: s.projects.filter((p) => p.id !== id),
        threads: s.threads.filter((t) => !gone.has(t.id)),
        view: viewGone ? { kind: "home" } : s.view,
      };
    });
  };

  linkRepo = async (path: string, workspace: string, project: string): Promise<Project | null> => {
    const answer = await this.guard<Project>(() => this.api.repoLink(path, workspace, project));
    if (!answer) return null;
    this.addProjectRecord(answer.value);
    await Promise.all([this.refreshLinks(), this.refreshWorkspaces()]);
    return answer.value;
  };

  // ---- views -----------------------------------------------------------------------------

  goHome = (draft: Partial<Draft> = {}) =>
    this.set({ view: { kind: "home" }, draft: { projectId: null, text: "", origin: null, ...draft } });
  goSchedules = () => this.set({ view: { kind: "schedules" } });
  goAgents = () => this.set({ view: { kind: "agents" } });
  goDocs = () => this.set({ view: { kind: "docs" } });
  goUx = () => this.set({ view: { kind: "ux" } });
  goMarketing = () => this.set({ view: { kind: "marketing" } });
  goSkills = () => this.set({ view: { kind: "skills" } });
  goArtifacts = () => this.set({ view: { kind: "artifacts" } });
  goOverview = () => {
    this.set({ view: { kind: "overview" }, switcher: false });
    void this.refreshWorkspaces();
  };
  goSettings = (section = "workspaces") => {
    this.set({ view: { kind: "settings", section }, switcher: false });
    if (section === "workspaces" || section === "budgets") void this.refreshWorkspaces();
  };
  goAddRepo = (path: string | null = null, workspace: string | null = null) =>
    this.set({ view: { kind: "addRepo", path, workspace }, switcher: false });
  goPelko = (project?: string) => this.set({ view: { kind: "pelko" }, pelkoProject: project ?? null });
  openAsk = (id: string) => this.set({ view: { kind: "ask", id } });
  openTurn = (thread: string, item: number) => this.set({ view: { kind: "turn", thread, item } });
  setCrumb = (crumb: string | null) => this.set({ crumb });
  openSwitcher = (open = true) => this.set({ switcher: open });

  // ---- workspaces ------------------------------------------------------------------------

  setWsPrefs = (changes: Partial<WsPrefs>) => {
    const before = this.state.wsPrefs;
    const prefs: WsPrefs = { ...before, ...changes };
    if ("focus" in changes) prefs.focusChosen = true;
    writeWsPrefs(prefs);
    this.set({ wsPrefs: prefs });
    if ("focus" in changes && changes.focus != null && !prefs.keepRunning) {
      for (const thread of this.state.threads) {
        if (thread.status === "running" && this.outsideFocus(thread.project_id, prefs.focus)) void this.stop(thread.id);
      }
    }
    if (("focus" in changes && changes.focus !== before.focus) || ("notifyOthers" in changes && changes.notifyOthers !== before.notifyOthers)) {
      void this.syncNotify();
    }
  };

  private outsideFocus(projectId: string, focus: string | null): boolean {
    if (focus === null) return false;
    return (projectWorkspace(this.state.ws, projectId) ?? "machine") !== focus;
  }

  /** The projects whose desktop notifications are muted. */
  mutedProjects(): string[] {
    const s = this.state;
    if (s.wsPrefs.notifyOthers || !s.wsPrefs.focus || !workspaceMode(s.ws)) return [];
    return s.projects.filter((p) => this.outsideFocus(p.id, s.wsPrefs.focus)).map((p) => p.id);
  }

  syncNotify = async () => {
    try {
      await this.api.notifyMuted(this.mutedProjects());
    } catch {
      // ignored
    }
  };

  refreshWorkspaces = async () => {
    const now = new Date(this.now());
    let ws: WorkspacesOverview;
    try {
      ws = await this.api.workspacesOverview(startOfToday(now), startOfMonth(now));
    } catch {
      return;
    }
    if (!ws || typeof ws !== "object") return;
    const prefs = this.state.wsPrefs;
    const list = Array.isArray(ws.workspaces) ? ws.workspaces : [];
    let focus = prefs.focus;
    const keeps = prefs.focusChosen && (focus === null || focus === "machine" || list.some((w) => w.slug === focus));
    if (!keeps) focus = list.length < 2 ? null : (list.find((w) => w.state === "signed_in")?.slug ?? null);
    this.set({ ws, wsPrefs: focus === prefs.focus ? prefs : { ...prefs, focus } });
    await this.syncNotify();
  };

  // ---- cloud -----------------------------------------------------------------------------

  refreshPelko = async () => {
    try {
      const status = await this.api.pelkoStatus();
      if (status && typeof status === "object") this.set({ pelko: status });
    } catch {
      // the status stays as it was
    }
    await this.refreshAsks();
    await Promise.all([this.refreshLinks(), this.refreshWorkspaces()]);
  };

  refreshLinks = async () => {
    let answer: ProjectLink[];
    try {
      answer = await this.api.projectLinks();
    } catch {
      return;
    }
    if (!Array.isArray(answer)) return;
    this.set({ links: Object.fromEntries(answer.map((l) => [l.project_id, l])) });
    const keys = [...new Set(answer.map((l) => l.key).filter(Boolean))];
    const counts = await Promise.all(
      keys.map(async (key) => {
        try {
          const plan = await this.api.pelkoPlan(key);
          const initiatives = Array.isArray(plan?.initiatives) ? plan.initiatives : [];
          return initiatives.filter((i: unknown) => !["done", "archived"].includes(str(obj(i).status))).length;
        } catch {
          return 0;
        }
      }),
    );
    this.set({ initiativeCount: counts.reduce((a, b) => a + b, 0) });
  };

  refreshAsks = async () => {
    if (!this.state.pelko?.connected) {
      if (this.state.asks.length) this.set({ asks: [] });
      return;
    }
    try {
      const asks = await this.api.asksForMe();
      if (Array.isArray(asks)) this.set({ asks: asks.filter((a: Ask) => a?.status === "open") });
    } catch {
      // ignored
    }
  };

  logout = async () => {
    const answer = await this.guard(() => this.api.pelkoLogout());
    if (!answer) return;
    this.set({ links: {}, asks: [], initiativeCount: 0 });
    await this.refreshPelko();
  };

  // ---- personas --------------------------------------------------------------------------

  refreshPersonas = async () => {
    try {
      const personas = await this.api.personas();
      if (Array.isArray(personas)) this.set({ personas });
    } catch {
      // ignored
    }
  };

  savePersona = async (persona: unknown) => {
    const answer = await this.guard(() => this.api.savePersona(persona));
    if (!answer) return null;
    await this.refreshPersonas();
    return answer.value;
  };

  deletePersona = async (id: string) => {
    const answer = await this.guard(() => this.api.deletePersona(id));
    if (!answer) return;
    await this.refreshPersonas();
    this.set((s) => ({ threads: s.threads.map((t) => (t.persona_id === id ? { ...t, persona_id: null } : t)) }));
  };

  setDefaultPersona = async (id: string) => {
    const answer = await this.guard(() => this.api.setDefaultPersona(id));
    if (answer) await this.refreshPersonas();
  };

  // ---- updates ---------------------------------------------------------------------------

  checkUpdates = async () => {
    const updates: State["updates"] = {};
    try {
      const [extras, browse] = await Promise.all([this.api.skillsExtras(), this.api.pluginsBrowse()]);
      for (const extra of Array.isArray(extras) ? extras : []) {
        const e = obj(extra);
        if (e.kind !== "plugin" || !str(e.version)) continue;
        const plugin = (Array.isArray(browse) ? browse : [])
          .map(obj)
          .find((p) => p.name === e.name && p.marketplace === e.source);
        if (plugin && str(plugin.version) !== str(e.version)) updates[`plugin:${str(e.name)}`] = { to: str(plugin.version) };
      }
    } catch {
      // this part is left out
    }
    try {
      const skills = await this.api.skillsInstalled();
      for (const skill of Array.isArray(skills) ? skills : []) {
        const s = obj(skill);
        if (!str(s.from)) continue;
        try {
          const answer = await this.api.skillsCheckUpdate(str(s.dir));
          if (answer) {
            const version = str(obj(obj(answer).review).version);
            updates[str(s.dir)] = { to: version || "the latest", skill: answer };
          }
        } catch {
          // this skill is left out
        }
      }
    } catch {
      // this part is left out
    }
    this.set({ updates });
  };

  forgetUpdate = (key: string) => this.set((s) => ({ updates: without(s.updates, key) }));

  private async updateCommand(run: () => Promise<UpdateStatus>) {
    const answer = await this.guard(run);
    if (answer?.value) this.set({ appUpdate: answer.value });
  }
  checkAppUpdate = () => this.updateCommand(() => this.api.updateCheck());
  restartToUpdate = () => this.updateCommand(() => this.api.updateRestart());
  cancelUpdateRestart = () => this.updateCommand(() => this.api.updateCancelRestart());

  // ---- the agent's browser ---------------------------------------------------------------

  floatBrowser = (id: string) => this.set({ pip: id });
  dockBrowser = () => this.set({ pip: null });
  popOut = async (id: string) => {
    const answer = await this.guard<{ wayland?: boolean }>(() => this.api.popOut(id));
    if (!answer) return;
    this.set((s) => ({
      popped: { ...s.popped, [id]: obj(answer.value).wayland === true },
      pip: s.pip === id ? null : s.pip,
    }));
  };
  popIn = async (id: string) => {
    await this.guard(() => this.api.popIn(id));
  };
  takeOver = async (id: string, on: boolean) => {
    const answer = await this.guard(() => this.api.takeOver(id, on));
    if (!answer) return;
    this.browserOwnership(id, on && answer.value === true);
  };
  browserOwnership = (id: string, taken: boolean) => {
    if (!!this.state.taken[id] === taken) return;
    this.set((s) => ({ taken: taken ? { ...s.taken, [id]: true } : without(s.taken, id) }));
  };

  // ---- panels and overlays ---------------------------------------------------------------

  toggleChanges = () =>
    this.set((s) => ({ showChanges: !s.showChanges, showPreview: false, showTerminal: false, openTask: null }));
  showChangesPanel = () => this.set({ showChanges: true, showPreview: false, showTerminal: false });
  togglePreview = () =>
    this.set((s) => ({ showPreview: !s.showPreview, showChanges: false, showTerminal: false, openTask: null }));
  openBrowserTab = (tab: "preview" | "agent") =>
    this.set((s) => ({
      showPreview: !(s.showPreview && s.previewTab === tab),
      previewTab: tab,
      showChanges: false,
      showTerminal: false,
      openTask: null,
    }));
  setPreviewTab = (tab: "preview" | "agent") => this.set({ previewTab: tab });
  toggleTerminal = () =>
    this.set((s) => ({ showTerminal: !s.showTerminal, showChanges: false, showPreview: false, openTask: null }));
  openTaskPanel = (toolId: string | null) =>
    this.set({ openTask: toolId, showChanges: false, showPreview: false, showTerminal: false });
  mentionFile = (threadId: string, path: string) => this.set({ mention: { threadId, path } });
  takeMention = () => {
    const mention = this.state.mention;
    this.set({ mention: null });
    return mention;
  };
  toggleSidebar = () => this.set((s) => ({ sidebarHidden: !s.sidebarHidden }));
  openPalette = () => this.set({ palette: true });
  closePalette = () => this.set({ palette: false });
}

/** The tool id of a sub-agent task item (its `tool_id`). */
export function taskToolId(item: ThreadItem): string {
  return str(data(item).tool_id) || str(input(item).tool_id);
}
