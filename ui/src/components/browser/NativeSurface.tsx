import { useEffect, useRef, useState } from "react";
import { errorText } from "../../bridge/bridge";
import { useStoreObject } from "../../store/react";
import { mountBrowser, unmountBrowser } from "./useBrowser";
import { deviceBounds, showable } from "./view";

/** Anything of the page that lies over the browser's place: a dialog, a popover, the palette. */
const OPEN_DIALOG = '[role="dialog"][data-state="open"], [role="alertdialog"][data-state="open"], [aria-modal="true"]';

const MEASURE_DELAY = 32;

/**
 * The place where the core draws the thread's native browser: an empty element whose rectangle, in
 * physical pixels, and visibility go to `browser_mount` whenever they change. Each element is one
 * mounting instance; when it goes, the browser is unmounted after its last send.
 */
export function NativeSurface({ threadId, taken }: { threadId: string; taken: boolean }) {
  const store = useStoreObject();
  const place = useRef<HTMLDivElement>(null);
  const [failure, setFailure] = useState<string | null>(null);

  useEffect(() => {
    const el = place.current;
    if (!el) return;
    const instance = crypto.randomUUID();
    let gone = false;
    let sent: string | null = null;
    let sends: Promise<void> = Promise.resolve();
    let timer: ReturnType<typeof setTimeout> | undefined;

    const measure = () => {
      timer = undefined;
      if (gone) return;
      const rect = el.getBoundingClientRect();
      const bounds = deviceBounds(rect, window.devicePixelRatio);
      const visible =
        document.visibilityState !== "hidden" && !store.get().palette && !document.querySelector(OPEN_DIALOG) && showable(rect);
      const key = JSON.stringify([bounds, visible]);
      if (key === sent) return;
      sent = key;
      sends = sends.then(async () => {
        if (gone) return;
        try {
          await mountBrowser(store, threadId, instance, bounds, visible);
          if (!gone) setFailure(null);
        } catch (error) {
          if (gone) return;
          setFailure(errorText(error));
          if (sent === key) sent = null;
        }
      });
    };
    const soon = () => {
      if (!gone && timer === undefined) timer = setTimeout(measure, MEASURE_DELAY);
    };

    const resizes = new ResizeObserver(soon);
    resizes.observe(el);
    // The surface's own failure text is not a change of the page around it.
    const mutations = new MutationObserver((records) => {
      if (records.some((r) => !el.contains(r.target))) soon();
    });
    mutations.observe(document.documentElement, {
      subtree: true,
      childList: true,
      attributes: true,
      attributeFilter: ["data-state", "hidden", "class"],
    });
    window.addEventListener("resize", soon);
    window.addEventListener("scroll", soon, true);
    document.addEventListener("visibilitychange", soon);
    const unsubscribe = store.subscribe(soon);
    soon();

    return () => {
      gone = true;
      if (timer !== undefined) clearTimeout(timer);
      resizes.disconnect();
      mutations.disconnect();
      window.removeEventListener("resize", soon);
      window.removeEventListener("scroll", soon, true);
      document.removeEventListener("visibilitychange", soon);
      unsubscribe();
      void sends.then(() => unmountBrowser(store, threadId, instance));
    };
  }, [store, threadId]);

  return (
    <div
      ref={place}
      className="browser-surface"
      role="group"
      aria-label={taken ? "Interactive Chromium browser" : "Chromium browser controlled by the agent"}
    >
      {failure && <p className="browser-surface-failure">{failure}</p>}
    </div>
  );
}
