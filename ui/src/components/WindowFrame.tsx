import { useEffect, useState } from "react";
import { errorText } from "../bridge/bridge";
import type { ResizeDirection } from "../bridge/shell";
import { useStoreObject } from "../store/react";

/** Follows whether the window is maximised and marks the root element with it. */
export function useWindowShape(): boolean {
  const store = useStoreObject();
  const [maximized, setMaximized] = useState(false);
  useEffect(() => {
    let gone = false;
    let unlisten: (() => void) | undefined;
    const read = () =>
      store.shell.isMaximized().then(
        (m) => !gone && setMaximized(m),
        () => {},
      );
    void read();
    void store.shell.onResized(read).then((u) => (gone ? u() : (unlisten = u)));
    return () => {
      gone = true;
      unlisten?.();
    };
  }, [store]);
  useEffect(() => {
    document.documentElement.dataset.window = maximized ? "maximized" : "rounded";
  }, [maximized]);
  return maximized;
}

const EDGES: [ResizeDirection, string][] = [
  ["North", "n"],
  ["South", "s"],
  ["East", "e"],
  ["West", "w"],
  ["NorthEast", "ne"],
  ["NorthWest", "nw"],
  ["SouthEast", "se"],
  ["SouthWest", "sw"],
];

export function ResizeEdges() {
  const store = useStoreObject();
  return (
    <>
      {EDGES.map(([direction, cls]) => (
        <div
          key={cls}
          className={`resize-edge resize-${cls}`}
          data-resize={direction}
          onPointerDown={(e) => {
            if (e.button !== 0) return;
            e.preventDefault();
            store.shell.startResizeDragging(direction).catch((f) => store.fail(errorText(f)));
          }}
        />
      ))}
    </>
  );
}

/** Pressing the primary button on a drag region moves the window. */
export function onDragRegion(store: ReturnType<typeof useStoreObject>) {
  return (e: React.PointerEvent) => {
    if (e.button !== 0) return;
    if ((e.target as HTMLElement).closest("button, input, select, textarea, a")) return;
    store.shell.startDragging().catch(() => {});
  };
}
