// The ground of the store: its state, the listeners, the change of state during a push, and the
// run of a command whose failure goes to the error toast. The actions stand on it, one concern a file.
import { type Bridge, errorText } from "../bridge/bridge";
import type { Api } from "../bridge/commands";
import { Shell } from "../bridge/shell";
import type { Thread, ThreadItem } from "../types";
import { ModelsCache } from "./models";
import { initialState, type State } from "./state";

export interface StoreDeps {
  api: Api;
  bridge: Bridge;
  models?: ModelsCache;
  now?: () => number;
}

export type Listener = () => void;

export function without<T>(map: Record<string, T>, key: string): Record<string, T> {
  if (!(key in map)) return map;
  const next = { ...map };
  delete next[key];
  return next;
}

/** A flag map with the key set or, when `on` is false, without it. */
export function flagged(map: Record<string, true>, key: string, on: boolean): Record<string, true> {
  return on ? { ...map, [key]: true } : without(map, key);
}

export function byNewest(a: Thread, b: Thread) {
  return b.updated_at - a.updated_at;
}

export function joinBlank(first: string | undefined, second: string): string {
  return first ? `${first}\n\n${second}` : second;
}

export class StoreCore {
  protected state: State = initialState();
  private listeners = new Set<Listener>();
  readonly api: Api;
  readonly bridge: Bridge;
  readonly models: ModelsCache;
  readonly shell: Shell;
  protected now: () => number;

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
  protected own<T extends object>(value: T): T {
    if (this.fresh.has(value)) return value;
    const copy = (Array.isArray(value) ? value.slice() : { ...value }) as T;
    if (this.bridge.inBatch) this.fresh.add(copy);
    return copy;
  }

  protected maxId(list: ThreadItem[]): number {
    let max = this.maxIds.get(list);
    if (max === undefined) {
      max = -Infinity;
      for (const i of list) if (i.id > max) max = i.id;
      this.maxIds.set(list, max);
    }
    return max;
  }

  protected setMaxId(list: ThreadItem[], max: number) {
    this.maxIds.set(list, max);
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
}
