// Start-up and the core's events: the first read of the records, then the items, deltas, waiting
// flags and thread records the core pushes.
import { errorText } from "../bridge/bridge";
import { data, isPendingApproval, obj, str } from "../lib/items";
import type { Persona, Project, Provider, Thread, ThreadItem, UpdateStatus } from "../types";
import { byNewest, flagged, without } from "./core";
import type { Flags, View } from "./state";
import { TurnsSlice } from "./turns";

export const NOT_BUILT = "This part of Pelko is not built yet.";

export abstract class EventsSlice extends TurnsSlice {
  private started: Promise<void> | null = null;

  /** The start: its reads and the first screen's code. Every call answers the one start. */
  init(): Promise<void> {
    return (this.started ??= this.firstStart());
  }

  private async firstStart(): Promise<void> {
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
      // A start with no project leads straight to adding one. It happens once per start: a
      // person who leaves the screen finds the home screen's card that leads back to it.
      const asked = this.state.view;
      const view: View =
        (projects ?? []).length === 0 && asked.kind === "home" ? { kind: "addRepo", path: null, workspace: null } : asked;
      await this.startScreenCode?.(view).catch(() => {});
      this.set((s) => ({
        view: s.view === asked ? view : s.view,
        projects: projects ?? [],
        threads: [...(threads ?? [])].sort(byNewest),
        providers: providers ?? [],
        personas: personas ?? [],
        waiting: flags(waiting),
        archived: flags(archived),
        ready: true,
      }));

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
    this.setMaxId(list, Math.max(max, item.id));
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
    this.set((s) => ({ waiting: flagged(s.waiting, id, payload.waiting === true) }));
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

    this.turnEnded(thread);
  }
}
