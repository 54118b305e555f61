// One watch per thread's browser for the whole page, shared by every panel of that thread, and the
// chain that keeps one thread's browser commands from overlapping.
import { useEffect, useState } from "react";
import { type Channel, errorText } from "../../bridge/bridge";
import type { Store } from "../../store/store";
import { applyWatchMessage, type BrowserView, INITIAL_VIEW, rewatchDelay, WATCH_FAILED_DELAY } from "./view";

type Listener = (view: BrowserView) => void;

interface Watch {
  view: BrowserView;
  listeners: Set<Listener>;
  subscription: string;
  channel: Channel | null;
  timer: ReturnType<typeof setTimeout> | undefined;
  stopped: boolean;
}

/** The watches of one page: a thread's watch starts with its first panel and ends with its last. */
export class BrowserWatches {
  private watches = new Map<string, Watch>();

  constructor(private store: Store) {}

  /** Hands the listener the thread's view now and at every change; the answer ends the listening. */
  listen(threadId: string, listener: Listener): () => void {
    let watch = this.watches.get(threadId);
    if (!watch) {
      watch = { view: INITIAL_VIEW, listeners: new Set(), subscription: crypto.randomUUID(), channel: null, timer: undefined, stopped: false };
      this.watches.set(threadId, watch);
      this.start(threadId, watch);
    }
    watch.listeners.add(listener);
    listener(watch.view);
    const current = watch;
    return () => {
      if (!current.listeners.delete(listener) || current.listeners.size > 0) return;
      this.stop(threadId, current);
    };
  }

  private start(threadId: string, watch: Watch) {
    watch.timer = undefined;
    watch.channel?.close();
    const channel = this.store.bridge.openChannel((message) => {
      if (watch.stopped || watch.channel !== channel) return;
      this.change(watch, applyWatchMessage(watch.view, message));
      const delay = rewatchDelay(message);
      if (delay !== null) this.again(threadId, watch, delay);
    });
    watch.channel = channel;
    this.store.api.watchBrowser(threadId, watch.subscription, channel.token).catch((failure: unknown) => {
      if (watch.stopped || watch.channel !== channel) return;
      this.change(watch, { ...watch.view, error: errorText(failure) });
      this.again(threadId, watch, WATCH_FAILED_DELAY);
    });
  }

  private again(threadId: string, watch: Watch, delay: number) {
    if (watch.timer !== undefined) clearTimeout(watch.timer);
    watch.timer = setTimeout(() => !watch.stopped && this.start(threadId, watch), delay);
  }

  private change(watch: Watch, view: BrowserView) {
    if (view === watch.view) return;
    watch.view = view;
    for (const listener of [...watch.listeners]) listener(view);
  }

  private stop(threadId: string, watch: Watch) {
    watch.stopped = true;
    if (watch.timer !== undefined) clearTimeout(watch.timer);
    watch.channel?.close();
    watch.channel = null;
    if (this.watches.get(threadId) === watch) this.watches.delete(threadId);
    this.store.api.unwatchBrowser(watch.subscription).catch(() => {});
  }
}

const watchesOf = new WeakMap<Store, BrowserWatches>();

export function browserWatches(store: Store): BrowserWatches {
  let watches = watchesOf.get(store);
  if (!watches) watchesOf.set(store, (watches = new BrowserWatches(store)));
  return watches;
}

/** The thread's browser view while `watching`; the initial view otherwise. */
export function useBrowserView(store: Store, threadId: string, watching: boolean): BrowserView {
  const [view, setView] = useState<BrowserView>(INITIAL_VIEW);
  useEffect(() => {
    if (!watching) {
      setView(INITIAL_VIEW);
      return;
    }
    return browserWatches(store).listen(threadId, setView);
  }, [store, threadId, watching]);
  return watching ? view : INITIAL_VIEW;
}

const chainsOf = new WeakMap<Store, Map<string, Promise<unknown>>>();

/**
 * Runs a command on one thread's browser after the previous one of that thread has finished,
 * whether it succeeded or failed.
 */
export function inBrowserChain<T>(store: Store, threadId: string, run: () => Promise<T>): Promise<T> {
  let chains = chainsOf.get(store);
  if (!chains) chainsOf.set(store, (chains = new Map()));
  const before = chains.get(threadId) ?? Promise.resolve();
  const next = before.catch(() => undefined).then(run);
  const settled = next.catch(() => undefined);
  chains.set(threadId, settled);
  void settled.then(() => chains.get(threadId) === settled && chains.delete(threadId));
  return next;
}
