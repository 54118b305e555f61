// The records the design screen reads from Pelko and the small readings shared by its parts.
import type { backOperations, Suggestion } from "../../lib/design";
import { toolStatus } from "../../lib/items";
import type { ThreadItem } from "../../types";

export interface TreeNode {
  id: string;
  parentId?: string | null;
  kind: string;
  title: string;
  position: number;
  designId?: string;
  frameId?: string;
}

export interface UxItem {
  id: string;
  kind: string;
  title: string;
  html?: string;
  revision: number;
  designId?: string;
  frameId?: string;
}

export interface Version {
  number: number;
  author: string;
  label: string;
  createdAt: string;
}

export interface Toast {
  text: string;
  meta: string;
  undo: { label: string; title: string; run: () => void } | null;
  follow: () => void;
}

export interface Exchange {
  id: number;
  at: number;
  line: string;
  answer: ThreadItem | null;
  changed: string[];
  revision: number | null;
}

export interface Undo {
  revision: number | null;
  back: ReturnType<typeof backOperations>;
  at: number;
}

export interface PendingMarker {
  design: string;
  screen: string;
  body: string;
  revision: number | null;
}

export type LiveTab = "activity" | "comments" | "suggestions";

export const MARKER_SELECTOR = /^pelko:(applied|dismissed):/;

function byPosition(a: { position: number; title: string }, b: { position: number; title: string }) {
  return a.position - b.position || a.title.localeCompare(b.title);
}

export function childrenOf(tree: TreeNode[], parent: string | null): TreeNode[] {
  return tree.filter((n) => (n.parentId ?? null) === parent).sort(byPosition);
}

export function nodes(answer: unknown): TreeNode[] {
  return (Array.isArray(answer) ? answer : []).filter((n) => n && typeof n === "object" && typeof n.id === "string") as TreeNode[];
}

/** Only a suggestion for the open design (or naming none) may be applied to it. */
export function applicable(suggestion: Suggestion, design: string): boolean {
  return !suggestion.design || suggestion.design === design;
}

export function originOf(origin: unknown): Record<string, unknown> {
  return origin && typeof origin === "object" ? (origin as Record<string, unknown>) : {};
}

export function finished(item: ThreadItem): boolean {
  const status = toolStatus(item);
  return status !== "running" && status !== "error" && status !== "pending";
}

export function readJson<T>(key: string, fallback: T): T {
  try {
    const raw = localStorage.getItem(key);
    return raw ? (JSON.parse(raw) as T) : fallback;
  } catch {
    return fallback;
  }
}

export function writeJson(key: string, value: unknown) {
  try {
    localStorage.setItem(key, JSON.stringify(value));
  } catch {
    // kept for this window only
  }
}

export interface Bounds {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** The canvas box in device pixels, at least one pixel wide and high. */
export function deviceBounds(rect: { x: number; y: number; width: number; height: number }, ratio: number | undefined): Bounds {
  const r = ratio || 1;
  return {
    x: Math.round(rect.x * r),
    y: Math.round(rect.y * r),
    width: Math.max(1, Math.round(rect.width * r)),
    height: Math.max(1, Math.round(rect.height * r)),
  };
}
