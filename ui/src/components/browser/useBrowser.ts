// The thread's browser as the page sees it: one watch per thread's browser for the whole page, shared
// by every panel of that thread; the chain that keeps one thread's browser commands from overlapping;
// the person's commands and the place of the native view. The only place the browser's panels call
// the core.
import { useEffect, useMemo, useState } from "react";
import { type Channel, errorText } from "../../bridge/bridge";
import { useStore, useStoreObject } from "../../store/react";
import type { Store } from "../../store/store";
import { applyWatchMessage, type Bounds, type BrowserView, INITIAL_VIEW, rewatchDelay, WATCH_FAILED_DELAY } from "./view";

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

export type BrowserPlace = "here" | "floating" | "popped";

/** Where the page shows the thread's browser: here, in the floating frame or in a window of its own. */
export function useBrowserPlace(threadId: string): { place: BrowserPlace; wayland: boolean } {
  const floating = useStore((s) => s.pip === threadId);
  const popped = useStore((s) => s.popped[threadId]);
  if (popped !== undefined) return { place: "popped", wayland: popped };
  return { place: floating ? "floating" : "here", wayland: false };
}

/** The store's taken flag follows the view whenever the view reports a shown tab. */
function useTakenInStep(store: Store, threadId: string, view: BrowserView) {
  useEffect(() => {
    if (view.target) store.browserOwnership(threadId, view.taken);
  }, [store, threadId, view]);
}

/** The person's command on the thread's browser, behind the thread's others; failures go to the toast. */
function browserCommand<T>(store: Store, threadId: string, run: () => Promise<T>) {
  return inBrowserChain(store, threadId, () => store.guard(run));
}

/**
 * One thread's browser as a panel shows it: its view while `watching`, whether the person has it, with
 * the store's flag kept in step, and the person's commands, each behind the thread's others.
 */
export function useThreadBrowser(threadId: string, watching: boolean) {
  const store = useStoreObject();
  const view = useBrowserView(store, threadId, watching);
  const taken = useStore((s) => !!s.taken[threadId]);
  useTakenInStep(store, threadId, view);
  const commands = useMemo(
    () => ({
      open: (url: string) => browserCommand(store, threadId, () => store.api.personOpen(threadId, url)),
      navigate: (to: "back" | "forward" | "reload") => void browserCommand(store, threadId, () => store.api.personNav(threadId, to)),
      showTab: (tab: string) => void browserCommand(store, threadId, () => store.api.personTab(threadId, tab)),
      close: () => void browserCommand(store, threadId, () => store.api.closeBrowser(threadId)),
      takeOver: (on: boolean) => void inBrowserChain(store, threadId, () => store.takeOver(threadId, on)),
    }),
    [store, threadId],
  );
  return { store, view, taken, ...commands };
}

/** Where the core draws one mounting instance of the thread's native browser, and whether it shows. */
export function mountBrowser(store: Store, threadId: string, instance: string, bounds: Bounds, visible: boolean): Promise<unknown> {
  return store.api.mountBrowser(threadId, instance, bounds, visible);
}

/** The instance is gone; a failure to say so is dropped. */
export function unmountBrowser(store: Store, threadId: string, instance: string): Promise<unknown> {
  return store.api.unmountBrowser(threadId, instance).catch(() => {});
}
