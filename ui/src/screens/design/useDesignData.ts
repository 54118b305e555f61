// The design screen's reads and writes in Pelko outside the live view: the UX tree, the item shown
// and its neighbours, its undo, and the cloud's editor embedded over a box of the page.
import { type RefObject, useEffect, useRef, useState } from "react";
import { errorText } from "../../bridge/bridge";
import { useOpenUrl } from "../../components/useOpenUrl";
import { useStoreObject } from "../../store/react";
import { useAnswer } from "../useLoad";
import { usePagesWorkspace } from "../usePages";
import { deviceBounds, nodes, originOf, type TreeNode, type UxItem } from "./common";

export interface ScreenSnapshot {
  id: string;
  revision: number;
  html: string;
  shapes: unknown;
}

export function useDesignData() {
  const store = useStoreObject();
  const openUrl = useOpenUrl();
  const pages = usePagesWorkspace();
  const workspace = pages.workspace;
  const [tree, setTree] = useState<TreeNode[] | null>(null);
  const [item, setItem] = useState<UxItem | null>(null);
  const [reading, setReading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [live, setLive] = useState<{ design: string; focus: string | null } | null>(null);
  const [agentOn, setAgentOn] = useState(false);
  const asked = useRef(0);
  const [snapshot, setSnapshot] = useState<ScreenSnapshot | null>(null);
  const [compare, setCompare] = useState<{ from: number; to: number } | null>(null);

  useAnswer(
    () => {
      setTree(null);
      setItem(null);
      setLive(null);
      setError(null);
      setAgentOn(false);
      setSnapshot(null);
      setCompare(null);
      if (workspace) return store.api.uxTree(workspace);
    },
    [store, workspace],
    (answer: unknown) => setTree(nodes(answer)),
    (failure) => setError(errorText(failure)),
  );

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

  // The item shown read again after the page agent changed it; its revision, when it has one.
  const reread = async (workspace: string, id: string) => {
    const read = (await store.api.uxRead(workspace, id)) as UxItem;
    setItem(read);
    return typeof read?.revision === "number" ? read.revision : null;
  };

  return {
    pages,
    workspace,
    tree,
    item,
    setItem,
    reading,
    error,
    setError,
    live,
    setLive,
    agentOn,
    setAgentOn,
    snapshot,
    compare,
    setCompare,
    open,
    takeSnapshot,
    screenUndo,
    reread,
    browse: openUrl.told,
  };
}

/** The drawings of the screens before and after the one shown, by id. */
export function useNeighbours(workspace: string, item: string, previous: TreeNode | undefined, next: TreeNode | undefined) {
  const store = useStoreObject();
  const [neighbours, setNeighbours] = useState<Record<string, string>>({});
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
  }, [store, workspace, item]);
  return neighbours;
}

const OPEN_DIALOG = '[role="dialog"][data-state="open"], [role="alertdialog"][data-state="open"]';

/** The cloud's editor as a native view the shell places over the box, hidden while a dialog is open. */
export function useEmbeddedEditor(box: RefObject<HTMLDivElement | null>, workspace: string, design: string, onDesign: (d: string) => void) {
  const store = useStoreObject();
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

  return { loaded, error, reconnect: () => setAttempt((n) => n + 1) };
}
