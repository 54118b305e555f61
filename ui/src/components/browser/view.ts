// What the page knows of one thread's browser, the watch messages that change it, and the small
// rules the panels share.
import { input, obj, str, toolName } from "../../lib/items";
import type { ThreadItem } from "../../types";

export interface BrowserTab {
  id: string;
  url: string;
  title: string;
}

export interface BrowserView {
  /** null while not yet known. */
  open: boolean | null;
  target: string;
  tabs: BrowserTab[];
  taken: boolean;
  error: string | null;
}

export const INITIAL_VIEW: BrowserView = { open: null, target: "", tabs: [], taken: false, error: null };

function readTabs(value: unknown): BrowserTab[] {
  if (!Array.isArray(value)) return [];
  return value
    .map(obj)
    .filter((t) => typeof t.id === "string" && t.id !== "")
    .map((t) => ({ id: str(t.id), url: str(t.url), title: str(t.title) }));
}

/** The view after one message of the watch channel; anything else leaves it as it was. */
export function applyWatchMessage(view: BrowserView, message: unknown): BrowserView {
  const m = obj(message);
  if (m.kind === "state") {
    return { open: true, target: str(m.target), tabs: readTabs(m.tabs), taken: m.taken === true, error: null };
  }
  if (m.kind === "closed") return { ...view, open: false, tabs: [], taken: false };
  if (m.kind === "error") return { ...view, error: str(m.message) || "Something went wrong." };
  return view;
}

/** How long after a message the watch is made again: a closed browser 1.2 s, an error 2 s. */
export function rewatchDelay(message: unknown): number | null {
  const kind = obj(message).kind;
  if (kind === "closed") return 1200;
  if (kind === "error") return 2000;
  return null;
}

export const WATCH_FAILED_DELAY = 2000;

/**
 * Who drives the page shown here: the person who took it over, or the agent while its turn runs.
 * Nobody while the browser is closed or shown elsewhere, nor once the turn has ended.
 */
export function driverLine(at: { open: boolean; taken: boolean; running: boolean; agent: string }): string | null {
  if (!at.open) return null;
  if (at.taken) return "You have the page";
  return at.running ? `${at.agent} is driving this page` : null;
}

export interface Bounds {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** An element's rectangle in the window's physical pixels, inside the area the core accepts. */
export function deviceBounds(rect: { x: number; y: number; width: number; height: number }, ratio: number): Bounds {
  const r = Number.isFinite(ratio) && ratio > 0 ? ratio : 1;
  const scaled = (n: number) => (Number.isFinite(n) ? Math.round(n * r) : 0);
  return {
    x: Math.max(0, scaled(rect.x)),
    y: Math.max(0, scaled(rect.y)),
    width: Math.max(1, scaled(rect.width)),
    height: Math.max(1, scaled(rect.height)),
  };
}

/** The rectangle can show the browser: a positive size at a non-negative place. */
export function showable(rect: { x: number; y: number; width: number; height: number }): boolean {
  return rect.width > 0 && rect.height > 0 && rect.x >= 0 && rect.y >= 0;
}

/** A tab's name in the row of tabs. */
export function tabLabel(tab: BrowserTab): string {
  return tab.title || tab.url || "New tab";
}

/** The address of the tab in front, or the empty text. */
export function shownAddress(view: BrowserView): string {
  return view.tabs.find((t) => t.id === view.target)?.url ?? "";
}

function quotedPart(selector: string): string {
  const match = /"([^"]*)"|'([^']*)'|“([^”]*)”/.exec(selector);
  if (!match) return selector;
  return match[1] ?? match[2] ?? match[3] ?? selector;
}

/** Where the agent last clicked or typed in its browser, as the side panel's pointer says it. */
export function agentPointer(items: readonly ThreadItem[], agent: string): string | null {
  for (let i = items.length - 1; i >= 0; i--) {
    const item = items[i];
    if (item.kind !== "tool") continue;
    const name = toolName(item);
    const click = name.endsWith("browser_click");
    if (!click && !name.endsWith("browser_type")) continue;
    const selector = str(input(item).selector);
    if (!selector) return null;
    const what = quotedPart(selector);
    return click ? `${agent} clicks “${what}”` : `${agent} types in “${what}”`;
  }
  return null;
}

/** The address of the thread's last "browser" item, or the empty text. */
export function lastBrowserAddress(items: readonly ThreadItem[]): string {
  for (let i = items.length - 1; i >= 0; i--) {
    if (items[i].kind === "browser") return str(obj(items[i].data).url);
  }
  return "";
}
