import { Globe, Maximize2, Minimize2, PanelRightClose, X } from "lucide-react";
import { type PointerEvent as ReactPointerEvent, useEffect, useLayoutEffect, useRef, useState } from "react";
import { useStore, useStoreObject } from "../../store/react";
import { IconButton } from "../IconButton";
import { NativeSurface } from "./NativeSurface";
import { useThreadBrowser } from "./useBrowser";
import "./browser.css";

export const FRAME_MARGIN = 16;
const SMALL_WIDTH = 320;
const LARGE_WIDTH = 640;

/** The floating frame's width: 320 px, or when enlarged min(640 px, window width − 32 px). */
export function frameWidth(large: boolean, windowWidth: number): number {
  return large ? Math.min(LARGE_WIDTH, windowWidth - 2 * FRAME_MARGIN) : SMALL_WIDTH;
}

/** A distance from the window's edge that keeps the frame inside the window with its margin. */
export function clampDistance(distance: number, windowSize: number, frameSize: number): number {
  const most = windowSize - frameSize - FRAME_MARGIN;
  return Math.max(FRAME_MARGIN, Math.min(distance, most));
}

/** The floating frame of the thread named by `pip`, when that thread exists. */
export function FloatingFrameHost() {
  const pip = useStore((s) => s.pip);
  const exists = useStore((s) => s.pip !== null && s.threads.some((t) => t.id === s.pip));
  const store = useStoreObject();
  useEffect(() => {
    if (pip !== null && !exists) store.dockBrowser();
  }, [pip, exists, store]);
  return pip !== null && exists ? <FloatingFrame key={pip} threadId={pip} /> : null;
}

function FloatingFrame({ threadId }: { threadId: string }) {
  const title = useStore((s) => s.threads.find((t) => t.id === threadId)?.title ?? "");
  const browser = useThreadBrowser(threadId, true);
  const { store, view, taken } = browser;
  const [large, setLarge] = useState(false);
  const [place, setPlace] = useState({ right: FRAME_MARGIN, bottom: FRAME_MARGIN });
  const [windowSize, setWindowSize] = useState({ width: window.innerWidth, height: window.innerHeight });
  const frame = useRef<HTMLDivElement>(null);

  // The distances stay inside the window after the frame or the window changes size.
  const keepInside = () => {
    const el = frame.current;
    if (!el) return;
    const { width, height } = el.getBoundingClientRect();
    setPlace((p) => {
      const next = {
        right: clampDistance(p.right, window.innerWidth, width),
        bottom: clampDistance(p.bottom, window.innerHeight, height),
      };
      return next.right === p.right && next.bottom === p.bottom ? p : next;
    });
  };
  useLayoutEffect(keepInside, [large, windowSize]);
  useEffect(() => {
    const onResize = () => setWindowSize({ width: window.innerWidth, height: window.innerHeight });
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);

  const startDrag = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (e.button !== 0 || (e.target as HTMLElement).closest("button")) return;
    const el = frame.current;
    if (!el) return;
    e.preventDefault();
    const from = { x: e.clientX, y: e.clientY, ...place };
    const { width, height } = el.getBoundingClientRect();
    const move = (m: PointerEvent) =>
      setPlace({
        right: clampDistance(from.right - (m.clientX - from.x), window.innerWidth, width),
        bottom: clampDistance(from.bottom - (m.clientY - from.y), window.innerHeight, height),
      });
    const end = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", end);
      window.removeEventListener("pointercancel", end);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", end);
    window.addEventListener("pointercancel", end);
  };

  const open = view.open === true;
  return (
    <div
      ref={frame}
      className="floating-frame"
      style={{ width: frameWidth(large, windowSize.width), right: place.right, bottom: place.bottom }}
    >
      <div className="floating-bar" role="group" aria-label={`The browser of the thread ${title || "New thread"}`} title="Drag to move" onPointerDown={startDrag}>
        <Globe size={14} aria-hidden />
        <button className="floating-title" title="Open this thread" onClick={() => void store.openThread(threadId)}>
          {title || "New thread"}
        </button>
        {open && (
          <button className="button" onClick={() => browser.takeOver(!taken)}>
            {taken ? "Give back" : "Take over"}
          </button>
        )}
        <IconButton label={large ? "Make the frame small" : "Make the frame large"} title={large ? "Smaller" : "Larger"} onClick={() => setLarge(!large)}>
          {large ? <Minimize2 size={13} /> : <Maximize2 size={13} />}
        </IconButton>
        <IconButton label="Bring the page back into its thread" title="Bring back into the thread" onClick={store.dockBrowser}>
          <PanelRightClose size={13} />
        </IconButton>
        <IconButton label="Close the browser" onClick={browser.close}>
          <X size={13} />
        </IconButton>
      </div>
      <div className="floating-body">
        {open ? (
          <NativeSurface threadId={threadId} taken={taken} />
        ) : (
          <p className="browser-empty">{view.open === null ? "Opening Chromium…" : "The browser of this thread is closed."}</p>
        )}
      </div>
    </div>
  );
}
