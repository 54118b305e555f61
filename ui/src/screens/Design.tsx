// The design screen: the workspace's UX tree with one item and its neighbours, and the live view
// of a whole design with the cloud's own editor embedded, its people, comments and suggestions.
import { EyeOff, File, Folder, Hand, Layout, MessageSquare } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import { errorText } from "../bridge/bridge";
import { type ModelChoice, ModelPicker } from "../components/ModelPicker";
import { agentInitials, personInitials, personName } from "../lib/format";
import {
  backOperations,
  changeSummary,
  type Comment,
  commentThreads,
  type CommentThread,
  firstSentence,
  designBrief,
  liveAge,
  liveWhen,
  type Mode,
  modeParagraph,
  nameInitials,
  parseSuggestion,
  personColour,
  threadPrefix,
  type Suggestion,
} from "../lib/design";
import { data, str, toolLabel, toolName, toolStatus } from "../lib/items";
import { readNewThreadPrefs } from "../lib/storage";
import { useStore, useStoreObject } from "../store/react";
import type { Store } from "../store/store";
import type { ThreadItem } from "../types";
import {
  applyEverywhereText,
  capitalise,
  type DrawnShape,
  drawingShapes,
  isApplyTool,
  isStepTool,
  type LiveScreen,
  outputRevision,
  peopleHere,
  type PersonHere,
  RECENT_MS,
  sinceLastUser,
  snapshotLabel,
  STATE_WORDS,
  toolScreen,
  touchedIds,
  undoAllOrder,
} from "./design/live";
import { pageModelSelection } from "./design/model";
import { COLOURS, Snapshot } from "./design/Snapshot";
import { PageAgent, useAgentIdentity } from "./PageAgent";
import { DangerLine, openInBrowser, PagesHeader, PresenceFaces, useCloudAddress, usePagesWorkspace, usePresence } from "./PagesFrame";
import "./pages.css";

export interface TreeNode {
  id: string;
  parentId?: string | null;
  kind: string;
  title: string;
  position: number;
  designId?: string;
  frameId?: string;
}

export interface UxItem {
  id: string;
  kind: string;
  title: string;
  html?: string;
  revision: number;
  designId?: string;
  frameId?: string;
}

const WIDTH = 1440;
const HEIGHT = 900;

function byPosition(a: { position: number; title: string }, b: { position: number; title: string }) {
  return a.position - b.position || a.title.localeCompare(b.title);
}

function childrenOf(tree: TreeNode[], parent: string | null): TreeNode[] {
  return tree.filter((n) => (n.parentId ?? null) === parent).sort(byPosition);
}

function nodes(answer: unknown): TreeNode[] {
  return (Array.isArray(answer) ? answer : []).filter((n) => n && typeof n === "object" && typeof n.id === "string") as TreeNode[];
}

/** A screen drawn at 1440 × 900 in a frame that allows only same-origin access, scaled to fit. */
export function Drawing({ html, title }: { html: string; title: string }) {
  const box = useRef<HTMLDivElement>(null);
  const [scale, setScale] = useState(1);
  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const measure = () => setScale(Math.min(1, (el.clientWidth || WIDTH) / WIDTH));
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);
  return (
    <div ref={box} className="drawing" style={{ height: HEIGHT * scale }}>
      <iframe
        title={title}
        sandbox="allow-same-origin"
        srcDoc={html}
        style={{ width: WIDTH, height: HEIGHT, transform: `scale(${scale})`, transformOrigin: "0 0" }}
      />
    </div>
  );
}

export function Design() {
  const store = useStoreObject();
  const pages = usePagesWorkspace();
  const workspace = pages.workspace;
  const [tree, setTree] = useState<TreeNode[] | null>(null);
  const [closed, setClosed] = useState<Set<string>>(new Set());
  const [item, setItem] = useState<UxItem | null>(null);
  const [reading, setReading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [live, setLive] = useState<{ design: string; focus: string | null } | null>(null);
  const [agentOn, setAgentOn] = useState(false);
  const asked = useRef(0);
  const agentFace = useAgentIdentity();
  const [snapshot, setSnapshot] = useState<{ id: string; revision: number; html: string; shapes: unknown } | null>(null);
  const [changing, setChanging] = useState(false);
  const [compare, setCompare] = useState<{ from: number; to: number } | null>(null);

  useEffect(() => {
    setTree(null);
    setItem(null);
    setLive(null);
    setError(null);
    setAgentOn(false);
    setSnapshot(null);
    setCompare(null);
    if (!workspace) return;
    let gone = false;
    store.api.uxTree(workspace).then(
      (answer: unknown) => !gone && setTree(nodes(answer)),
      (failure: unknown) => !gone && setError(errorText(failure)),
    );
    return () => {
      gone = true;
    };
  }, [store, workspace]);

  // A read again of the item shown (after its undo) stays in the screen view.
  const open = async (id: string, again = false) => {
    if (!workspace) return;
    const ask = ++asked.current;
    setReading(true);
    setError(null);
    try {
      const read = (await store.api.uxRead(workspace, id)) as UxItem;
      if (ask !== asked.current) return;
      setItem(read);
      if (read.designId && !again) setLive({ design: read.designId, focus: read.id });
    } catch (failure) {
      if (ask === asked.current) setError(errorText(failure));
    } finally {
      if (ask === asked.current) setReading(false);
    }
  };

  const takeSnapshot = async () => {
    if (!item || !workspace) return;
    let shapes: unknown = null;
    if (item.designId && item.frameId) shapes = await store.api.uxShapes(workspace, item.designId, item.frameId).catch(() => null);
    setSnapshot({ id: item.id, revision: item.revision, html: item.html ?? "", shapes });
  };

  const screenUndo = async (): Promise<boolean> => {
    if (!item || !workspace) return false;
    const kept = snapshot && snapshot.id === item.id && snapshot.shapes !== null ? snapshot : null;
    try {
      if (item.designId && item.frameId && !kept) {
        await store.api.uxUndoRevision(workspace, item.designId, item.frameId);
      } else if (!kept || !item.designId || !item.frameId) {
        setError("There is no earlier copy of this screen to go back to; Pelko keeps its revisions.");
        return false;
      } else {
        await store.api.uxUndo(workspace, item.designId, item.frameId, kept.shapes);
      }
      return true;
    } catch (failure) {
      setError(errorText(failure));
      return false;
    }
  };

  if (live && workspace) {
    return (
      <LiveDesign
        key={live.design}
        workspace={workspace}
        design={live.design}
        focus={live.focus}
        tree={tree ?? []}
        onBack={() => setLive(null)}
        onDesign={(design) => setLive({ design, focus: null })}
      />
    );
  }

  const parent = item && tree ? tree.find((n) => n.id === tree.find((m) => m.id === item.id)?.parentId) : undefined;
  const workflow = item?.kind === "screen" && parent?.kind === "workflow" ? parent : undefined;
  const path = `/dashboard/w/${workspace ?? "…"}/ux${item ? `?item=${item.id}` : ""}`;

  const row = (node: TreeNode, level: number): React.ReactNode => {
    const container = node.kind === "folder" || node.kind === "workflow";
    const expanded = container && !closed.has(node.id);
    const Icon = node.kind === "folder" ? Folder : node.kind === "workflow" ? Layout : File;
    return (
      <li key={node.id}>
        <button
          className={`tree-row${item?.id === node.id ? " active" : ""}`}
          style={{ paddingLeft: 8 + 14 * level }}
          aria-expanded={node.kind === "folder" ? expanded : undefined}
          onClick={() => {
            if (node.kind === "folder") {
              setClosed((s) => {
                const next = new Set(s);
                if (next.has(node.id)) next.delete(node.id);
                else next.add(node.id);
                return next;
              });
            } else void open(node.id);
          }}
        >
          <Icon size={14} aria-hidden /> {node.title}
        </button>
        {expanded && tree && <ul className="tree">{childrenOf(tree, node.id).map((c) => row(c, level + 1))}</ul>}
      </li>
    );
  };

  return (
    <div className="screen pages">
      <PagesHeader
        active="ux"
        path={path}
        workspace={workspace}
        agent={item ? { on: agentOn, toggle: () => setAgentOn((v) => !v), name: agentFace.name, initials: agentFace.initials } : undefined}
      />
      <DangerLine text={pages.error ?? error} />
      <div className="pages-body">
        <aside className="pages-side" aria-label="Designs">
          {workflow ? (
            <>
              {item?.designId ? (
                <button
                  className="link-button"
                  title={`${workflow.title}, live: who is on it and what each one does, comments and suggestions`}
                  onClick={() => setLive({ design: item.designId!, focus: item.id })}
                >
                  {workflow.title}
                </button>
              ) : (
                <h2 className="side-caption">{workflow.title}</h2>
              )}
              <ul className="tree">
                {childrenOf(tree ?? [], workflow.id)
                  .filter((n) => n.kind === "screen")
                  .map((n) => (
                    <li key={n.id}>
                      <button className={`tree-row${n.id === item?.id ? " active" : ""}`} aria-current={n.id === item?.id} onClick={() => void open(n.id)}>
                        <File size={14} aria-hidden /> {n.title}
                      </button>
                    </li>
                  ))}
              </ul>
              <button className="link-button" onClick={() => setItem(null)}>
                All designs
              </button>
            </>
          ) : (
            <>
              <h2 className="side-caption">Designs</h2>
              {!tree ? <p className="quiet">Reading the design…</p> : <ul className="tree">{childrenOf(tree, null).map((n) => row(n, 0))}</ul>}
            </>
          )}
        </aside>
        <article className="pages-article">
          {reading ? (
            <p className="quiet">Reading…</p>
          ) : !item ? (
            <p className="quiet">Open a workflow or a screen on the left. It is read from Pelko, as it is there now.</p>
          ) : (
            <ItemView
              item={item}
              workspace={workspace!}
              tree={tree ?? []}
              workflow={workflow}
              onOpen={(id) => void open(id)}
              onLive={() => item.designId && setLive({ design: item.designId, focus: item.id })}
              onError={setError}
              changing={changing ? agentFace.name : null}
              panelOpen={agentOn}
              snapshotTaken={snapshot?.id === item.id}
              onUndo={async () => {
                if (await screenUndo()) void open(item.id, true);
              }}
            />
          )}
        </article>
        {agentOn && item && workspace && (
          <PageAgent
            workspace={workspace}
            page={{ id: item.id, title: item.title, kind: "ux", label: "UX", version: item.revision, name: (r) => `design revision ${r}` }}
            brief={(text) =>
              [
                `This thread works on the Pelko UX item “${item.title}” (workspace ${workspace}, item id ${item.id}).`,
                item.designId
                  ? "Read it with get_ux and get_ux_structure, then change it with apply_design_changes: each change is a new revision people see in Pelko."
                  : "Read it with get_ux, then save it with save_ux (the same id): each save is a new revision people see in Pelko.",
                "",
                text.trim(),
              ].join("\n")
            }
            reread={async () => {
              const read = (await store.api.uxRead(workspace, item.id)) as UxItem;
              setItem(read);
              return typeof read?.revision === "number" ? read.revision : null;
            }}
            onRunning={(running) => setChanging(running)}
            beforeSend={takeSnapshot}
            undo={item.designId && item.frameId ? () => screenUndo() : undefined}
            onCompare={(from, to) => setCompare({ from, to })}
            onClose={() => setAgentOn(false)}
          />
        )}
      </div>
      {compare && item && (
        <div className="compare-dialog" role="dialog" aria-modal="true" aria-labelledby="screen-compare-title" data-state="open">
          <h2 id="screen-compare-title">
            {item.title}: design revision {compare.from} → {compare.to}
          </h2>
          <p>The screen as it was when you asked, and as it is now in Pelko.</p>
          <div className="screen-cards">
            <figure className="screen-card">
              <figcaption>Revision {compare.from} · before</figcaption>
              {snapshot?.id === item.id ? <Drawing html={snapshot.html} title={`Revision ${compare.from}`} /> : <p className="quiet">The earlier drawing was not kept here.</p>}
            </figure>
            <figure className="screen-card">
              <figcaption>Revision {compare.to} · now</figcaption>
              <Drawing html={item.html ?? ""} title={`Revision ${compare.to}`} />
            </figure>
          </div>
          <button className="chip" onClick={() => setCompare(null)}>
            Close
          </button>
        </div>
      )}
    </div>
  );
}

function ItemView(props: {
  item: UxItem;
  workspace: string;
  tree: TreeNode[];
  workflow?: TreeNode;
  onOpen: (id: string) => void;
  onLive: () => void;
  onError: (text: string) => void;
  changing: string | null;
  panelOpen: boolean;
  snapshotTaken: boolean;
  onUndo: () => Promise<void>;
}) {
  const { item, workspace, tree, workflow } = props;
  const store = useStoreObject();
  const cloud = useCloudAddress();
  const people = usePresence(workspace, item.id, "ux");
  const [neighbours, setNeighbours] = useState<Record<string, string>>({});
  const screens = workflow ? childrenOf(tree, workflow.id).filter((n) => n.kind === "screen") : [];
  const at = screens.findIndex((n) => n.id === item.id);
  const previous = at > 0 ? screens[at - 1] : undefined;
  const next = at >= 0 ? screens[at + 1] : undefined;

  useEffect(() => {
    setNeighbours({});
    let gone = false;
    for (const n of [previous, next]) {
      if (!n) continue;
      store.api.uxRead(workspace, n.id).then(
        (read: UxItem) => !gone && typeof read?.html === "string" && setNeighbours((s) => ({ ...s, [n.id]: read.html! })),
        () => undefined,
      );
    }
    return () => {
      gone = true;
    };
  }, [store, workspace, item.id]);

  const meta = (
    <span className="item-meta">
      <PresenceFaces people={people} />
      <span>Design revision {item.revision}</span>
      {item.designId && item.frameId && !props.snapshotTaken && (
        <button className="chip small" title="Go back to the screen's previous revision in Pelko" onClick={() => void props.onUndo()}>
          Undo
        </button>
      )}
    </span>
  );

  if (typeof item.html !== "string") {
    const children = childrenOf(tree, item.id);
    return (
      <>
        <p className="quiet">
          {item.kind} {meta}
        </p>
        {item.kind !== "screen" && <h1>{item.title}</h1>}
        {children.length === 0 ? (
          <p className="quiet">Nothing drawn here yet.</p>
        ) : (
          <ul className="plain-list">
            {children.map((c) => (
              <li key={c.id}>
                <button className="link-button" onClick={() => props.onOpen(c.id)}>
                  {c.title}
                </button>
              </li>
            ))}
          </ul>
        )}
      </>
    );
  }

  const host = cloud.replace(/^[a-z]+:\/\//i, "");
  const editUrl = `${cloud}/dashboard/w/${workspace}/ux/engine/edit/${item.designId}`;
  return (
    <>
      <div className="tool-row">
        {item.designId &&
          ["Select", "Rectangle", "Text", "Ellipse", "Pen"].map((tool) => (
            <button
              key={tool}
              className="chip small"
              aria-label={`${tool}, in Pelko's editor`}
              title={`${tool}: draw it in Pelko's editor, on ${host}`}
              onClick={() => openInBrowser(store, editUrl)}
            >
              {tool}
            </button>
          ))}
        {!(item.kind === "screen" && workflow) && (
          <button className="chip small" title="The whole design, live: who is on it and what each one does, comments and suggestions" onClick={props.onLive}>
            Live
          </button>
        )}
        {item.kind === "screen" && !props.panelOpen && meta}
      </div>
      <div className="screen-cards">
        {previous && (
          <button className="screen-card side" onClick={() => props.onOpen(previous.id)}>
            {previous.title}
            {neighbours[previous.id] && <Drawing html={neighbours[previous.id]} title={previous.title} />}
          </button>
        )}
        <figure className="screen-card">
          <figcaption>
            {item.title} {props.changing && <span className="state-mark">↖ {props.changing} is changing</span>}
          </figcaption>
          <Drawing html={item.html} title={item.title} />
        </figure>
        {next && (
          <button className="screen-card side" onClick={() => props.onOpen(next.id)}>
            {next.title}
            {neighbours[next.id] && <Drawing html={neighbours[next.id]} title={next.title} />}
          </button>
        )}
      </div>
    </>
  );
}

const MODES: { id: Mode; label: string; title: string }[] = [
  { id: "live", label: "Edit live", title: "The agent applies its changes; each one is a revision" },
  { id: "suggest", label: "Suggest", title: "The agent leaves its changes as suggestions; you apply them" },
  { id: "comment", label: "Comment only", title: "The agent leaves comments and changes nothing" },
];
const MODE_KEY = "pelko-desktop.ux-mode";
// Applied suggestions whose marker comment is still to be posted, by comment id.
const PENDING_KEY = "pelko-desktop.ux-applied-pending";

interface Undo {
  revision: number | null;
  back: ReturnType<typeof backOperations>;
  at: number;
}

interface PendingMarker {
  design: string;
  screen: string;
  body: string;
  revision: number | null;
}

/** Only a suggestion for the open design (or naming none) may be applied to it. */
export function applicable(suggestion: Suggestion, design: string): boolean {
  return !suggestion.design || suggestion.design === design;
}

/** A suggestion applied here whose marker is not posted yet reads as applied. */
function withPending(t: CommentThread, pending: Record<string, PendingMarker>): CommentThread {
  const s = t.suggestion;
  if (!s || s.state !== "open" || !(s.comment.id in pending)) return t;
  return { ...t, suggestion: { ...s, state: "applied", revision: pending[s.comment.id].revision } };
}
const HIDDEN_KEY = "pelko-desktop.ux-resolved";

function readJson<T>(key: string, fallback: T): T {
  try {
    const raw = localStorage.getItem(key);
    return raw ? (JSON.parse(raw) as T) : fallback;
  } catch {
    return fallback;
  }
}

function writeJson(key: string, value: unknown) {
  try {
    localStorage.setItem(key, JSON.stringify(value));
  } catch {
    // kept for this window only
  }
}

interface LiveProps {
  workspace: string;
  design: string;
  focus: string | null;
  tree: TreeNode[];
  onBack: () => void;
  onDesign: (design: string) => void;
}

function originOf(origin: unknown): Record<string, unknown> {
  return origin && typeof origin === "object" ? (origin as Record<string, unknown>) : {};
}

export function LiveDesign({ workspace, design, focus, tree, onBack, onDesign }: LiveProps) {
  const store = useStoreObject();
  const cloud = useCloudAddress();
  const pelko = useStore((s) => s.pelko);
  const gitUser = useStore((s) => s.gitUser);
  const thread = useStore((s) =>
    s.threads
      .filter((t) => originOf(t.origin).pageId === design)
      .sort((a, b) => b.updated_at - a.updated_at)[0] ?? null,
  );
  const items = useStore((s) => (thread ? (s.items[thread.id] ?? null) : null));
  const personas = useStore((s) => s.personas);
  const providers = useStore((s) => s.providers);
  const [chosenModel, setChosenModel] = useState<ModelChoice | null>(null);
  const [changingModel, setChangingModel] = useState(false);
  const running = thread?.status === "running";
  const [info, setInfo] = useState<{ name: string; revision: number } | null>(null);
  const [comments, setComments] = useState<Comment[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [editor, setEditor] = useState(true);
  const [agentOn, setAgentOn] = useState(true);
  const [focused, setFocused] = useState<string | null>(focus);
  const [drawings, setDrawings] = useState<Record<string, string>>({});
  const [copied, setCopied] = useState(false);
  const [tab, setTab] = useState<"activity" | "comments" | "suggestions">("activity");
  const [chosenKey, setChosenKey] = useState<string | null>(null);
  const [draft, setDraft] = useState("");
  const [sent, setSent] = useState(false);
  const [versions, setVersions] = useState<Version[]>([]);
  useEffect(() => {
    if (!running) setSent(false);
  }, [running]);
  const [hidden, setHidden] = useState<Set<string>>(() => new Set(readJson<string[]>(HIDDEN_KEY, [])));
  const [mode, setModeState] = useState<Mode>(() => {
    const stored = readJson<Record<string, Mode>>(MODE_KEY, {})[design];
    const fromThread = originOf(thread?.origin).pageMode;
    return stored ?? (fromThread === "suggest" || fromThread === "comment" || fromThread === "live" ? fromThread : "live");
  });
  const people = usePresence(workspace, design, "ux");
  const [refresh, setRefresh] = useState(0);
  const [busy, setBusy] = useState(false);
  const [undos, setUndos] = useState<Record<string, Undo>>({});
  const [pending, setPending] = useState<Record<string, PendingMarker>>(() => readJson(PENDING_KEY, {}));
  // Frames found with ux_frame by id, and the frames each recent version changed, asked once each.
  const [frameNames, setFrameNames] = useState<Record<string, string>>({});
  const askedFrames = useRef(new Set<string>());
  const [versionFrames, setVersionFrames] = useState<Record<number, { frame: string; shapes: string[] }[]>>({});
  const askedVersions = useRef(new Set<number>());
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 5000);
    return () => clearInterval(timer);
  }, []);

  const parentPos = (n: TreeNode) => tree.find((p) => p.id === n.parentId)?.position ?? 0;
  const screens = tree
    .filter((n) => n.kind === "screen" && n.designId === design)
    .sort((a, b) => parentPos(a) - parentPos(b) || a.position - b.position);
  const first12 = screens.slice(0, 12);
  const screenKey = first12.map((s) => s.id).join(",");
  const liveScreens: LiveScreen[] = screens.map((s) => ({ id: s.id, title: s.title, frameId: s.frameId ?? null }));
  const address = `${cloud}/dashboard/w/${workspace}/ux/engine/edit/${design}`;

  useEffect(() => {
    if (thread) void store.loadItems(thread.id);
  }, [store, thread?.id]);

  useEffect(() => {
    let gone = false;
    const read = async () => {
      if (document.hidden) return;
      const [d, vs, ...lists] = await Promise.all([
        store.api.uxDesign(workspace, design).then(
          (v: unknown) => ({ ok: true as const, v }),
          (f: unknown) => ({ ok: false as const, f }),
        ),
        store.api.uxVersions(workspace, design).catch(() => []),
        ...first12.map((s) =>
          store.api.uxComments(workspace, s.id).then(
            (list: unknown) => (Array.isArray(list) ? list : []).map((c: Comment) => ({ ...c, selector: c.selector ?? "", screen: s.id })),
            () => [] as Comment[],
          ),
        ),
      ]);
      if (gone) return;
      setComments(lists.flat());
      setVersions(Array.isArray(vs) ? vs : []);
      if (d.ok) {
        const value = d.v as { name?: string; revision?: number };
        setInfo({ name: String(value?.name ?? ""), revision: Number(value?.revision ?? 0) });
        setError(null);
        store.setCrumb(`${cloud.replace(/^[a-z]+:\/\//i, "")} / UX / ${value?.name ?? ""}`);
      } else setError(errorText(d.f));
    };
    void read();
    const timer = setInterval(() => void read(), running ? 2000 : 10_000);
    return () => {
      gone = true;
      clearInterval(timer);
    };
  }, [store, workspace, design, screenKey, running, refresh]);

  // A marker that could not be posted is tried again with every read of the design; until it is posted the
  // suggestion counts as applied here, so it cannot be applied twice.
  useEffect(() => {
    const waiting = Object.entries(pending).filter(([, m]) => m.design === design);
    if (waiting.length === 0) return;
    let gone = false;
    void (async () => {
      for (const [id, m] of waiting) {
        try {
          await store.api.uxComment(workspace, m.screen, m.body, `pelko:applied:${id}`, "Pelko Desktop");
        } catch {
          continue;
        }
        if (gone) return;
        setPending((all) => {
          const next = { ...all };
          delete next[id];
          writeJson(PENDING_KEY, next);
          return next;
        });
      }
    })();
    return () => {
      gone = true;
    };
  }, [store, workspace, design, info]);

  useEffect(() => () => store.setCrumb(null), [store]);

  // The drawings of the current revision; the shapes they show are known once every read settled.
  const [drawn, setDrawn] = useState(false);
  useEffect(() => {
    if (!info) return;
    let gone = false;
    let left = first12.length;
    const settle = (id: string, html: string | null) => {
      if (gone) return;
      setDrawings((d) => {
        const next = { ...d };
        if (html !== null) next[id] = html;
        else delete next[id];
        return next;
      });
      if (--left === 0) setDrawn(true);
    };
    if (left === 0) setDrawn(true);
    for (const s of first12) {
      store.api.uxRead(workspace, s.id).then(
        (read: UxItem) => settle(s.id, typeof read?.html === "string" ? read.html : null),
        () => settle(s.id, null),
      );
    }
    return () => {
      gone = true;
    };
  }, [store, workspace, info?.revision, screenKey]);

  const shapes = useMemo(() => {
    const all = new Map<string, DrawnShape>();
    for (const s of first12) {
      const html = drawings[s.id];
      if (!html) continue;
      for (const [id, shape] of drawingShapes(html, s.id)) if (!all.has(id)) all.set(id, shape);
    }
    return all;
  }, [drawings, screenKey]);

  const toolItems = (items ?? []).filter((i) => i.kind === "tool");
  const applyInputs = toolItems.filter((i) => isApplyTool(toolName(i))).map((i) => data(i).input);
  const touched = touchedIds(applyInputs);
  const touchedKey = touched.join(",");

  // Shapes and frames the agent touched that no drawing shows are looked up once each.
  useEffect(() => {
    if (!drawn) return;
    const frames = new Set(screens.map((s) => s.frameId).filter(Boolean));
    const ask = touched.filter((id) => !frames.has(id) && !shapes.has(id) && !askedFrames.current.has(id)).slice(0, 24);
    if (ask.length === 0) return;
    let gone = false;
    for (const id of ask) {
      askedFrames.current.add(id);
      store.api.uxFrame(workspace, design, id).then(
        (found: unknown) => {
          const f = originOf(found);
          if (!gone && typeof f.id === "string") setFrameNames((n) => ({ ...n, [id]: String(f.name ?? f.id) }));
        },
        () => undefined,
      );
    }
    return () => {
      gone = true;
    };
  }, [store, workspace, design, touchedKey, shapes, screenKey, drawn]);

  const recent = versions.filter((v) => now - (Date.parse(v.createdAt) || 0) <= RECENT_MS);
  const recentKey = recent.map((v) => v.number).join(",");
  const frames12 = first12.map((s) => s.frameId).filter((f): f is string => !!f);

  // Where each recent version happened: the frames it changed, asked once per version.
  useEffect(() => {
    const ask = recent.slice(0, 3).filter((v) => !askedVersions.current.has(v.number));
    if (ask.length === 0) return;
    let gone = false;
    for (const v of ask) {
      askedVersions.current.add(v.number);
      store.api.uxVersionFrames(workspace, design, v.number, frames12).then(
        (answer: unknown) => {
          const list = (Array.isArray(answer) ? answer : [])
            .map((e) => originOf(e))
            .filter((e) => typeof e.frame === "string")
            .map((e) => ({ frame: String(e.frame), shapes: (Array.isArray(e.shapes) ? e.shapes : []).filter((x: unknown): x is string => typeof x === "string") }));
          if (!gone) setVersionFrames((m) => ({ ...m, [v.number]: list }));
        },
        () => undefined,
      );
    }
    return () => {
      gone = true;
    };
  }, [store, workspace, design, recentKey, screenKey]);

  const versionScreen = (n: number) => {
    const answer = versionFrames[n];
    if (!answer) return null;
    return first12.find((s) => s.frameId && answer.some((e) => e.frame === s.frameId))?.id ?? null;
  };
  // The newest recent version that changed shapes on each screen.
  const screenVersion: Record<string, { number: number; author: string; shapes: string[] }> = {};
  for (const v of recent) {
    for (const s of first12) {
      const changed = versionFrames[v.number]?.find((e) => e.frame === s.frameId && e.shapes.length > 0);
      if (!changed) continue;
      const known = screenVersion[s.id];
      if (!known || v.number > known.number) screenVersion[s.id] = { number: v.number, author: v.author || "Someone", shapes: changed.shapes };
    }
  }

  const setMode = (next: Mode) => {
    setModeState(next);
    writeJson(MODE_KEY, { ...readJson<Record<string, Mode>>(MODE_KEY, {}), [design]: next });
    if (thread) void store.api.threadPageMode(thread.id, next).catch((f: unknown) => store.fail(errorText(f)));
  };

  const share = async () => {
    try {
      await navigator.clipboard.writeText(address);
      setCopied(true);
      setTimeout(() => setCopied(false), 1500);
    } catch {
      openInBrowser(store, address);
    }
  };

  const gitlabName = pelko?.me?.gitlab?.name || pelko?.me?.gitlab?.username || "";
  const forWhom = gitlabName ? ` for ${gitlabName}` : "";

  const run = async (work: () => Promise<void>) => {
    setBusy(true);
    try {
      await work();
    } catch (failure) {
      store.fail(errorText(failure));
    } finally {
      setBusy(false);
      setRefresh((n) => n + 1);
    }
  };

  const apply = (t: CommentThread) =>
    run(async () => {
      const s = t.suggestion;
      if (!s || s.state !== "open" || !applicable(s.suggestion, design)) return;
      const { comment, suggestion } = s;
      await store.api.uxApply(
        workspace,
        design,
        comment.author,
        suggestion.changes.map((c) => ({ op: "set", id: c.id, properties: c.set })),
      );
      const after = (await store.api.uxDesign(workspace, design).catch(() => null)) as { revision?: unknown } | null;
      const revision = typeof after?.revision === "number" ? after.revision : null;
      setUndos((u) => ({ ...u, [comment.id]: { revision, back: backOperations(suggestion), at: Date.now() } }));
      const body = `Applied ${comment.author}'s suggestion${forWhom}${revision !== null ? ` · revision ${revision}` : ""}.`;
      try {
        await store.api.uxComment(workspace, t.screen, body, `pelko:applied:${comment.id}`, "Pelko Desktop");
      } catch {
        setPending((all) => {
          const next = { ...all, [comment.id]: { design, screen: t.screen, body, revision } };
          writeJson(PENDING_KEY, next);
          return next;
        });
      }
    });

  const dismiss = (t: CommentThread) =>
    run(async () => {
      const s = t.suggestion;
      if (!s) return;
      await store.api.uxComment(
        workspace,
        t.screen,
        `Dismissed ${s.comment.author}'s suggestion${forWhom}.`,
        `pelko:dismissed:${s.comment.id}`,
        "Pelko Desktop",
      );
    });

  const undoSuggestion = (id: string) =>
    run(async () => {
      const undo = undos[id];
      if (!undo) return;
      await store.api.uxApply(workspace, design, "Pelko Desktop (undo)", undo.back);
      setUndos((u) => {
        const next = { ...u };
        delete next[id];
        return next;
      });
    });

  // Revisions go back newest first on all the design's screens; the first failure stops the rest.
  const undoRevisions = (numbers: number[]) =>
    run(async () => {
      const frames = screens.map((s) => s.frameId).filter((f): f is string => !!f);
      for (const n of undoAllOrder(numbers)) await store.api.uxUndoVersion(workspace, design, n, frames);
    });

  const you = personName({ account: pelko?.me?.account, gitlab: pelko?.me?.gitlab, gitUser });
  const own = pelko?.me?.gitlab?.username ?? null;
  const persona = (thread ? personas.find((p) => p.id === thread.persona_id) : personas.find((p) => p.is_default)) ?? null;
  const agentName = `${personInitials(you) || "US"} - ${persona?.name?.trim() || "Default"}`;
  const agentFaceInitials = agentInitials(persona?.name ?? "", personInitials(you));
  const defaultPersona = personas.find((p) => p.is_default) ?? null;
  const selection = pageModelSelection({ persona: defaultPersona, prefs: readNewThreadPrefs(), providers, thread, chosen: chosenModel });
  const chooseModel = async (choice: ModelChoice) => {
    if (!thread) {
      setChosenModel(choice);
      return;
    }
    setChangingModel(true);
    try {
      await store.configure(thread.id, choice.model, thread.access, choice.effort);
    } finally {
      setChangingModel(false);
    }
  };
  const threads = commentThreads(comments, hidden).map((t) => withPending(t, pending));
  const titleOf = (id: string) => screens.find((s) => s.id === id)?.title ?? "a screen";
  const cut = (title: string) => title.split(" — ")[0];
  const openSuggestions = threads.filter((t) => t.suggestion?.state === "open");
  const chosen = threads.find((t) => t.key === chosenKey) ?? null;
  const shapeName = (id: string) => shapes.get(id)?.name || null;

  const plainRecent = comments.filter((c) => !MARKER_SELECTOR.test(c.selector.trim()) && now - (Date.parse(c.createdAt) || 0) <= RECENT_MS);
  const lastTool = toolItems[toolItems.length - 1];
  const here = peopleHere({
    agent: thread
      ? { name: agentName, initials: agentFaceInitials, running, mode, tool: lastTool ? { name: toolName(lastTool), input: data(lastTool).input } : null }
      : null,
    presence: people,
    own,
    youInitials: personInitials(you) || "US",
    versions: recent.map((v) => ({ number: v.number, author: v.author, screen: versionScreen(v.number) })),
    comments: plainRecent.map((c) => ({ author: c.author, selector: c.selector.trim(), screen: c.screen, at: Date.parse(c.createdAt) || 0 })),
    screens: liveScreens,
    shapes,
    focused,
    nameInitials,
  });
  const colourOf = (p: PersonHere) => personColour(p.name, p.mine ? "agent" : p.kind === "you" ? "you" : "other");

  const byAuthor = new Map<string, Version[]>();
  for (const v of recent) byAuthor.set(v.author || "Someone", [...(byAuthor.get(v.author || "Someone") ?? []), v]);
  const recentByAuthor = [...byAuthor];
  const commentsByAuthor = new Map<string, Comment[]>();
  for (const c of [...plainRecent].sort((a, b) => (Date.parse(a.createdAt) || 0) - (Date.parse(b.createdAt) || 0))) {
    if (c.author === "Pelko Desktop") continue;
    commentsByAuthor.set(c.author, [...(commentsByAuthor.get(c.author) ?? []), c]);
  }

  // The agent's steps on the design since the person's last message: the last four are shown.
  const steps = sinceLastUser(items ?? []).filter((i) => i.kind === "tool" && isStepTool(toolName(i)));
  const lastSteps = steps.slice(-4);
  const stepRevisions = undoAllOrder(
    lastSteps
      .filter((i) => isApplyTool(toolName(i)) && finished(i))
      .map((i) => outputRevision(data(i).output))
      .filter((n): n is number => n !== null),
  );

  // Messages sent here about a thread, each with the agent's answer.
  const exchangesOf = (t: CommentThread): Exchange[] => {
    const list = items ?? [];
    const ids = t.comments.map((c) => c.id);
    const out: Exchange[] = [];
    list.forEach((item, at) => {
      if (item.kind !== "user") return;
      const text = str(data(item).text);
      if (!ids.some((id) => text.includes(id))) return;
      let end = list.findIndex((i, n) => n > at && i.kind === "user");
      if (end < 0) end = list.length;
      const span = list.slice(at + 1, end);
      const answer = [...span].reverse().find((i) => i.kind === "assistant") ?? null;
      const applied = span.filter((i) => i.kind === "tool" && isApplyTool(toolName(i)));
      const ids2 = touchedIds(applied.map((i) => data(i).input));
      const changed = [
        ...screens.filter((s) => s.frameId && ids2.includes(s.frameId)).map((s) => cut(s.title)),
        ...ids2.filter((id) => frameNames[id] && !screens.some((s) => s.frameId === id)).map((id) => frameNames[id]),
      ];
      const revision = span.filter((i) => i.kind === "tool").map((i) => outputRevision(data(i).output)).filter((n) => n !== null).pop() ?? null;
      const lines = text.split("\n").filter((l) => l.trim());
      out.push({ id: item.id, at: item.created_at, line: lines[lines.length - 1] ?? "", answer, changed, revision });
    });
    return out;
  };

  const sendMessage = () =>
    run(async () => {
      const text = draft.trim();
      if (!text || changingModel) return;
      const prefix = chosen ? threadPrefix(chosen, screens.find((x) => x.id === chosen.screen)?.title ?? null) : "";
      if (thread) {
        if (originOf(thread.origin).pageMode !== mode) await store.api.threadPageMode(thread.id, mode);
        if (await store.send(thread.id, `${modeParagraph(mode, agentName, design)}\n\n${prefix}${text}`)) {
          setDraft("");
          setSent(true);
        }
        return;
      }
      const started = await store.start({
        provider: selection.provider,
        model: selection.model,
        effort: selection.effort,
        access: "edit",
        text: designBrief({ name: info?.name ?? "", workspace, design, screens, mode, agent: agentName, text: prefix + text }),
        personaId: defaultPersona?.id ?? null,
        workspace,
        stay: true,
        origin: {
          project: "",
          initiative: "",
          initiativeId: "",
          workItemId: "",
          tag: "UX",
          kind: "ux",
          title: info?.name || "Design",
          pageId: design,
          pageKind: "ux",
          pageMode: mode,
          workspace,
        },
      });
      if (started) {
        setDraft("");
        setSent(true);
      }
    });

  const applyEverywhere = (t: CommentThread) => {
    setChosenKey(t.key);
    setDraft(applyEverywhereText(agentName, t));
  };

  const notice = openSuggestions[0] ?? threads[0];
  const noticeComment = notice?.comments[notice.comments.length - 1];
  const when = (at: number) => liveWhen(at, now);

  // The one toast: a suggestion undoable here, else the agent's latest change, else the newest revision.
  let toast: Toast | null = null;
  const undoable = threads.find((t) => t.suggestion?.state === "applied" && t.suggestion.comment.id in undos);
  if (undoable?.suggestion) {
    const s = undoable.suggestion;
    const u = undos[s.comment.id];
    toast = {
      text: `${s.comment.author}'s suggestion applied in ${titleOf(undoable.screen)}`,
      meta: `${when(u.at)}${u.revision !== null ? ` · revision ${u.revision}` : ""}`,
      undo: { label: `Undo ${s.comment.author}'s suggestion`, title: "Undo", run: () => void undoSuggestion(s.comment.id) },
      follow: () => setFocused(undoable.screen),
    };
  }
  const newest = recent[0];
  const lastApply = [...toolItems].reverse().find((i) => isApplyTool(toolName(i)) && finished(i));
  if (
    !toast &&
    thread &&
    lastApply &&
    now - lastApply.created_at <= RECENT_MS &&
    (!newest || lastApply.created_at >= (Date.parse(newest.createdAt) || 0))
  ) {
    const summary = changeSummary(originOf(data(lastApply).input).operations, shapeName);
    const screen = toolScreen(data(lastApply).input, liveScreens, shapes);
    const revision = outputRevision(data(lastApply).output);
    toast = {
      text: `${agentName} ${summary.done} ${summary.what}${screen ? ` in ${cut(titleOf(screen))}` : ""}`,
      meta: `${when(lastApply.created_at)}${revision !== null ? ` · revision ${revision}` : ""}`,
      undo:
        revision !== null
          ? { label: `Undo revision ${revision}`, title: `Back to the revision before ${revision}`, run: () => void undoRevisions([revision]) }
          : null,
      follow: () => (screen ? setFocused(screen) : void store.openThread(thread.id)),
    };
  }
  if (!toast && newest) {
    toast = {
      text: `${newest.author || "Someone"} saved ${newest.label || "a revision"}`,
      meta: `${when(Date.parse(newest.createdAt) || 0)} · revision ${newest.number}`,
      undo: {
        label: `Undo revision ${newest.number}`,
        title: `Back to the revision before ${newest.number}, on the screens it changed`,
        run: () => void undoRevisions([newest.number]),
      },
      follow: () => openInBrowser(store, address),
    };
  }

  const chooseThread = (t: CommentThread) => {
    setChosenKey(t.key);
    setAgentOn(true);
    setTab("comments");
  };

  return (
    <div className="screen pages live-design">
      <PagesHeader
        active="ux"
        path={`/dashboard/w/${workspace}/ux/engine/edit/${design}`}
        workspace={workspace}
        agent={{ on: agentOn, toggle: () => setAgentOn((v) => !v), name: agentName, initials: agentFaceInitials }}
      />
      <DangerLine text={error} />
      <div className="live-head">
        <button className="chip small" aria-label="Back to the screen" title="Back to the screen, with its workflow" onClick={onBack}>
          ←
        </button>
        <h1>{info ? info.name : "Reading the design…"}</h1>
        {info && <span className="quiet">revision {info.revision}</span>}
        <button className="chip small" onClick={() => setEditor((v) => !v)}>
          {editor ? "Review snapshots" : "Open live editor"}
        </button>
        <span className="faces">
          {here.slice(0, 5).map((p, i) => (
            <span
              key={i}
              className={`face${p.mine ? " agent" : ""}`}
              role="img"
              aria-label={`${p.name} · ${p.doing}`}
              title={`${p.name} · ${p.doing}`}
              style={{ boxShadow: `0 0 0 2px ${COLOURS[colourOf(p)]}` }}
            >
              {p.initials}
            </span>
          ))}
        </span>
        <span className="quiet">{here.length} here</span>
        <div role="radiogroup" aria-label="What the agent may do" className="mode-switch">
          {MODES.map((m) => (
            <button key={m.id} role="radio" aria-checked={mode === m.id} title={m.title} className={`chip small${mode === m.id ? " pressed" : ""}`} onClick={() => setMode(m.id)}>
              {m.label}
            </button>
          ))}
        </div>
        <button className="chip small" title="Copy the design's address in the Pelko web app" onClick={() => void share()}>
          {copied ? "Copied" : "Share"}
        </button>
      </div>
      <div className="live-body">
        <div className="live-canvas">
          {editor ? (
            <EmbeddedEditor store={store} workspace={workspace} design={design} onDesign={onDesign} />
          ) : (
            <div className="snapshots">
              {first12.map((s) => {
                const own = threads.filter((t) => t.screen === s.id);
                const onScreen = here.filter((p) => p.screen === s.id);
                const v = screenVersion[s.id];
                const author = v ? onScreen.find((p) => p.name === v.author) : undefined;
                return (
                  <Snapshot
                    key={s.id}
                    screen={s}
                    html={drawings[s.id]}
                    focused={focused === s.id}
                    onFocus={() => setFocused(s.id)}
                    threads={own}
                    onPin={chooseThread}
                    revision={v && author ? { shapes: v.shapes, colour: colourOf(author), author: v.author } : null}
                    labels={onScreen.map((p) => snapshotLabel(p, s.title))}
                  />
                );
              })}
            </div>
          )}
          {notice && noticeComment && (
            <p className="live-notice">
              <b>{notice.number}</b> {noticeComment.author} · {liveAge(Date.parse(noticeComment.createdAt) || 0, now)}{" "}
              {firstSentence(parseSuggestion(noticeComment.body).text)}
              {notice.suggestion?.state === "open" ? " Suggestion ready." : ""}{" "}
              <button className="chip small" onClick={() => chooseThread(notice)}>
                Open
              </button>
            </p>
          )}
          {toast && (
            <div className="live-toast" role="status">
              <span>{toast.text}</span> <span className="quiet">{toast.meta}</span>
              {toast.undo && (
                <button className="chip small" disabled={busy} aria-label={toast.undo.label} title={toast.undo.title} onClick={toast.undo.run}>
                  Undo
                </button>
              )}
              <button className="chip small" onClick={toast.follow}>
                Follow
              </button>
            </div>
          )}
        </div>
        {agentOn && (
          <aside className="live-panel" aria-label="Live on this page">
            <h2>Live on this page</h2>
            <button className="chip small" disabled={!running} onClick={() => thread && void store.stop(thread.id)}
              title={running ? `Stop ${agentName}'s turn on this design` : "No agent of this app is working on the design; agents of other machines are paused from where they run"}>
              <Hand size={13} aria-hidden /> Pause agents
            </button>
            <div role="tablist" aria-label="Live on this page" className="tool-row">
              {(
                [
                  ["activity", "Activity"],
                  ["comments", `Comments ${threads.length}`],
                  ["suggestions", `Suggestions ${openSuggestions.length}`],
                ] as const
              ).map(([id, label]) => (
                <button key={id} role="tab" aria-selected={tab === id} className={`chip small${tab === id ? " pressed" : ""}`} onClick={() => setTab(id)}>
                  {label}
                </button>
              ))}
            </div>
            <ModelPicker providers={providers} value={selection} fixedProvider={!!thread} onChoose={(c) => void chooseModel(c)} />
            {tab === "activity" ? (
              <div role="tabpanel" aria-label="Activity">
                <h3 className="side-caption">On this page</h3>
                <ul className="plain-list">
                  {here.map((p, i) => (
                    <li key={i} className="here-row">
                      <span className="face" aria-hidden style={{ boxShadow: `0 0 0 2px ${COLOURS[colourOf(p)]}` }}>
                        {p.initials}
                      </span>{" "}
                      <b>{p.name}</b> <span className="quiet">{p.doing}</span>{" "}
                      <span className="state-mark">{p.kind === "you" ? "You" : STATE_WORDS[p.state]}</span>
                    </li>
                  ))}
                </ul>
                <h3 className="side-caption">Changes · last 5 min</h3>
                {thread && lastSteps.length > 0 && (
                  <div className="activity-block">
                    <b>
                      {agentName} · {steps.length} step{steps.length === 1 ? "" : "s"} on the design
                    </b>
                    <ul className="plain-list">
                      {lastSteps.map((i) => {
                        const name = toolName(i);
                        const words = isApplyTool(name)
                          ? (() => {
                              const s = changeSummary(originOf(data(i).input).operations, shapeName);
                              return capitalise(`${s.done} ${s.what}`);
                            })()
                          : toolLabel(name);
                        return (
                          <li key={i.id}>
                            {words} <span className="quiet">{toolStatus(i) === "running" ? "live" : liveAge(i.created_at, now)}</span>
                          </li>
                        );
                      })}
                    </ul>
                    {stepRevisions.length > 0 && (
                      <button
                        className="chip small"
                        disabled={busy}
                        title={
                          stepRevisions.length === 1
                            ? "Undo the revision these changes saved, newest first"
                            : `Undo the ${stepRevisions.length} revisions these changes saved, newest first`
                        }
                        onClick={() => void undoRevisions(stepRevisions)}
                      >
                        Undo all
                      </button>
                    )}
                    <button className="icon-button" aria-label="Open as thread" title="Open as thread" onClick={() => void store.openThread(thread.id)}>
                      <MessageSquare size={13} aria-hidden />
                    </button>
                  </div>
                )}
                {recentByAuthor.map(([author, list]) => (
                  <div key={`v:${author}`} className="activity-block">
                    <b>
                      {author} · {list.length} revision{list.length === 1 ? "" : "s"}
                    </b>
                    <ul className="plain-list">
                      {list.slice(0, 3).map((v) => (
                        <li key={v.number}>
                          {v.label || `Revision ${v.number}`} <span className="quiet">{liveAge(Date.parse(v.createdAt) || 0, now)}</span>
                        </li>
                      ))}
                    </ul>
                  </div>
                ))}
                {[...commentsByAuthor].map(([author, list]) => {
                  const suggestions = list.filter((c) => parseSuggestion(c.body).suggestion).length;
                  const plain = list.length - suggestions;
                  const counts = [
                    plain ? `${plain} comment${plain === 1 ? "" : "s"}` : "",
                    suggestions ? `${suggestions} suggestion${suggestions === 1 ? "" : "s"}` : "",
                  ].filter(Boolean);
                  return (
                    <div key={`c:${author}`} className="activity-block">
                      <b>
                        {author} · {counts.join(", ")}
                      </b>
                      <ul className="plain-list">
                        {list.slice(-2).map((c) => (
                          <li key={c.id}>
                            {c.selector.trim()
                              ? `${c.selector.trim()} · ${titleOf(c.screen)}`
                              : (parseSuggestion(c.body).text.split("\n")[0] ?? "").slice(0, 140)}{" "}
                            <span className="quiet">{liveAge(Date.parse(c.createdAt) || 0, now)}</span>
                          </li>
                        ))}
                      </ul>
                    </div>
                  );
                })}
                {!(thread && lastSteps.length > 0) && recentByAuthor.length === 0 && commentsByAuthor.size === 0 && (
                  <p className="quiet">No change in the last five minutes.</p>
                )}
                <p className="quiet">
                  Every change is a revision · undo any time{" "}
                  <button className="chip small" disabled={openSuggestions.length === 0} onClick={() => setTab("suggestions")}>
                    Review {openSuggestions.length}
                  </button>
                </p>
              </div>
            ) : (tab === "comments" ? threads : openSuggestions).length === 0 ? (
              <p className="quiet" role="tabpanel">
                {tab === "comments" ? "No comment on this design's screens yet." : "No suggestion waits for you."}
                {mode === "suggest" ? ` ${agentName} leaves its changes as suggestions here.` : mode === "comment" ? ` ${agentName} leaves its comments here.` : ""}
              </p>
            ) : (
              <div role="tabpanel" aria-label={tab === "comments" ? "Comments" : "Suggestions"}>
              <ol className="plain-list">
                {(tab === "comments" ? threads : openSuggestions).map((t) => (
                  <ThreadRow key={t.key} thread={t} title={titleOf(t.screen)} design={design} busy={busy} now={now}
                    agent={{ name: agentName, initials: agentFaceInitials }} exchanges={exchangesOf(t)}
                    chosen={chosenKey === t.key} onChoose={() => setChosenKey((k) => (k === t.key ? null : t.key))}
                    canUndo={(id) => id in undos} onApply={(t) => void apply(t)} onDismiss={(t) => void dismiss(t)} onUndo={(id) => void undoSuggestion(id)}
                    onApplyEverywhere={applyEverywhere} onCompare={() => openInBrowser(store, address)} onUndoRevision={(n) => void undoRevisions([n])}
                    onHide={() => {
                    const next = new Set(hidden).add(t.key);
                    setHidden(next);
                    writeJson(HIDDEN_KEY, [...next]);
                  }} />
                ))}
              </ol>
              </div>
            )}
            <form
              className="live-message"
              onSubmit={(e) => {
                e.preventDefault();
                if (!(sent && running)) void sendMessage();
              }}
            >
              {chosen && (
                <p className="quiet">
                  To {agentName}'s thread (not posted to Pelko), about “{chosen.selector || titleOf(chosen.screen)}” ·{" "}
                  <button type="button" className="link-button" onClick={() => setChosenKey(null)}>
                    the whole design
                  </button>
                </p>
              )}
              <textarea
                value={draft}
                onChange={(e) => setDraft(e.target.value)}
                placeholder="Ask the agent to work on this design…"
                aria-label={`Message ${agentName}: goes to its thread on this machine, not posted to Pelko`}
                title={`Goes to ${agentName}'s thread on this machine — not posted to Pelko as a comment`}
                rows={3}
              />
              {sent && running ? (
                <button type="button" className="chip small" aria-label={`Stop ${agentName}`} title={`Stop ${agentName}'s turn`} onClick={() => thread && void store.stop(thread.id)}>
                  Stop
                </button>
              ) : (
                <button type="submit" className="chip small" disabled={busy || changingModel || !draft.trim()}>
                  Send
                </button>
              )}
            </form>
          </aside>
        )}
      </div>
    </div>
  );
}

interface Version {
  number: number;
  author: string;
  label: string;
  createdAt: string;
}

interface Toast {
  text: string;
  meta: string;
  undo: { label: string; title: string; run: () => void } | null;
  follow: () => void;
}

interface Exchange {
  id: number;
  at: number;
  line: string;
  answer: ThreadItem | null;
  changed: string[];
  revision: number | null;
}

const MARKER_SELECTOR = /^pelko:(applied|dismissed):/;

function finished(item: ThreadItem): boolean {
  const status = toolStatus(item);
  return status !== "running" && status !== "error" && status !== "pending";
}

interface RowProps {
  thread: CommentThread;
  title: string;
  design: string;
  busy: boolean;
  now: number;
  agent: { name: string; initials: string };
  exchanges: Exchange[];
  chosen: boolean;
  onChoose: () => void;
  canUndo: (id: string) => boolean;
  onApply: (t: CommentThread) => void;
  onApplyEverywhere: (t: CommentThread) => void;
  onDismiss: (t: CommentThread) => void;
  onUndo: (id: string) => void;
  onCompare: () => void;
  onUndoRevision: (n: number) => void;
  onHide: () => void;
}

function ThreadRow(props: RowProps) {
  const { thread, title, design, busy, now, agent, chosen, onChoose, canUndo, onApply, onDismiss, onUndo, onHide } = props;
  const s = thread.suggestion;
  return (
    <li className="comment-thread">
      <b>{thread.number}</b>{" "}
      <button className="link-button" aria-pressed={chosen} title="Reply to this thread" onClick={onChoose}>
        {thread.selector ? `${thread.selector} · ${title}` : title}
      </button>
      <button className="icon-button" aria-label="Hide this thread here, on this machine only"
        title="Hides the thread on this machine only; it stays open in the Pelko web app for everyone: resolve it there" onClick={onHide}>
        <EyeOff size={13} aria-hidden />
      </button>
      {thread.comments.map((c) => (
        <div key={c.id}>
          <p>
            <span className="face" aria-hidden>
              {nameInitials(c.author)}
            </span>{" "}
            <b>{c.author}</b> <span className="quiet">{liveAge(Date.parse(c.createdAt) || 0, now)}</span> {parseSuggestion(c.body).text}
          </p>
          {s && s.comment.id === c.id && (
            <SuggestionCard suggestion={s.suggestion} />
          )}
          {s && s.comment.id === c.id && s.state === "open" && (
            applicable(s.suggestion, design) ? (
              <div className="tool-row">
                <button className="chip small" disabled={busy} onClick={() => onApply(thread)}>Apply</button>
                <button className="chip small" disabled={busy} title="Ask the agent to apply it to every shape like this one" onClick={() => props.onApplyEverywhere(thread)}>
                  Apply everywhere…
                </button>
                <button className="chip small" disabled={busy} onClick={() => onDismiss(thread)}>Dismiss</button>
              </div>
            ) : (
              <p className="quiet">Not applicable here: it changes another design.</p>
            )
          )}
          {s && s.comment.id === c.id && s.state !== "open" && (
            <p className="quiet">
              {s.state === "applied" ? `Applied${s.revision !== null ? ` · revision ${s.revision}` : ""}` : "Dismissed"}
              {s.state === "applied" && (
                <button className="chip small" onClick={props.onCompare}>Compare</button>
              )}
              {s.state === "applied" && canUndo(c.id) && (
                <button className="chip small" disabled={busy} onClick={() => onUndo(c.id)}>Undo</button>
              )}
            </p>
          )}
        </div>
      ))}
      {props.exchanges.map((x) => (
        <div key={x.id} className="thread-exchange">
          <p title={`Sent to ${agent.name}'s thread on this machine — not posted to Pelko; others on the design do not see it`}>
            <b>You</b> <span className="quiet">{liveAge(x.at, now)} · to {agent.name}, not posted to Pelko</span> {x.line}
          </p>
          {x.answer && (
            <div>
              <p>
                <span className="agent-mark" aria-hidden>
                  {agent.initials}
                </span>{" "}
                <b>{agent.name}</b> <span className="quiet">{liveAge(x.answer.created_at, now)}</span> {str(data(x.answer).text)}
              </p>
              {x.changed.length > 0 && (
                <>
                  <p className="quiet">Screens changed</p>
                  <ul className="plain-list">
                    {x.changed.map((name) => (
                      <li key={name}>{name}</li>
                    ))}
                  </ul>
                </>
              )}
              {x.revision !== null && (
                <p className="quiet">
                  Revision {x.revision}{" "}
                  <button className="chip small" onClick={props.onCompare}>Compare</button>
                  <button className="chip small" disabled={busy} title={`Back to the revision before ${x.revision}`} onClick={() => props.onUndoRevision(x.revision!)}>
                    Undo
                  </button>
                </p>
              )}
            </div>
          )}
        </div>
      ))}
    </li>
  );
}

const PROPERTY_WORDS: Record<string, string> = {
  textColor: "text",
  fill: "fill",
  stroke: "stroke",
  fontSize: "size",
  fontWeight: "weight",
  radius: "corner",
  text: "words",
};

function valueText(v: unknown): string {
  if (v === null || v === undefined) return "—";
  return typeof v === "string" ? v : JSON.stringify(v);
}

// A hex colour's relative luminance, or null for anything else.
function luminance(colour: string): number | null {
  let hex = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(colour.trim())?.[1];
  if (!hex) return null;
  if (hex.length === 3) hex = [...hex].map((c) => c + c).join("");
  const [r, g, b] = [0, 2, 4].map((i) => {
    const v = parseInt(hex!.slice(i, i + 2), 16) / 255;
    return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

// Without a text colour of its own, a sample's words take black or white, whichever reads on its fill.
function sampleStyle(values: Record<string, unknown>): React.CSSProperties {
  const fill = typeof values.fill === "string" ? values.fill : undefined;
  const own = typeof values.textColor === "string" ? values.textColor : undefined;
  const light = fill ? luminance(fill) : null;
  return { background: fill, color: own ?? (light === null ? undefined : light > 0.179 ? "#000" : "#fff") };
}

function SuggestionCard({ suggestion }: { suggestion: Suggestion }) {
  const n = suggestion.changes.length;
  const several = n > 1;
  const first = suggestion.changes[0];
  const words = first.text || first.name;
  return (
    <div className="suggestion-card">
      <p>
        Suggested change · {n} shape{n === 1 ? "" : "s"} {suggestion.check && <span className="state-mark">{suggestion.check}</span>}
      </p>
      <div className="samples">
        <figure>
          <figcaption>Before</figcaption>
          <span className="sample" style={sampleStyle(first.was)}>
            {words}
          </span>
        </figure>
        <figure>
          <figcaption>After</figcaption>
          <span className="sample" style={sampleStyle({ ...first.was, ...first.set })}>
            {words}
          </span>
        </figure>
      </div>
      <table>
        <tbody>
          {suggestion.changes.flatMap((c) =>
            Object.keys(c.set).map((k) => (
              <tr key={`${c.id}:${k}`}>
                <th scope="row">{several ? `${c.name} · ` : ""}{PROPERTY_WORDS[k] ?? k}</th>
                <td>{valueText(c.was[k])}</td>
                <td>{valueText(c.set[k])}</td>
              </tr>
            )),
          )}
        </tbody>
      </table>
    </div>
  );
}

export interface Bounds {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** The canvas box in device pixels, at least one pixel wide and high. */
export function deviceBounds(rect: { x: number; y: number; width: number; height: number }, ratio: number | undefined): Bounds {
  const r = ratio || 1;
  return {
    x: Math.round(rect.x * r),
    y: Math.round(rect.y * r),
    width: Math.max(1, Math.round(rect.width * r)),
    height: Math.max(1, Math.round(rect.height * r)),
  };
}

const OPEN_DIALOG = '[role="dialog"][data-state="open"], [role="alertdialog"][data-state="open"]';

/** The cloud's editor as a native view the shell places over this box. */
function EmbeddedEditor({ store, workspace, design, onDesign }: { store: Store; workspace: string; design: string; onDesign: (d: string) => void }) {
  const box = useRef<HTMLDivElement>(null);
  const [attempt, setAttempt] = useState(0);
  const [loaded, setLoaded] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const onDesignRef = useRef(onDesign);
  onDesignRef.current = onDesign;

  useEffect(() => {
    const instance = crypto.randomUUID();
    let left = false;
    const ends: (() => void)[] = [];
    // What is set up after the view was left ends at once.
    const keep = (end: () => void) => (left ? end() : ends.push(end));
    setLoaded(false);
    setError(null);
    const bounds = () => deviceBounds(box.current?.getBoundingClientRect() ?? { x: 0, y: 0, width: 1, height: 1 }, window.devicePixelRatio);
    void (async () => {
      keep(
        await store.bridge.listen("ux-embed-design", (p) => {
          const payload = originOf(p);
          if (payload.instance === instance && typeof payload.design === "string") onDesignRef.current(payload.design);
        }),
      );
      keep(
        await store.bridge.listen("ux-embed-loaded", (p) => {
          if (p === instance) setLoaded(true);
        }),
      );
      if (left) return;
      try {
        await store.api.uxEmbedOpen(instance, workspace, design, bounds());
      } catch (failure) {
        if (!left) setError(errorText(failure));
        return;
      }
      if (left) {
        void store.api.uxEmbedClose(instance).catch(() => undefined);
        return;
      }
      const resize = () =>
        void store.api.uxEmbedResize(instance, bounds()).catch((failure: unknown) => !left && setError(errorText(failure)));
      let visible = true;
      const watch = () => {
        const now = !document.querySelector(OPEN_DIALOG);
        if (now === visible) return;
        visible = now;
        void store.api.uxEmbedVisible(instance, now).catch(() => undefined);
      };
      resize();
      watch();
      const observer = new ResizeObserver(resize);
      if (box.current) observer.observe(box.current);
      window.addEventListener("resize", resize);
      window.addEventListener("scroll", resize, true);
      const mutations = new MutationObserver(watch);
      mutations.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ["role", "hidden", "data-state"] });
      ends.push(
        () => observer.disconnect(),
        () => window.removeEventListener("resize", resize),
        () => window.removeEventListener("scroll", resize, true),
        () => mutations.disconnect(),
        () => void store.api.uxEmbedClose(instance).catch(() => undefined),
      );
    })();
    return () => {
      left = true;
      for (const end of ends) end();
    };
  }, [store, workspace, design, attempt]);

  if (error) {
    return (
      <div className="embed-error" role="alert">
        <p>{error}</p>
        <button className="chip" onClick={() => setAttempt((n) => n + 1)}>
          Reconnect editor
        </button>
      </div>
    );
  }
  return (
    <div ref={box} className="embed-box" role="region" aria-label="Pelko UX editor">
      {!loaded && <p className="quiet">Connecting to the live Pelko UX editor…</p>}
    </div>
  );
}
