import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { Sidebar } from "../src/components/sidebar/Sidebar";
import { StoreContext } from "../src/store/react";
import { FakeCore, makeStore, thread } from "./fake";
import { installResizeObserver } from "./render";

// The page's own style sheet, read from the source tree (the tests run in ui/; style imports are
// empty under the test runner), so that what a person would see is what the test measures.
async function pageStyles(): Promise<string> {
  const fs: { readFileSync(path: string, encoding: "utf8"): string } = await import(/* @vite-ignore */ ["node", "fs"].join(":"));
  const cwd = (globalThis as unknown as { process: { cwd(): string } }).process.cwd();
  // The sheet is a list of imports, one file an area, taken in its order.
  return fs
    .readFileSync(`${cwd}/src/styles.css`, "utf8")
    .replace(/@import "\.\/([^"]+)";/g, (_, file: string) => fs.readFileSync(`${cwd}/src/${file}`, "utf8"));
}
let sheet: HTMLStyleElement;

beforeEach(async () => {
  installResizeObserver();
  sheet = document.createElement("style");
  sheet.textContent = await pageStyles();
  expect(sheet.textContent).toContain(".project-head");
  document.head.append(sheet);
});
afterEach(() => {
  cleanup();
  sheet.remove();
});

/** The elements that Tab stops on, in the order of the document. */
function tabStops(root: HTMLElement): HTMLElement[] {
  const focusable = "button, a[href], input, select, textarea, [tabindex]";
  return [...root.querySelectorAll<HTMLElement>(focusable)].filter((el) => el.tabIndex >= 0 && !el.hasAttribute("disabled"));
}

/** Why the element would not be seen while it holds the focus, or null when it would. */
function hiddenWhileFocused(el: HTMLElement): string | null {
  for (let at: HTMLElement | null = el; at; at = at.parentElement) {
    const style = getComputedStyle(at);
    if (style.opacity === "0") return `opacity 0 on ${at.className || at.tagName}`;
    if (style.visibility === "hidden") return `hidden ${at.className || at.tagName}`;
    if (style.display === "none") return `not displayed ${at.className || at.tagName}`;
  }
  return null;
}

describe("focus stops of the sidebar", () => {
  it("every control Tab stops on is seen while it has the focus, the hover-only ones of a project too", () => {
    const store = makeStore(new FakeCore({}));
    act(() =>
      store.set({
        projects: [{ id: "p1", name: "site-work", path: "/tmp/site-work", created_at: 1 }],
        threads: [thread({ project_id: "p1" })],
      }),
    );
    const view = render(
      <StoreContext.Provider value={store}>
        <Sidebar />
      </StoreContext.Provider>,
    );
    const stops = tabStops(view.container);
    const labels = stops.map((el) => el.getAttribute("aria-label") ?? el.textContent?.trim());
    expect(labels).toContain("New thread in site-work");
    expect(labels).toContain("Remove site-work");
    for (const el of stops) {
      act(() => el.focus());
      expect(document.activeElement).toBe(el);
      expect(hiddenWhileFocused(el), el.getAttribute("aria-label") ?? el.textContent ?? "").toBeNull();
    }
  });
});
