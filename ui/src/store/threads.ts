// Threads and their items: reading them, starting one, sending to it, and the person's changes to a
// thread (its name, settings, archive, removal, the files marked viewed).
import { obj, str } from "../lib/items";
import type { Thread, ThreadItem } from "../types";
import { byNewest, flagged, without } from "./core";
import { mergeItems, projectWorkspace } from "./selectors";
import { SettingsSlice } from "./settings";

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

export abstract class ThreadsSlice extends SettingsSlice {
  /** Loads the code of the thread screen, which the page fetches only once a thread opens. */
  threadScreenCode: (() => Promise<unknown>) | null = null;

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

  /** Runs a command that answers with the changed thread and puts the answer in its place. */
  private async change(run: () => Promise<Thread>) {
    const answer = await this.guard<Thread>(run);
    if (answer?.value) this.replaceInPlace(answer.value);
  }

  rename = (id: string, title: string) => this.change(() => this.api.rename(id, title));

  configure = (id: string, model: string, access: string, effort?: string | null) =>
    this.change(() => this.api.configure(id, model, access, effort ?? undefined));

  archive = async (id: string, archived: boolean) => {
    const answer = await this.guard(() => this.api.archive(id, archived));
    if (!answer) return;
    this.set((s) => ({ archived: flagged(s.archived, id, archived) }));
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
}
