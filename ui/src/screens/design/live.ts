// The readings of the live design view that need no React: the shapes of the drawings, what the
// design agent's tool calls touched and say, who is here doing what, where a comment pin sits, and
// the words of "Apply everywhere…" and "Undo all".
import { changeSummary, type CommentThread, type Mode } from "../../lib/design";
import { obj, str } from "../../lib/items";
import type { ThreadItem } from "../../types";

export const RECENT_MS = 300_000;
export const APPLY_TOOLS = ["apply_design_changes", "ux_apply_changes"];
const READ_TOOLS = new Set([
  "ux_read_design",
  "get_design",
  "get_ux",
  "get_ux_structure",
  "export_design_html",
  "list_ux_comments",
  "list_design_versions",
]);

export interface LiveScreen {
  id: string;
  title: string;
  frameId: string | null;
}

export interface DrawnShape {
  name: string;
  screen: string;
}

export const MODE_LABELS: Record<Mode, string> = { live: "Edit live", suggest: "Suggest", comment: "Comment only" };

export function capitalise(text: string): string {
  return text ? text[0].toUpperCase() + text.slice(1) : text;
}

function lowerFirst(text: string): string {
  return text ? text[0].toLowerCase() + text.slice(1) : text;
}

/** The shapes of one screen's drawing: each element with a `data-key`, named by its `aria-label`. */
export function drawingShapes(html: string, screen: string): Map<string, DrawnShape> {
  const found = new Map<string, DrawnShape>();
  const doc = new DOMParser().parseFromString(html, "text/html");
  for (const el of doc.querySelectorAll("[data-key]")) {
    const id = el.getAttribute("data-key") ?? "";
    if (!id || found.has(id)) continue;
    found.set(id, { name: capitalise((el.getAttribute("aria-label") ?? "").trim()), screen });
  }
  return found;
}

/** A tool's name without its "mcp__{server}__" prefix. */
export function bareTool(name: string): string {
  const m = /^mcp__.*?__(.+)$/.exec(name);
  return m ? m[1] : name;
}

export function isApplyTool(name: string): boolean {
  return APPLY_TOOLS.some((t) => name.endsWith(t));
}

function operationsOf(input: unknown): unknown[] {
  const ops = obj(input).operations;
  return Array.isArray(ops) ? ops : [];
}

/** Ids an operation list touches, in order and once each: its ids, parents and added shapes' parents. */
export function touchedIds(inputs: unknown[]): string[] {
  const seen = new Set<string>();
  for (const input of inputs) {
    for (const op of operationsOf(input)) {
      const o = obj(op);
      for (const id of [o.id, o.parent, obj(o.shape).parent]) if (typeof id === "string" && id) seen.add(id);
    }
  }
  return [...seen];
}

/** What a tool call of the design agent does, in a few words. */
export function toolDescription(name: string, input: unknown, shapeName: (id: string) => string | null): string {
  const tool = bareTool(name);
  if (APPLY_TOOLS.includes(tool)) {
    const s = changeSummary(operationsOf(input), shapeName);
    return `${s.doing} ${s.what}`;
  }
  if (tool === "add_ux_comment") {
    const inp = obj(input);
    const selector = str(inp.selector).trim();
    return `${str(inp.body).includes("pelko-suggestion") ? "suggesting" : "commenting"}${selector ? ` on ${selector}` : ""}`;
  }
  return READ_TOOLS.has(tool) ? "reading the design" : "working";
}

/** A numeric `revision` in a tool's output, whether the output is an object or its JSON text. */
export function outputRevision(output: unknown): number | null {
  let value = output;
  if (typeof value === "string") {
    try {
      value = JSON.parse(value);
    } catch {
      const m = /"revision"\s*:\s*(-?\d+)/.exec(value as string);
      return m ? Number(m[1]) : null;
    }
  }
  const r = obj(value).revision;
  return typeof r === "number" && Number.isFinite(r) ? r : null;
}

/** The screen a tool call worked on: by its id, frame or first touched id, else by a drawn shape. */
export function toolScreen(input: unknown, screens: LiveScreen[], shapes: Map<string, DrawnShape>): string | null {
  const inp = obj(input);
  const ids = [inp.id, inp.frameId, touchedIds([input])[0]].filter((v): v is string => typeof v === "string" && !!v);
  for (const id of ids) {
    const screen = screens.find((s) => s.id === id || (s.frameId !== null && s.frameId === id));
    if (screen) return screen.id;
  }
  for (const id of ids) {
    const shape = shapes.get(id);
    if (shape) return shape.screen;
  }
  return null;
}

export type HereState = "editing" | "suggesting" | "commenting" | "drawing" | "viewing" | "here";

export interface PersonHere {
  name: string;
  kind: "agent" | "person" | "you";
  initials: string;
  state: HereState;
  doing: string;
  screen: string | null;
  mine: boolean;
}

export interface RecentVersion {
  number: number;
  author: string;
  /** The screen where it happened, when known. */
  screen: string | null;
}

export interface RecentComment {
  author: string;
  selector: string;
  screen: string;
  at: number;
}

export interface HereInput {
  agent: { name: string; initials: string; running: boolean; mode: Mode; tool: { name: string; input: unknown } | null } | null;
  presence: { name: string; kind: string; initials: string }[];
  /** The person's own GitLab name, left out of the presence list. */
  own: string | null;
  youInitials: string;
  versions: RecentVersion[];
  comments: RecentComment[];
  screens: LiveScreen[];
  shapes: Map<string, DrawnShape>;
  focused: string | null;
  nameInitials: (name: string) => string;
}

const MODE_STATE: Record<Mode, HereState> = { live: "editing", suggest: "suggesting", comment: "commenting" };

/** Who is on the design and what each one does: the design agent, the people present, then the person. */
export function peopleHere(o: HereInput): PersonHere[] {
  const titleOf = (id: string | null) => o.screens.find((s) => s.id === id)?.title ?? null;
  const out: PersonHere[] = [];
  if (o.agent) {
    const a = o.agent;
    const screen = (a.tool && toolScreen(a.tool.input, o.screens, o.shapes)) ?? o.focused;
    const shapeName = (id: string) => o.shapes.get(id)?.name || null;
    out.push({
      name: a.name,
      kind: "agent",
      initials: a.initials,
      state: a.running ? MODE_STATE[a.mode] : "here",
      doing: a.running
        ? a.tool
          ? capitalise(toolDescription(a.tool.name, a.tool.input, shapeName))
          : "Thinking"
        : `Waits for you · ${MODE_LABELS[a.mode]}`,
      screen,
      mine: true,
    });
  }
  const seen = new Set<string>();
  for (const p of o.presence) {
    if (!p.name || seen.has(p.name) || p.name === o.agent?.name || (o.own && p.name === o.own)) continue;
    seen.add(p.name);
    const kind = p.kind === "agent" ? "agent" : "person";
    const initials = p.initials || o.nameInitials(p.name);
    const theirs = o.versions.filter((v) => v.author === p.name).sort((x, y) => y.number - x.number);
    if (theirs.length > 0) {
      const more = theirs.length > 1 ? ` and ${theirs.length - 1} more` : "";
      out.push({ name: p.name, kind, initials, state: "editing", doing: `Saved revision ${theirs[0].number}${more}`, screen: theirs[0].screen, mine: false });
      continue;
    }
    const said = o.comments.filter((c) => c.author === p.name).sort((x, y) => y.at - x.at)[0];
    if (said) {
      const title = titleOf(said.screen) ?? "a screen";
      const doing = said.selector ? `Commenting on ${said.selector} · ${title}` : `Commenting on ${title}`;
      out.push({ name: p.name, kind, initials, state: "commenting", doing, screen: said.screen, mine: false });
      continue;
    }
    out.push(
      kind === "agent"
        ? { name: p.name, kind, initials, state: "here", doing: "On the design", screen: null, mine: false }
        : { name: p.name, kind, initials, state: "viewing", doing: "Viewing the design", screen: null, mine: false },
    );
  }
  const focusedTitle = titleOf(o.focused);
  out.push({
    name: "You",
    kind: "you",
    initials: o.youInitials,
    state: "viewing",
    doing: focusedTitle ? `Viewing ${focusedTitle}` : "Viewing the design",
    screen: o.focused,
    mine: false,
  });
  return out;
}

/** The label under a snapshot for someone on that screen. */
export function snapshotLabel(p: PersonHere, screenTitle: string): string {
  if (p.kind === "you") return "You · viewing";
  const tail = ` · ${screenTitle}`;
  const doing = p.doing.endsWith(tail) ? p.doing.slice(0, -tail.length) : p.doing;
  return `${p.name} · ${lowerFirst(doing)}`;
}

export const STATE_WORDS: Record<HereState, string> = {
  editing: "Editing",
  suggesting: "Suggesting",
  commenting: "Commenting",
  drawing: "Drawing",
  viewing: "Viewing",
  here: "On the page",
};

/** Revisions to undo together: each once, newest first. */
export function undoAllOrder(numbers: number[]): number[] {
  return [...new Set(numbers)].sort((a, b) => b - a);
}

/** The message that asks the design agent to take a suggestion to every shape like it. */
export function applyEverywhereText(agentName: string, thread: CommentThread): string {
  const handle = (agentName.trim().split(/\s+/)[0] ?? "").toLowerCase();
  const first = thread.suggestion?.suggestion.changes[0];
  const what = first?.text || thread.selector || "shape";
  return `@${handle} apply it to every “${what}” of the design, dark and light.`;
}

function escapeAttribute(value: string): string {
  return value.replace(/["\\]/g, "\\$&");
}

/** The element a thread's pin points at: by the suggestion's shape ids, else by names and labels. */
export function pinTarget(doc: ParentNode, thread: CommentThread): Element | null {
  const changes = thread.suggestion?.suggestion.changes ?? [];
  for (const c of changes) {
    const el = doc.querySelector(`[data-key="${escapeAttribute(c.id)}"]`);
    if (el) return el;
  }
  const names = [thread.selector, ...changes.map((c) => c.name)].map((n) => n.trim().toLowerCase()).filter(Boolean);
  if (names.length === 0) return null;
  for (const el of doc.querySelectorAll("[aria-label]")) {
    if (names.includes((el.getAttribute("aria-label") ?? "").trim().toLowerCase())) return el;
  }
  return null;
}

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

/** A box measured inside the drawing, as shown at `scale`. */
export function scaleBox(box: Box, scale: number): Box {
  return { left: box.left * scale, top: box.top * scale, width: box.width * scale, height: box.height * scale };
}

/** The pin's corner: 11 pixels left of the shape's right edge and 11 above its vertical centre. */
export function pinCorner(box: Box): { left: number; top: number } {
  return { left: box.left + box.width - 11, top: box.top + box.height / 2 - 11 };
}

/** The smallest box around several boxes, or null for none. */
export function unionBox(boxes: Box[]): Box | null {
  if (boxes.length === 0) return null;
  const left = Math.min(...boxes.map((b) => b.left));
  const top = Math.min(...boxes.map((b) => b.top));
  const right = Math.max(...boxes.map((b) => b.left + b.width));
  const bottom = Math.max(...boxes.map((b) => b.top + b.height));
  return { left, top, width: right - left, height: bottom - top };
}

/** The pin's accessible label: how many threads the screen has, on what. */
export function pinLabel(count: number, first: CommentThread, screenTitle: string): string {
  return `${count} comment${count === 1 ? "" : "s"} on ${first.selector ? `${first.selector} · ` : ""}${screenTitle}`;
}

/** The items after the person's last message. */
export function sinceLastUser(items: ThreadItem[]): ThreadItem[] {
  let at = -1;
  items.forEach((i, n) => {
    if (i.kind === "user") at = n;
  });
  return items.slice(at + 1);
}

/** The design agent's steps on the design: its apply and comment tools. */
export function isStepTool(name: string): boolean {
  return name.startsWith("mcp__") && (isApplyTool(name) || name.endsWith("__add_ux_comment"));
}
