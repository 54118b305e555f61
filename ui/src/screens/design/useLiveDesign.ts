// The live view's reads and writes in Pelko: the design, its versions, comments and drawings, the
// frames the agent touched, the suggestions applied, dismissed and undone, and the messages to the
// design's agent thread.
import { useEffect, useMemo, useRef, useState } from "react";
import { errorText } from "../../bridge/bridge";
import type { ModelChoice } from "../../components/ModelPicker";
import { useOpenUrl } from "../../components/useOpenUrl";
import { agentInitials, personInitials, personName } from "../../lib/format";
import {
  backOperations,
  type Comment,
  commentThreads,
  type CommentThread,
  designBrief,
  type Mode,
  modeParagraph,
  threadPrefix,
} from "../../lib/design";
import { data, toolName } from "../../lib/items";
import { readNewThreadPrefs } from "../../lib/storage";
import { useStore, useStoreObject } from "../../store/react";
import { startPageThread } from "../usePageAgent";
import { useCloudAddress, usePresence } from "../usePages";
import { applicable, type PendingMarker, readJson, type TreeNode, type Undo, type UxItem, type Version, originOf, writeJson, type LiveTab } from "./common";
import { applyEverywhereText, type DrawnShape, drawingShapes, isApplyTool, type LiveScreen, RECENT_MS, touchedIds, undoAllOrder } from "./live";
import { pageModelSelection } from "./model";

const MODE_KEY = "pelko-desktop.ux-mode";
// Applied suggestions whose marker comment is still to be posted, by comment id.
const PENDING_KEY = "pelko-desktop.ux-applied-pending";
const HIDDEN_KEY = "pelko-desktop.ux-resolved";

/** A suggestion applied here whose marker is not posted yet reads as applied. */
function withPending(t: CommentThread, pending: Record<string, PendingMarker>): CommentThread {
  const s = t.suggestion;
  if (!s || s.state !== "open" || !(s.comment.id in pending)) return t;
  return { ...t, suggestion: { ...s, state: "applied", revision: pending[s.comment.id].revision } };
}

export interface LiveProps {
  workspace: string;
  design: string;
  focus: string | null;
  tree: TreeNode[];
  onBack: () => void;
  onDesign: (design: string) => void;
}

export function useLiveDesign({ workspace, design, focus, tree }: Pick<LiveProps, "workspace" | "design" | "focus" | "tree">) {
  const store = useStoreObject();
  const openUrl = useOpenUrl();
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
  const [tab, setTab] = useState<LiveTab>("activity");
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
      openUrl.told(address);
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
      const started = await startPageThread(
        store,
        {
          provider: selection.provider,
          model: selection.model,
          effort: selection.effort,
          text: designBrief({ name: info?.name ?? "", workspace, design, screens, mode, agent: agentName, text: prefix + text }),
          personaId: defaultPersona?.id ?? null,
          workspace,
        },
        { tag: "UX", kind: "ux", title: info?.name || "Design", pageId: design, pageKind: "ux", pageMode: mode, workspace },
      );
      if (started) {
        setDraft("");
        setSent(true);
      }
    });

  const applyEverywhere = (t: CommentThread) => {
    setChosenKey(t.key);
    setDraft(applyEverywhereText(agentName, t));
  };

  const chooseThread = (t: CommentThread) => {
    setChosenKey(t.key);
    setAgentOn(true);
    setTab("comments");
  };

  const hide = (key: string) => {
    const next = new Set(hidden).add(key);
    setHidden(next);
    writeJson(HIDDEN_KEY, [...next]);
  };
  const stop = () => thread && void store.stop(thread.id);
  const openThread = () => thread && void store.openThread(thread.id);
  const browse = () => openUrl.told(address);

  return {
    thread,
    items,
    providers,
    running,
    changingModel,
    info,
    comments,
    error,
    editor,
    setEditor,
    agentOn,
    setAgentOn,
    focused,
    setFocused,
    drawings,
    copied,
    tab,
    setTab,
    chosenKey,
    setChosenKey,
    draft,
    setDraft,
    sent,
    mode,
    setMode,
    people,
    busy,
    undos,
    frameNames,
    now,
    screens,
    first12,
    liveScreens,
    shapes,
    shapeName,
    toolItems,
    recent,
    versionScreen,
    screenVersion,
    share,
    apply,
    dismiss,
    undoSuggestion,
    undoRevisions,
    you,
    own,
    agentName,
    agentFaceInitials,
    selection,
    chooseModel,
    threads,
    titleOf,
    cut,
    openSuggestions,
    chosen,
    sendMessage,
    applyEverywhere,
    chooseThread,
    hide,
    stop,
    openThread,
    browse,
  };
}

export type LiveDesignData = ReturnType<typeof useLiveDesign>;
