// The page agent panel: a small thread on the right that works on the open cloud page, with the
// version it saved, its compare and its undo.
import { X } from "lucide-react";
import { type ReactNode, useEffect, useRef, useState } from "react";
import { errorText } from "../bridge/bridge";
import { agentInitials, agentName, personFirst, personInitials, personName } from "../lib/format";
import { data, input, str, toolLabel } from "../lib/items";
import { compareDescription, compareLines, type Line } from "../lib/pages";
import { useStore, useStoreObject } from "../store/react";
import type { Thread, ThreadItem } from "../types";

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

const SAVE_TOOLS = ["save_document", "edit_document_live", "save_creative_version", "apply_design_changes", "save_ux"];

function originOf(t: Thread): Record<string, unknown> {
  return t.origin && typeof t.origin === "object" ? (t.origin as Record<string, unknown>) : {};
}

/** The items after the last user item. */
function sinceLastUser(items: ThreadItem[]): ThreadItem[] {
  let at = -1;
  items.forEach((item, i) => item.kind === "user" && (at = i));
  return items.slice(at + 1);
}

/** The section the agent edits: its latest tool input's `section` (or `heading`), without leading #. */
export function editedSection(items: ThreadItem[]): string {
  for (const item of [...sinceLastUser(items)].reverse()) {
    if (item.kind !== "tool") continue;
    const given = str(input(item).section) || str(input(item).heading);
    if (given) return given.replace(/^[#\s]+/, "");
  }
  return "";
}

export function useAgentIdentity() {
  const persona = useStore((s) => s.personas.find((p) => p.is_default) ?? null);
  const pelko = useStore((s) => s.pelko);
  const gitUser = useStore((s) => s.gitUser);
  const you = personName({ account: pelko?.me?.account, gitlab: pelko?.me?.gitlab, gitUser });
  const name = agentName(persona, personFirst(you));
  return { persona, name, initials: agentInitials(persona?.name ?? "", personInitials(you)) };
}

export function PageAgent(props: PageAgentProps) {
  const { workspace, page } = props;
  const store = useStoreObject();
  const agent = useAgentIdentity();
  const thread = useStore(
    (s) => s.threads.filter((t) => originOf(t).pageId === page.id).sort((a, b) => b.updated_at - a.updated_at)[0] ?? null,
  );
  const items = useStore((s) => (thread ? (s.items[thread.id] ?? null) : null));
  const running = thread?.status === "running";
  const [saved, setSaved] = useState<{ version: number; before: number } | null>(null);
  const [busy, setBusy] = useState(false);
  const [text, setText] = useState("");
  const [compare, setCompare] = useState<{ lines: Line[]; before: number; version: number } | null>(null);
  const remembered = useRef(page.version);
  const noticed = useRef<string | null>(null);
  const wasRunning = useRef(false);
  const propsRef = useRef(props);
  propsRef.current = props;

  useEffect(() => {
    setSaved(null);
    remembered.current = page.version;
    noticed.current = null;
  }, [page.id]);

  useEffect(() => {
    if (thread) void store.loadItems(thread.id);
  }, [store, thread?.id]);

  // Once per page: a save after the last message, on a page past its first version.
  useEffect(() => {
    if (!items || noticed.current === page.id) return;
    noticed.current = page.id;
    const saving = sinceLastUser(items).some(
      (i) => i.kind === "tool" && SAVE_TOOLS.some((t) => str(data(i).name).endsWith(t)) && str(data(i).status) !== "error",
    );
    if (saving && page.version > 1) setSaved({ version: page.version, before: page.version - 1 });
  }, [items, page.id, page.version]);

  useEffect(() => {
    if (running) {
      wasRunning.current = true;
      propsRef.current.onRunning?.(true, editedSection(items ?? []));
      const timer = setInterval(() => void propsRef.current.reread().catch(() => null), 2000);
      return () => clearInterval(timer);
    }
    if (!wasRunning.current) return;
    wasRunning.current = false;
    propsRef.current.onRunning?.(false, "");
    void propsRef.current.reread().then(
      (version) => {
        if (version === null) return;
        if (version > remembered.current) setSaved({ version, before: remembered.current });
        remembered.current = version;
      },
      () => undefined,
    );
  }, [running, items]);

  const send = async () => {
    const message = text.trim();
    if (!message || busy) return;
    setBusy(true);
    remembered.current = page.version;
    try {
      await props.beforeSend?.().catch(() => undefined);
      if (thread) {
        if (await store.send(thread.id, message)) setText("");
      } else {
        const persona = agent.persona;
        const provider = persona?.provider || store.get().providers.find((p) => p.installed)?.id || "claude";
        const started = await store.start({
          provider,
          model: persona?.model ?? "",
          effort: persona?.effort ?? "",
          access: "edit",
          text: props.brief(message),
          personaId: persona?.id ?? null,
          workspace,
          stay: true,
          origin: {
            project: "",
            initiative: "",
            initiativeId: "",
            workItemId: "",
            tag: page.label.toUpperCase(),
            kind: page.kind,
            pageKind: page.kind,
            title: page.title,
            pageId: page.id,
            workspace,
          },
        });
        if (started) setText("");
      }
    } finally {
      setBusy(false);
    }
  };

  const showCompare = async () => {
    if (!saved) return;
    if (props.onCompare) return props.onCompare(saved.before, saved.version);
    if (page.kind === "ux") return;
    try {
      const [a, b] = await Promise.all([
        store.api.pageVersionText(page.kind, workspace, page.id, saved.before),
        store.api.pageVersionText(page.kind, workspace, page.id, saved.version),
      ]);
      setCompare({ lines: compareLines(String(a ?? ""), String(b ?? "")), before: saved.before, version: saved.version });
    } catch (failure) {
      store.fail(errorText(failure));
    }
  };

  const undo = async () => {
    if (!saved || !props.undo) return;
    setBusy(true);
    try {
      if (await props.undo(saved.before)) {
        const version = await props.reread();
        if (version !== null) remembered.current = version;
        setSaved(null);
      }
    } catch (failure) {
      store.fail(errorText(failure));
    } finally {
      setBusy(false);
    }
  };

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
      <form
        className="live-message"
        onSubmit={(e) => {
          e.preventDefault();
          void send();
        }}
      >
        <textarea
          value={text}
          onChange={(e) => setText(e.target.value)}
          placeholder={`Ask ${agent.name} to change this page…`}
          aria-label={`Message ${agent.name}`}
          rows={3}
        />
        <p className="quiet">Every change is a new version in Pelko — undo any time.</p>
        {running ? (
          <button type="button" className="chip small" onClick={() => thread && void store.stop(thread.id)}>
            Stop
          </button>
        ) : (
          <button type="submit" className="chip small" disabled={busy || !text.trim()}>
            Send
          </button>
        )}
      </form>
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
