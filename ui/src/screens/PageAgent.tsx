// The page agent panel: a small thread on the right that works on the open cloud page, with the
// version it saved, its compare and its undo.
import { X } from "lucide-react";
import type { ReactNode } from "react";
import { data, str, toolLabel } from "../lib/items";
import { compareDescription } from "../lib/pages";
import { usePageAgent } from "./usePageAgent";

export interface PageDescriptor {
  id: string;
  title: string;
  kind: "doc" | "ux" | "creative";
  label: string;
  icon?: ReactNode;
  version: number;
  name: (version: number) => string;
}

export interface PageAgentProps {
  workspace: string;
  page: PageDescriptor;
  brief: (text: string) => string;
  reread: () => Promise<number | null>;
  undo?: (version: number) => Promise<boolean>;
  onRunning?: (running: boolean, section: string) => void;
  onClose?: () => void;
  beforeSend?: () => Promise<void>;
  onCompare?: (from: number, to: number) => void;
}

export function PageAgent(props: PageAgentProps) {
  const { page } = props;
  const { store, agent, thread, items, running, saved, busy, text, setText, compare, setCompare, send, showCompare, undo } = usePageAgent(props);
  const newWords = saved ? page.name(saved.version) : "";
  return (
    <aside className="page-agent live-panel" aria-label={`${agent.name} on this page`}>
      <div className="tool-row">
        <span className="agent-mark" aria-hidden>
          {agent.initials}
        </span>
        <b>{agent.name}</b>
        {running && <span className="mark small">Editing live</span>}
        {props.onClose && (
          <button className="icon-button" aria-label="Close the agent" onClick={props.onClose}>
            <X size={13} aria-hidden />
          </button>
        )}
      </div>
      <div className="tool-row">
        <span className="pill">
          {page.icon}
          {page.label} · {page.title}
        </span>
        <span className="pill">Pelko tools · your key</span>
      </div>
      {!thread ? (
        <p className="quiet">Ask {agent.name} to change this page. Every change is a new version in Pelko.</p>
      ) : (
        <ol className="plain-list page-steps">
          {(items ?? []).map((item) => (
            <li key={item.id} className={item.kind === "tool" && str(data(item).status) === "running" ? "live" : undefined}>
              {item.kind === "tool" ? toolLabel(str(data(item).name)) : str(data(item).text)}
            </li>
          ))}
        </ol>
      )}
      {saved && (
        <div className="tool-row">
          <span>{page.kind === "ux" ? newWords[0].toUpperCase() + newWords.slice(1) : `Saved as ${newWords}`}</span>
          {(page.kind !== "ux" || props.onCompare) && (
            <button className="chip small" disabled={busy} title={`What changed from ${page.name(saved.before)} to ${newWords}`} onClick={() => void showCompare()}>
              Compare
            </button>
          )}
          {props.undo && (
            <button className="chip small" disabled={busy} title={`Save ${page.name(saved.before)} again as the newest`} onClick={() => void undo()}>
              Undo
            </button>
          )}
        </div>
      )}
      <LiveMessage
        onSend={() => void send()}
        value={text}
        onChange={setText}
        box={{ placeholder: `Ask ${agent.name} to change this page…`, "aria-label": `Message ${agent.name}` }}
        foot={<p className="quiet">Every change is a new version in Pelko — undo any time.</p>}
        stopping={running}
        stop={{ onClick: () => thread && void store.stop(thread.id) }}
        sendDisabled={busy || !text.trim()}
      />
      {compare && (
        <div className="compare-dialog" role="dialog" aria-modal="true" aria-labelledby="page-compare-title" data-state="open">
          <h2 id="page-compare-title">
            {page.title}: {page.name(compare.before)} → {page.name(compare.version)}
          </h2>
          <p>{compareDescription(compare.lines)}</p>
          <ol className="plain-list compare-lines">
            {compare.lines.map((l, i) => (
              <li key={i} className={l.sign === "+" ? "added" : l.sign === "−" ? "removed" : undefined}>
                <span aria-hidden>{l.sign || " "}</span> {l.text}
              </li>
            ))}
          </ol>
          <button className="chip" onClick={() => setCompare(null)}>
            Close
          </button>
        </div>
      )}
    </aside>
  );
}

/** The message box of an agent working on a page: its text, what goes around it, and Send or Stop. */
export function LiveMessage(props: {
  onSend: () => void;
  value: string;
  onChange: (text: string) => void;
  box: { placeholder: string; "aria-label": string; title?: string };
  head?: ReactNode;
  foot?: ReactNode;
  stopping: boolean;
  stop: { onClick: () => void; "aria-label"?: string; title?: string };
  sendDisabled: boolean;
}) {
  return (
    <form
      className="live-message"
      onSubmit={(e) => {
        e.preventDefault();
        props.onSend();
      }}
    >
      {props.head}
      <textarea value={props.value} onChange={(e) => props.onChange(e.target.value)} {...props.box} rows={3} />
      {props.foot}
      {props.stopping ? (
        <button type="button" className="chip small" {...props.stop}>
          Stop
        </button>
      ) : (
        <button type="submit" className="chip small" disabled={props.sendDisabled}>
          Send
        </button>
      )}
    </form>
  );
}
