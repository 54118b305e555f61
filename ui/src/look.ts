// Theme, text size and the keyboard-focus hand-over (which lives with the bridge): installed once
// when the page starts.
import type { Shell } from "./bridge/shell";
import { KEYS, readKey, writeKey } from "./lib/storage";

// ---- theme ---------------------------------------------------------------------------------

export type Theme = "system" | "light" | "dark";
const DARK_QUERY = "(prefers-color-scheme: dark)";

export function readTheme(): Theme {
  const stored = readKey(KEYS.theme);
  return stored === "light" || stored === "dark" ? stored : "system";
}

export function nextTheme(theme: Theme): Theme {
  return theme === "system" ? "light" : theme === "light" ? "dark" : "system";
}

// Rules conditioned on the dark query, found once: their text changes once rewritten.
const darkRules = new Set<CSSMediaRule>();

function collectDarkRules(rules: CSSRuleList) {
  for (const rule of Array.from(rules)) {
    if (rule instanceof CSSMediaRule && rule.conditionText.replace(/\s+/g, " ").trim() === DARK_QUERY) {
      darkRules.add(rule);
    }
    const nested = (rule as CSSGroupingRule).cssRules;
    if (nested) collectDarkRules(nested);
  }
}

function systemPrefersDark(): boolean {
  return typeof matchMedia === "function" && matchMedia(DARK_QUERY).matches;
}

export function applyTheme(theme: Theme = readTheme()) {
  const dark = theme === "dark" || (theme === "system" && systemPrefersDark());
  document.documentElement.dataset.theme = dark ? "dark" : "light";
  for (const sheet of Array.from(document.styleSheets)) {
    try {
      collectDarkRules(sheet.cssRules);
    } catch {
      // a stylesheet whose rules cannot be read stays as it is
    }
  }
  const condition = theme === "dark" ? "all" : theme === "light" ? "not all" : DARK_QUERY;
  for (const rule of darkRules) {
    try {
      if (rule.media.mediaText !== condition) rule.media.mediaText = condition;
    } catch {
      // left as it is
    }
  }
}

const themeListeners = new Set<() => void>();
export function onThemeChange(listener: () => void) {
  themeListeners.add(listener);
  return () => themeListeners.delete(listener);
}

export function setTheme(theme: Theme) {
  writeKey(KEYS.theme, theme === "system" ? null : theme);
  applyTheme(theme);
  for (const l of [...themeListeners]) l();
}

export function installTheme() {
  applyTheme();
  if (typeof matchMedia === "function") matchMedia(DARK_QUERY).addEventListener("change", () => applyTheme());
  new MutationObserver(() => {
    if (readTheme() !== "system") applyTheme();
  }).observe(document.head, { childList: true, subtree: true });
}

// ---- text size ------------------------------------------------------------------------------

export const TEXT_SIZES = [
  { id: "small", label: "Small", zoom: 0.9 },
  { id: "default", label: "Default", zoom: 1.0 },
  { id: "large", label: "Large", zoom: 1.15 },
  { id: "xlarge", label: "Extra large", zoom: 1.3 },
] as const;
export type TextSize = (typeof TEXT_SIZES)[number]["id"];

export function readTextSize(): TextSize {
  const stored = readKey(KEYS.textSize);
  return TEXT_SIZES.some((s) => s.id === stored) ? (stored as TextSize) : "default";
}

const sizeListeners = new Set<() => void>();
export function onTextSizeChange(listener: () => void) {
  sizeListeners.add(listener);
  return () => sizeListeners.delete(listener);
}

function applyTextSize(shell: Shell) {
  const size = TEXT_SIZES.find((s) => s.id === readTextSize())!;
  shell.setZoom(size.zoom).catch(() => {});
  for (const l of [...sizeListeners]) l();
}

export function setTextSize(shell: Shell, size: TextSize) {
  writeKey(KEYS.textSize, size === "default" ? null : size);
  applyTextSize(shell);
}

/** One step up or down, stopping at the ends. */
export function stepTextSize(current: string, step: 1 | -1): TextSize {
  let at = TEXT_SIZES.findIndex((s) => s.id === current);
  if (at < 0) at = 1;
  return TEXT_SIZES[Math.min(TEXT_SIZES.length - 1, Math.max(0, at + step))].id;
}

/** The step a key press asks for: Ctrl (or ⌘) with + or −, never with Alt. */
export function textSizeStep(e: Pick<KeyboardEvent, "ctrlKey" | "metaKey" | "altKey" | "key" | "code">): 1 | -1 | 0 {
  if (!(e.ctrlKey || e.metaKey) || e.altKey) return 0;
  if (e.key === "+" || e.key === "=" || e.code === "NumpadAdd") return 1;
  if (e.key === "-" || e.key === "_" || e.key === "−" || e.code === "NumpadSubtract") return -1;
  return 0;
}

export function installTextSize(shell: Shell) {
  applyTextSize(shell);
  window.addEventListener("storage", (e) => {
    if (e.key === KEYS.textSize || e.key === null) applyTextSize(shell);
  });
  window.addEventListener("keydown", (e) => {
    const step = textSizeStep(e);
    if (!step) return;
    e.preventDefault();
    setTextSize(shell, stepTextSize(readTextSize(), step));
  });
}

export { installFocusHandOver } from "./bridge/focus";
