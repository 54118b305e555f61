// The reading of a live design: agents' suggestions in comments, the words for a list of design
// operations, people's initials and colours, ages and comment threads.

export interface SuggestedChange {
  id: string;
  name: string;
  text: string;
  set: Record<string, unknown>;
  was: Record<string, unknown>;
}

export interface Suggestion {
  design: string;
  check: string;
  changes: SuggestedChange[];
}

const FENCE = "```pelko-suggestion\n";

function record(value: unknown): Record<string, unknown> | null {
  return value && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
}

/** Splits a comment's body into its text and the suggestion its fenced block holds, if any. */
export function parseSuggestion(body: string): { text: string; suggestion: Suggestion | null } {
  const start = body.indexOf(FENCE);
  if (start < 0) return { text: body.trim(), suggestion: null };
  const end = body.indexOf("```", start + FENCE.length);
  if (end < 0) return { text: body.trim(), suggestion: null };
  const text = (body.slice(0, start) + body.slice(end + 3)).trim();
  let parsed: unknown;
  try {
    parsed = JSON.parse(body.slice(start + FENCE.length, end));
  } catch {
    return { text, suggestion: null };
  }
  const root = record(parsed);
  if (!root) return { text, suggestion: null };
  const changes: SuggestedChange[] = [];
  for (const entry of Array.isArray(root.changes) ? root.changes : []) {
    const change = record(entry);
    if (!change || typeof change.id !== "string" || !change.id) continue;
    const set = record(change.set);
    if (!set || Object.keys(set).length === 0) continue;
    changes.push({
      id: change.id,
      name: typeof change.name === "string" && change.name ? change.name : change.id,
      text: typeof change.text === "string" ? change.text : "",
      set,
      was: record(change.was) ?? {},
    });
  }
  if (changes.length === 0) return { text, suggestion: null };
  return {
    text,
    suggestion: {
      design: typeof root.design === "string" ? root.design : "",
      check: typeof root.check === "string" ? root.check : "",
      changes,
    },
  };
}

/** The operations that put a suggestion's `was` values back; a value missing from `was` is null. */
export function backOperations(suggestion: Suggestion): { op: "set"; id: string; properties: Record<string, unknown> }[] {
  return suggestion.changes.map((c) => ({
    op: "set",
    id: c.id,
    properties: Object.fromEntries(Object.keys(c.set).map((k) => [k, k in c.was ? c.was[k] : null])),
  }));
}

const MOVE = new Set(["x", "y"]);
const STYLE = new Set(["fill", "textColor", "stroke", "strokeWidth", "radius", "opacity", "fontSize", "fontWeight", "gradient"]);

export interface Summary {
  done: string;
  doing: string;
  what: string;
}

/** Words for a list of design operations: what was done (and is being done) to what. */
export function changeSummary(operations: unknown, shapeName: (id: string) => string | null): Summary {
  const ops = (Array.isArray(operations) ? operations : []).map((o) => record(o) ?? {});
  const keysOf = (o: Record<string, unknown>) => Object.keys(record(o.properties) ?? record(o.set) ?? {});
  const allSetWithin = (allowed: Set<string>) =>
    ops.every((o) => o.op === "set" && keysOf(o).length > 0 && keysOf(o).every((k) => allowed.has(k)));
  let done = "changed";
  let doing = "changing";
  if (ops.length > 0) {
    if (allSetWithin(MOVE)) [done, doing] = ["moved", "moving"];
    else if (allSetWithin(STYLE)) [done, doing] = ["restyled", "restyling"];
    else if (ops.every((o) => o.op === "add")) [done, doing] = ["added", "adding"];
    else if (ops.every((o) => o.op === "remove")) [done, doing] = ["removed", "removing"];
  }
  if (ops.length === 0) return { done, doing, what: "the design" };
  const names = ops.map((o) => {
    const shape = record(o.shape);
    const added = o.op === "add" ? (typeof o.name === "string" ? o.name : typeof shape?.name === "string" ? shape.name : "") : "";
    return added || (typeof o.id === "string" ? o.id : "");
  });
  if (new Set(names).size === 1 && names[0]) {
    const only = ops[0];
    if (only.op === "add") return { done, doing, what: names[0] };
    return { done, doing, what: shapeName(names[0]) ?? "a shape" };
  }
  return { done, doing, what: `${ops.length} shape${ops.length === 1 ? "" : "s"}` };
}

const CONSONANT = /[bcdfghjklmnpqrstvwxz]/i;

/** Two letters for a name: the first letters of two words, or a letter and its next consonant. */
export function nameInitials(name: string): string {
  const words = name.trim().split(/\s+/).filter(Boolean);
  if (words.length >= 2 && /^\p{Lu}/u.test(words[1])) return (words[0][0] + words[1][0]).toUpperCase();
  const word = words[0] ?? "";
  if (!word) return "";
  const rest = word.slice(1);
  const consonant = rest.match(CONSONANT)?.[0] ?? rest[0] ?? "";
  return word[0].toUpperCase() + consonant.toLowerCase();
}

export type Colour = "violet" | "own" | "teal" | "orange" | "blue";

/** The colour of someone on the design; anyone but the agent and the person by a hash of the name. */
export function personColour(name: string, kind: "agent" | "you" | "other"): Colour {
  if (kind === "agent") return "violet";
  if (kind === "you") return "own";
  let h = 0;
  for (let i = 0; i < name.length; i++) h = (Math.imul(h, 31) + name.charCodeAt(i)) >>> 0;
  return (["teal", "orange", "blue"] as const)[h % 3];
}

/** The short age of the live view: "now", "12 s", "3 min", "2 h", "4 d". */
export function liveAge(at: number, now: number): string {
  const s = Math.max(0, Math.floor((now - at) / 1000));
  if (s < 5) return "now";
  if (s < 60) return `${s} s`;
  if (s < 3600) return `${Math.floor(s / 60)} min`;
  if (s < 86400) return `${Math.floor(s / 3600)} h`;
  return `${Math.floor(s / 86400)} d`;
}

export function liveWhen(at: number, now: number): string {
  return now - at < 5000 ? "just now" : `${liveAge(at, now)} ago`;
}

/** The first line, at most 140 characters, cut after the first sentence's end. */
export function firstSentence(text: string): string {
  const line = (text.split("\n")[0] ?? "").slice(0, 140);
  const end = line.match(/[.!?](?=\s|$)/);
  return end && end.index !== undefined ? line.slice(0, end.index + 1) : line;
}

export interface Comment {
  id: string;
  author: string;
  authorKind: string;
  body: string;
  selector: string;
  createdAt: string;
  resolved: boolean;
  screen: string;
}

export interface CommentThread {
  key: string;
  screen: string;
  selector: string;
  comments: Comment[];
  suggestion: { comment: Comment; suggestion: Suggestion; state: "open" | "applied" | "dismissed"; revision: number | null } | null;
  last: number;
  number: number;
}

const MARKER = /^pelko:(applied|dismissed):(.+)$/;

/** Groups comments into numbered threads, newest first; markers say what became of suggestions. */
export function commentThreads(comments: Comment[], hidden: ReadonlySet<string>): CommentThread[] {
  const markers = new Map<string, { kind: "applied" | "dismissed"; body: string }>();
  const plain: Comment[] = [];
  for (const c of comments) {
    const m = c.selector.trim().match(MARKER);
    if (m) markers.set(m[2], { kind: m[1] as "applied" | "dismissed", body: c.body });
    else plain.push(c);
  }
  const time = (c: Comment) => Date.parse(c.createdAt) || 0;
  plain.sort((a, b) => time(a) - time(b));
  const groups = new Map<string, Comment[]>();
  for (const c of plain) {
    const key = `${c.screen}:${c.selector.trim() || c.id}`;
    const list = groups.get(key) ?? [];
    list.push(c);
    groups.set(key, list);
  }
  const threads: CommentThread[] = [];
  for (const [key, list] of groups) {
    if (hidden.has(key) || list.every((c) => c.resolved)) continue;
    let suggestion: CommentThread["suggestion"] = null;
    for (let i = list.length - 1; i >= 0 && !suggestion; i--) {
      const parsed = parseSuggestion(list[i].body).suggestion;
      if (!parsed) continue;
      const marker = markers.get(list[i].id);
      const revision = marker?.body.match(/revision (\d+)/i);
      suggestion = {
        comment: list[i],
        suggestion: parsed,
        state: marker?.kind ?? "open",
        revision: revision ? Number(revision[1]) : null,
      };
    }
    threads.push({ key, screen: list[0].screen, selector: list[0].selector.trim(), comments: list, suggestion, last: time(list[list.length - 1]), number: 0 });
  }
  threads.sort((a, b) => b.last - a.last);
  threads.forEach((t, i) => (t.number = i + 1));
  return threads;
}

/** Cuts a markdown text before every "## " line into {head, text} sections. */
export function markdownSections(markdown: string): { head: string; text: string }[] {
  const out: { head: string; text: string }[] = [];
  let current: string[] = [];
  let head = "";
  const flush = () => {
    if (current.length) out.push({ head, text: current.join("\n") });
  };
  for (const line of markdown.split("\n")) {
    if (line.startsWith("## ")) {
      flush();
      head = line.trim();
      current = [line];
    } else current.push(line);
  }
  flush();
  return out;
}

/** Splits a campaign objective at its first " — " into what and (capitalised) when. */
export function splitObjective(objective: string): { what: string; when: string } {
  const at = objective.indexOf(" — ");
  if (at < 0) return { what: objective.trim(), when: "" };
  const when = objective.slice(at + 3).trim();
  return { what: objective.slice(0, at).trim(), when: when ? when[0].toUpperCase() + when.slice(1) : "" };
}

export type Mode = "live" | "suggest" | "comment";

/** What the design agent may do, said to it at the head of each message. */
export function modeParagraph(mode: Mode, agent: string, design: string): string {
  if (mode === "live") {
    return `Mode: Edit live. Change the open design with ux_apply_changes (or apply_design_changes, id ${design}, agent “${agent}”): each change is a revision everyone sees at once.`;
  }
  if (mode === "suggest") {
    return [
      `Mode: Suggest. Do not change the design (apply_design_changes is not yours in this mode). Leave each change as a suggestion: add_ux_comment on the screen's UX item, agent “${agent}”, selector the shape's name,`,
      "its body your reason in a sentence or two, then a fenced block ```pelko-suggestion holding one line of JSON:",
      `{"design":"${design}","check":"what it achieves, e.g. 5.2:1 AA","changes":[{"id":"<shape id>","name":"<shape name>","text":"<its words, if any>","set":{"<property>":"<new value>"},"was":{"<property>":"<value now>"}}]}`,
      "The person applies it, or dismisses it.",
    ].join("\n");
  }
  return `Mode: Comment only. Do not change the design: leave comments with add_ux_comment on the screen's UX item (agent “${agent}”, selector the shape's name), no suggested changes.`;
}

export interface BriefScreen {
  id: string;
  title: string;
  frameId?: string | null;
}

/** The first message of a design's page thread. */
export function designBrief(o: {
  name: string;
  workspace: string;
  design: string;
  screens: BriefScreen[];
  mode: Mode;
  agent: string;
  text: string;
}): string {
  const screens = o.screens.map((s) => `${s.id} · ${s.frameId || "?"} · ${s.title}`).join("; ");
  return [
    `This thread works on the Pelko UX design “${o.name || "the design"}” (workspace ${o.workspace}, design id ${o.design}), live: people and other agents are on it too.`,
    `Its screens (UX item id · frame id · name): ${screens}.`,
    "Read it with ux_read_design (or get_design with frameId for one screen) and its comments with list_ux_comments.",
    modeParagraph(o.mode, o.agent, o.design),
    "Sign every write with your name. You never decide a gate.",
    "",
    o.text.trim(),
  ].join("\n");
}

/** The line that ties a message to a comment thread. */
export function threadPrefix(t: { selector: string; screen: string; comments: { id: string }[] }, screenTitle: string | null): string {
  return `About the comment thread on “${t.selector || "the screen"}” of ${screenTitle || "a screen"} (UX item ${t.screen}; comments ${t.comments
    .map((c) => c.id)
    .join(", ")}):\n`;
}
