// The page agent's data: its thread on the open page, the version it saved, and the compare and
// undo of that version.
import { useEffect, useRef, useState } from "react";
import { errorText } from "../bridge/bridge";
import { agentInitials, agentName, personFirst, personInitials, personName } from "../lib/format";
import { data, input, str } from "../lib/items";
import { compareLines, type Line } from "../lib/pages";
import { useStore, useStoreObject } from "../store/react";
import type { StartRequest, Store } from "../store/store";
import type { Thread, ThreadItem } from "../types";
import type { PageAgentProps } from "./PageAgent";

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

/**
 * Starts a thread that works on a cloud page: it edits, stays out of the way of the screen shown,
 * and its origin names the page, not a piece of work.
 */
export function startPageThread(store: Store, req: Omit<StartRequest, "access" | "origin" | "stay">, page: Record<string, unknown>) {
  return store.start({
    ...req,
    access: "edit",
    stay: true,
    origin: { project: "", initiative: "", initiativeId: "", workItemId: "", ...page },
  });
}

/** The header's switch of the page agent while a page is open: on or off, with the agent's face. */
export function agentSwitch(open: boolean, on: boolean, setOn: (change: (on: boolean) => boolean) => void, who: { name: string; initials: string }) {
  return open ? { on, toggle: () => setOn((v) => !v), name: who.name, initials: who.initials } : undefined;
}

export function useAgentIdentity() {
  const persona = useStore((s) => s.personas.find((p) => p.is_default) ?? null);
  const pelko = useStore((s) => s.pelko);
  const gitUser = useStore((s) => s.gitUser);
  const you = personName({ account: pelko?.me?.account, gitlab: pelko?.me?.gitlab, gitUser });
  const name = agentName(persona, personFirst(you));
  return { persona, name, initials: agentInitials(persona?.name ?? "", personInitials(you)) };
}

export function usePageAgent(props: PageAgentProps) {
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
        const started = await startPageThread(
          store,
          { provider, model: persona?.model ?? "", effort: persona?.effort ?? "", text: props.brief(message), personaId: persona?.id ?? null, workspace },
          { tag: page.label.toUpperCase(), kind: page.kind, pageKind: page.kind, title: page.title, pageId: page.id, workspace },
        );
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

  return { store, agent, thread, items, running, saved, busy, text, setText, compare, setCompare, send, showCompare, undo };
}
