import { afterEach, describe, expect, it, vi } from "vitest";
import { applyTheme, installFocusHandOver, nextTheme, readTheme, readTextSize, setTheme, stepTextSize, textSizeStep } from "../src/look";
import { deferred } from "./fake";

afterEach(() => localStorage.clear());

describe("focus hand-over", () => {
  it("a burst of pointer-downs gives one call in flight and one more after it", async () => {
    const target = document.implementation.createHTMLDocument("page");
    const answers: ReturnType<typeof deferred>[] = [];
    const focusWebview = vi.fn(() => {
      const d = deferred();
      answers.push(d);
      return d.promise;
    });
    installFocusHandOver({ focusWebview }, target);
    for (let i = 0; i < 10; i++) target.body.dispatchEvent(new Event("pointerdown", { bubbles: true }));
    expect(focusWebview.mock.calls).toEqual([[true]]);
    answers[0].resolve(null);
    await new Promise((r) => setTimeout(r, 0));
    expect(focusWebview.mock.calls).toEqual([[true], [true]]);
    answers[1].resolve(null);
    await new Promise((r) => setTimeout(r, 0));
    expect(focusWebview).toHaveBeenCalledTimes(2);
  });

  it("a focus on the body alone is not explicit; a failing call is ignored", async () => {
    const target = document.implementation.createHTMLDocument("page");
    const focusWebview = vi.fn(() => Promise.reject("no window"));
    installFocusHandOver({ focusWebview }, target);
    target.body.dispatchEvent(new FocusEvent("focusin", { bubbles: true }));
    expect(focusWebview.mock.calls).toEqual([[false]]);
    await new Promise((r) => setTimeout(r, 0));
    const input = target.createElement("input");
    target.body.append(input);
    input.dispatchEvent(new FocusEvent("focusin", { bubbles: true }));
    expect(focusWebview.mock.calls.at(-1)).toEqual([true]);
  });
});

describe("theme", () => {
  it("reads unknown stored values as system and cycles system → light → dark", () => {
    localStorage.setItem("pelko-desktop.theme", "blue");
    expect(readTheme()).toBe("system");
    expect(nextTheme("system")).toBe("light");
    expect(nextTheme("light")).toBe("dark");
    expect(nextTheme("dark")).toBe("system");
  });

  it("rewrites the dark rules for a chosen theme and restores them for system", () => {
    const style = document.createElement("style");
    style.textContent = "@media (prefers-color-scheme: dark) { :root { --bg: #000; } }";
    document.head.append(style);
    const rule = () => (style.sheet!.cssRules[0] as CSSMediaRule).media.mediaText;
    setTheme("light");
    expect(document.documentElement.dataset.theme).toBe("light");
    expect(rule()).toBe("not all");
    expect(localStorage.getItem("pelko-desktop.theme")).toBe("light");
    setTheme("dark");
    expect(rule()).toBe("all");
    expect(document.documentElement.dataset.theme).toBe("dark");
    setTheme("system");
    expect(rule()).toBe("(prefers-color-scheme: dark)");
    expect(localStorage.getItem("pelko-desktop.theme")).toBeNull();
    applyTheme();
    style.remove();
  });
});

describe("text size", () => {
  it("steps stop at the ends; an unknown value steps from default", () => {
    expect(stepTextSize("xlarge", 1)).toBe("xlarge");
    expect(stepTextSize("small", -1)).toBe("small");
    expect(stepTextSize("huge", 1)).toBe("large");
    localStorage.setItem("pelko-desktop.text-size", "huge");
    expect(readTextSize()).toBe("default");
  });

  it.each([
    [{ ctrlKey: true, key: "+" }, 1],
    [{ ctrlKey: true, key: "=" }, 1],
    [{ metaKey: true, code: "NumpadAdd" }, 1],
    [{ ctrlKey: true, key: "_" }, -1],
    [{ ctrlKey: true, key: "−" }, -1],
    [{ ctrlKey: true, altKey: true, key: "+" }, 0],
    [{ key: "+" }, 0],
  ])("the keys %j step %d", (keys, step) => {
    expect(textSizeStep({ ctrlKey: false, metaKey: false, altKey: false, key: "", code: "", ...keys })).toBe(step);
  });
});
