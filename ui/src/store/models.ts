// The models of each agent program, loaded through the core and kept for five minutes.
import { errorText } from "../bridge/bridge";
import type { Api } from "../bridge/commands";
import type { ModelInfo } from "../types";
import { modelNameRule } from "../lib/format";

export interface ModelsEntry {
  models: ModelInfo[];
  status: "idle" | "loading" | "ready" | "error";
  error: string;
  loadedAt: number;
}

const FRESH_MS = 5 * 60 * 1000;
const EMPTY: ModelsEntry = { models: [], status: "idle", error: "", loadedAt: 0 };

export class ModelsCache {
  private entries = new Map<string, ModelsEntry>();
  private inFlight = new Map<string, Promise<ModelsEntry>>();
  private listeners = new Set<() => void>();
  private started = false;
  private providers: string[] = [];

  constructor(
    private api: Api,
    private now: () => number = Date.now,
  ) {}

  get(provider: string): ModelsEntry {
    return this.entries.get(provider) ?? EMPTY;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private put(provider: string, entry: ModelsEntry) {
    this.entries.set(provider, entry);
    for (const l of [...this.listeners]) l();
  }

  load(provider: string, refresh = false): Promise<ModelsEntry> {
    const running = this.inFlight.get(provider);
    if (running) return running;
    const known = this.entries.get(provider);
    if (!refresh && known?.status === "ready" && this.now() - known.loadedAt < FRESH_MS) return Promise.resolve(known);
    this.put(provider, { ...(known ?? EMPTY), status: "loading", error: "" });
    const task = (async () => {
      let entry: ModelsEntry;
      try {
        const answer = await this.api.models(provider, refresh);
        if (!Array.isArray(answer)) throw "The agent did not return its available models.";
        entry = { models: answer as ModelInfo[], status: "ready", error: "", loadedAt: this.now() };
      } catch (failure) {
        entry = { ...(this.entries.get(provider) ?? EMPTY), status: "error", error: errorText(failure) };
      }
      this.put(provider, entry);
      return entry;
    })();
    this.inFlight.set(provider, task);
    task.finally(() => this.inFlight.delete(provider));
    return task;
  }

  /** Loads the installed providers now, on window focus and every five minutes while shown. */
  start(providers: string[]) {
    this.providers = providers;
    const hidden = () => typeof document !== "undefined" && document.visibilityState === "hidden";
    const loadAll = () => {
      if (hidden()) return;
      for (const p of this.providers) void this.load(p);
    };
    loadAll();
    if (this.started) return;
    this.started = true;
    if (typeof window !== "undefined" && typeof window.addEventListener === "function") {
      window.addEventListener("focus", loadAll);
    }
    setInterval(loadAll, FRESH_MS);
  }

  label(provider: string, id: string): string {
    const found = this.get(provider).models.find((m) => m.id === id);
    return found?.label || modelNameRule(id);
  }
}
