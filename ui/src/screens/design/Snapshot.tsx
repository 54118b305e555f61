// One screen of the live view drawn as a snapshot, with the pin of its first comment thread on the
// shape it is about and the box around a recent revision's shapes in its author's colour.
import { useCallback, useEffect, useRef, useState } from "react";
import type { Colour } from "../../lib/design";
import type { CommentThread } from "../../lib/design";
import { type Box, pinCorner, pinLabel, pinTarget, scaleBox, unionBox } from "./live";

const WIDTH = 1440;
const HEIGHT = 900;

export const COLOURS: Record<Colour, string> = {
  violet: "#7c5cff",
  own: "var(--accent)",
  teal: "#0f9d8f",
  orange: "#e4761b",
  blue: "#2f6fde",
};

export interface SnapshotProps {
  screen: { id: string; title: string };
  html: string | undefined;
  focused: boolean;
  onFocus: () => void;
  /** The screen's comment threads, in their shown order. */
  threads: CommentThread[];
  onPin: (thread: CommentThread) => void;
  /** A recent revision's changed shapes, outlined in its author's colour. */
  revision: { shapes: string[]; colour: Colour; author: string } | null;
  labels: string[];
}

interface Measured {
  target: Box | null;
  revision: Box | null;
}

function boxOf(el: Element): Box {
  const r = el.getBoundingClientRect();
  return { left: r.left, top: r.top, width: r.width, height: r.height };
}

export function Snapshot({ screen, html, focused, onFocus, threads, onPin, revision, labels }: SnapshotProps) {
  const box = useRef<HTMLDivElement>(null);
  const frame = useRef<HTMLIFrameElement>(null);
  const [scale, setScale] = useState(1);
  const [measured, setMeasured] = useState<Measured>({ target: null, revision: null });
  const first = threads[0];
  const shapesKey = revision?.shapes.join(",") ?? "";

  const measure = useCallback(() => {
    const el = box.current;
    if (!el) return;
    const shown = Math.min(1, (el.clientWidth || WIDTH) / WIDTH);
    setScale(shown);
    const doc = frame.current?.contentDocument;
    if (!doc) return;
    const layout = frame.current?.contentWindow?.innerWidth || WIDTH;
    const factor = (WIDTH * shown) / layout;
    const target = first ? pinTarget(doc, first) : null;
    const changed = (revision?.shapes ?? [])
      .map((id) => doc.querySelector(`[data-key="${id.replace(/["\\]/g, "\\$&")}"]`))
      .filter((e): e is Element => !!e)
      .map(boxOf);
    const around = unionBox(changed);
    setMeasured({ target: target ? scaleBox(boxOf(target), factor) : null, revision: around ? scaleBox(around, factor) : null });
  }, [first?.key, shapesKey]);

  useEffect(() => {
    const el = box.current;
    if (!el) return;
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, [measure]);

  const pin = measured.target ? pinCorner(measured.target) : { left: 8, top: 8 };
  return (
    <figure className="snapshot">
      <button className={`link-button${focused ? " active" : ""}`} aria-pressed={focused} onClick={onFocus}>
        {screen.title}
      </button>
      {html !== undefined && (
        <div ref={box} className="drawing snapshot-drawing" style={{ height: HEIGHT * scale }}>
          <iframe
            ref={frame}
            title={screen.title}
            sandbox="allow-same-origin"
            srcDoc={html}
            onLoad={measure}
            style={{ width: WIDTH, height: HEIGHT, transform: `scale(${scale})`, transformOrigin: "0 0" }}
          />
          {revision && measured.revision && (
            <span
              className="revision-box"
              data-author={revision.author}
              style={{ ...measured.revision, borderColor: COLOURS[revision.colour] }}
              aria-hidden
            />
          )}
          {first && measured.target && <span className="pin-outline" style={measured.target} aria-hidden />}
          {first && (
            <button
              className="comment-pin"
              style={{ left: pin.left, top: pin.top }}
              aria-label={pinLabel(threads.length, first, screen.title)}
              onClick={() => onPin(first)}
            >
              {first.number}
            </button>
          )}
        </div>
      )}
      {labels.map((l) => (
        <span key={l} className="snapshot-person quiet">
          {l}
        </span>
      ))}
    </figure>
  );
}
