// The keyboard focus handed back to the page's web view by the shell.
import type { Api } from "./commands";

/** Gives the keyboard focus back to the page's web view whenever the person works in the page. */
export function installFocusHandOver(api: Pick<Api, "focusWebview">, target: Document = document) {
  let due = false;
  let explicit = false;
  let running = false;
  const run = async () => {
    running = true;
    while (due) {
      const asExplicit = explicit;
      due = false;
      explicit = false;
      try {
        await api.focusWebview(asExplicit);
      } catch {
        // ignored
      }
    }
    running = false;
  };
  const mark = (isExplicit: boolean) => {
    due = true;
    explicit = explicit || isExplicit;
    if (!running) void run();
  };
  target.addEventListener("pointerdown", () => mark(true), true);
  target.addEventListener(
    "focusin",
    (e) => {
      const el = e.target;
      mark(el !== target.body && el !== target.documentElement && el !== target);
    },
    true,
  );
  target.defaultView?.addEventListener("focus", () => mark(false), true);
}
