// The cloud pages' shared data: the workspace they read (read once for every page), their history
// of tabs, the cloud's address, who is on a page, and the person's browser.
import { useEffect, useState, useSyncExternalStore } from "react";
import { errorText } from "../bridge/bridge";
import { emptyHistory, type History, type PageId, presencePeople, type PresencePerson, stepPage, visitPage } from "../lib/pages";
import { useStore, useStoreObject } from "../store/react";
import type { Store } from "../store/store";

// Where the pages keep the workspace they show; the overview sets it before it opens a page.
export const PAGES_WORKSPACE_KEY = "pelko-desktop.pages-workspace";
// The core's own default cloud address (its cloud_base_url without PELKO_CLOUD_URL), used until
// the status names the host in use.
export const DEFAULT_CLOUD = "https://cloud.pelko.example";

export interface PagesWorkspace {
  workspace: string | null;
  workspaces: { slug: string; name: string; projects: unknown[] }[] | null;
  error: string | null;
}

interface Shared {
  value: PagesWorkspace;
  reading: boolean;
  listeners: Set<() => void>;
  history: History;
}

const shared = new WeakMap<Store, Shared>();

function sharedOf(store: Store): Shared {
  let entry = shared.get(store);
  if (!entry) {
    entry = { value: { workspace: null, workspaces: null, error: null }, reading: false, listeners: new Set(), history: emptyHistory };
    shared.set(store, entry);
  }
  return entry;
}

function publish(entry: Shared, value: PagesWorkspace) {
  entry.value = value;
  for (const listener of [...entry.listeners]) listener();
}

function storedSlug(): string | null {
  try {
    return localStorage.getItem(PAGES_WORKSPACE_KEY);
  } catch {
    return null;
  }
}

// Read on first use, and again only after a failed read; never twice at once.
async function readWorkspace(store: Store, entry: Shared) {
  if (entry.reading || entry.value.workspaces) return;
  entry.reading = true;
  try {
    const layout = (await store.api.pelkoLayout()) as unknown;
    let list = (Array.isArray(layout) ? layout : [])
      .filter((w): w is Record<string, unknown> => !!w && typeof w === "object" && typeof w.slug === "string")
      .map((w) => ({ slug: String(w.slug), name: String(w.name ?? w.slug), projects: Array.isArray(w.projects) ? w.projects : [] }));
    if (list.length === 0) {
      const slug = String(await store.api.docsWorkspace());
      list = [{ slug, name: slug, projects: [] }];
    }
    const stored = storedSlug();
    const workspace = stored && list.some((w) => w.slug === stored) ? stored : list[0].slug;
    publish(entry, { workspace, workspaces: list, error: null });
  } catch (failure) {
    publish(entry, { ...entry.value, error: errorText(failure) });
  } finally {
    entry.reading = false;
  }
}

/** The workspace every cloud page reads; its first use starts the read. */
export function usePagesWorkspace(): PagesWorkspace {
  const store = useStoreObject();
  const entry = sharedOf(store);
  const value = useSyncExternalStore(
    (listener) => {
      entry.listeners.add(listener);
      return () => entry.listeners.delete(listener);
    },
    () => entry.value,
  );
  useEffect(() => {
    if (!entry.value.workspaces) void readWorkspace(store, entry);
  }, [store, entry]);
  return value;
}

/** Switches every page to a workspace of the list. */
export function choosePagesWorkspace(store: Store, slug: string) {
  const entry = sharedOf(store);
  if (!entry.value.workspaces?.some((w) => w.slug === slug)) return;
  try {
    localStorage.setItem(PAGES_WORKSPACE_KEY, slug);
  } catch {
    // the choice then lasts only as long as the window
  }
  publish(entry, { ...entry.value, workspace: slug });
}

export function useCloudAddress(): string {
  const host = useStore((s) => s.pelko?.host);
  return (host || DEFAULT_CLOUD).replace(/\/+$/, "");
}


export function goPage(store: Store, page: PageId) {
  if (page === "docs") store.goDocs();
  else if (page === "ux") store.goUx();
  else if (page === "marketing") store.goMarketing();
  else store.goArtifacts();
}

/** The tabs visited, shared by the pages; a step back or forward opens that page. */
export function usePagesHistory(active: PageId) {
  const store = useStoreObject();
  const entry = sharedOf(store);
  const [history, setHistory] = useState(entry.history);
  useEffect(() => {
    entry.history = visitPage(entry.history, active);
    setHistory(entry.history);
  }, [active, entry]);
  const move = (by: -1 | 1) => {
    const next = stepPage(entry.history, by);
    if (!next) return;
    entry.history = next;
    setHistory(next);
    goPage(store, next.entries[next.index]);
  };
  return { history, move };
}

/** Polls who is on a page every 15 seconds while the page is visible. */
export function usePresence(workspace: string | null, id: string | null, kind: string): PresencePerson[] {
  const store = useStoreObject();
  const [people, setPeople] = useState<PresencePerson[]>([]);
  useEffect(() => {
    setPeople([]);
    if (!workspace || !id) return;
    let gone = false;
    const tick = () => {
      if (document.hidden) return;
      store.api.presence(workspace, id, kind).then(
        (answer: unknown) => !gone && setPeople(presencePeople(answer)),
        () => !gone && setPeople([]),
      );
    };
    tick();
    const timer = setInterval(tick, 15_000);
    return () => {
      gone = true;
      clearInterval(timer);
    };
  }, [store, workspace, id, kind]);
  return people;
}
