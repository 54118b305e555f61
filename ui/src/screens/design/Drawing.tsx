// A screen's drawing, scaled to the width it is given.
import { useEffect, useRef, useState } from "react";

const WIDTH = 1440;
const HEIGHT = 900;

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
