// The frame the cloud pages share: their header with tabs, history and the page's address in the
// cloud web app, and the faces of the people on the page.
import { ArrowLeft, ArrowRight, BarChart3, ExternalLink, File, Layout, Megaphone, Plus, RotateCw, Shield, X } from "lucide-react";
import type { ReactNode } from "react";
import { AlertLine } from "../components/AlertLine";
import { useOpenUrl } from "../components/useOpenUrl";
import { type PageId, presenceFaces, type PresencePerson } from "../lib/pages";
import { useStore, useStoreObject } from "../store/react";
import { goPage, useCloudAddress, usePagesHistory } from "./usePages";

const TABS: { id: PageId; label: string; icon: ReactNode }[] = [
  { id: "docs", label: "Pelko Docs", icon: <File size={14} aria-hidden /> },
  { id: "ux", label: "Pelko UX", icon: <Layout size={14} aria-hidden /> },
  { id: "marketing", label: "Pelko Marketing", icon: <Megaphone size={14} aria-hidden /> },
  { id: "artifacts", label: "Pelko Artifacts", icon: <BarChart3 size={14} aria-hidden /> },
];

export interface HeaderProps {
  active: PageId;
  path: string;
  workspace: string | null;
  agent?: { on: boolean; toggle: () => void; name: string; initials: string };
  onReload?: () => void;
}

export function PagesHeader({ active, path, workspace, agent, onReload }: HeaderProps) {
  const store = useStoreObject();
  const openUrl = useOpenUrl();
  const cloud = useCloudAddress();
  const connected = useStore((s) => s.pelko?.connected === true);
  const { history, move } = usePagesHistory(active);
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
          onClick={() => openUrl.told(`${cloud}/dashboard`)}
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
        <button className="chip small" onClick={() => openUrl.told(cloud + path)}>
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


/** A cloud page's screen: the pages' header, the page's danger line, then the page. */
export function PagesScreen({ error, children, ...header }: HeaderProps & { error: string | null | undefined; children: ReactNode }) {
  return (
    <div className="screen pages">
      <PagesHeader {...header} />
      <AlertLine text={error} />
      {children}
    </div>
  );
}
