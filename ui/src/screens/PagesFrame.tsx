// The frame the cloud pages share: the workspace they read, their header with tabs, history and
// the page's address in the cloud web app, and the faces of the people on the page.
import { ArrowLeft, ArrowRight, BarChart3, ExternalLink, File, Layout, Megaphone, Plus, RotateCw, Shield, X } from "lucide-react";
import { type ReactNode, useEffect, useState, useSyncExternalStore } from "react";
import { errorText } from "../bridge/bridge";
import { emptyHistory, type History, type PageId, presenceFaces, presencePeople, type PresencePerson, stepPage, visitPage } from "../lib/pages";
import { useStore, useStoreObject } from "../store/react";
import type { Store } from "../store/store";

const STORED = "pelko-desktop.pages-workspace";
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
    return localStorage.getItem(STORED);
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
    localStorage.setItem(STORED, slug);
  } catch {
    // the choice then lasts only as long as the window
  }
  publish(entry, { ...entry.value, workspace: slug });
}

export function useCloudAddress(): string {
  const host = useStore((s) => s.pelko?.host);
  return (host || DEFAULT_CLOUD).replace(/\/+$/, "");
}

/** Opens an address in the person's browser; a failure goes to the error toast. */
export function openInBrowser(store: Store, url: string) {
  void store.api.openUrl(url).catch((failure: unknown) => store.fail(errorText(failure)));
}

const TABS: { id: PageId; label: string; icon: ReactNode }[] = [
  { id: "docs", label: "Pelko Docs", icon: <File size={14} aria-hidden /> },
  { id: "ux", label: "Pelko UX", icon: <Layout size={14} aria-hidden /> },
  { id: "marketing", label: "Pelko Marketing", icon: <Megaphone size={14} aria-hidden /> },
  { id: "artifacts", label: "Pelko Artifacts", icon: <BarChart3 size={14} aria-hidden /> },
];

function goPage(store: Store, page: PageId) {
  if (page === "docs") store.goDocs();
  else if (page === "ux") store.goUx();
  else if (page === "marketing") store.goMarketing();
  else store.goArtifacts();
}

export interface HeaderProps {
  active: PageId;
  path: string;
  workspace: string | null;
  agent?: { on: boolean; toggle: () => void; name: string; initials: string };
  onReload?: () => void;
}

export function PagesHeader({ active, path, workspace, agent, onReload }: HeaderProps) {
  const store = useStoreObject();
  const entry = sharedOf(store);
  const cloud = useCloudAddress();
  const connected = useStore((s) => s.pelko?.connected === true);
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
  const bare = cloud.replace(/^[a-z]+:\/\//i, "");
  return (
    <header className="pages-head">
      <nav className="pages-tabs" aria-label="Pelko pages">
        {TABS.map((tab) =>
          tab.id === active ? (
            <span key={tab.id} className="pages-tab active" aria-current="page">
              {tab.icon}
              {tab.label}
              <button className="icon-button" aria-label="Close the Pelko pages" title="Close the Pelko pages: back home" onClick={() => store.goHome()}>
                <X size={12} aria-hidden />
              </button>
            </span>
          ) : (
            <button key={tab.id} className="pages-tab" onClick={() => goPage(store, tab.id)}>
              {tab.icon}
              {tab.label}
            </button>
          ),
        )}
        <button
          className="icon-button"
          aria-label={`Another page of ${bare}`}
          title={`Another page of ${bare}, in your browser`}
          onClick={() => openInBrowser(store, `${cloud}/dashboard`)}
        >
          <Plus size={14} aria-hidden />
        </button>
      </nav>
      <div className="pages-bar">
        <button className="icon-button" aria-label="Back" disabled={history.index <= 0} onClick={() => move(-1)}>
          <ArrowLeft size={14} aria-hidden />
        </button>
        <button className="icon-button" aria-label="Forward" disabled={history.index >= history.entries.length - 1} onClick={() => move(1)}>
          <ArrowRight size={14} aria-hidden />
        </button>
        <button className="icon-button" aria-label="Read the page again" disabled={!onReload} onClick={onReload}>
          <RotateCw size={14} aria-hidden />
        </button>
        <span className="pages-address" title="The same page in the Pelko web app">
          <Shield size={13} aria-hidden />
          <b>{bare}</b>
          <span>{path}</span>
          {connected && (
            <span className="state-mark" title="The workspace these pages read: choose another from the left column">
              Signed in{workspace ? ` · ${workspace}` : ""}
            </span>
          )}
        </span>
        <button className="chip small" onClick={() => openInBrowser(store, cloud + path)}>
          <ExternalLink size={13} aria-hidden /> Open in browser
        </button>
        {agent && (
          <button className={`chip small${agent.on ? " pressed" : ""}`} aria-pressed={agent.on} onClick={agent.toggle}>
            <span className="agent-mark" aria-hidden>
              {agent.initials}
            </span>
            {agent.name} on this page
          </button>
        )}
      </div>
    </header>
  );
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

export function PresenceFaces({ people, own }: { people: PresencePerson[]; own?: string | null }) {
  return (
    <span className="faces">
      {presenceFaces(people, own).map((f) => (
        <span key={f.key} className={f.agent ? "agent-mark" : "face"} title={f.title} role="img" aria-label={f.title}>
          {f.text}
        </span>
      ))}
    </span>
  );
}

/** The danger line under a page's header; nothing without a text. */
export function DangerLine({ text }: { text: string | null | undefined }) {
  return text ? (
    <p className="danger-line" role="alert">
      {text}
    </p>
  ) : null;
}
