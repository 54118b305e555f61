// Defensive reading of item data and the labels, summaries and costs shown for tool calls.
import type { Subagent, ThreadItem } from "../types";

export type Obj = Record<string, unknown>;

export function obj(value: unknown): Obj {
  return value && typeof value === "object" && !Array.isArray(value) ? (value as Obj) : {};
}
export function str(value: unknown): string {
  return typeof value === "string" ? value : "";
}
export function num(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) ? value : 0;
}

export function data(item: ThreadItem): Obj {
  return obj(item.data);
}
export function input(item: ThreadItem): Obj {
  return obj(data(item).input);
}
/** A tool's status; a missing one counts as done. */
export function toolStatus(item: ThreadItem): string {
  return str(data(item).status) || "done";
}
export function toolName(item: ThreadItem): string {
  return str(data(item).name);
}
export function isTaskTool(item: ThreadItem): boolean {
  const name = toolName(item);
  return item.kind === "tool" && (name === "Task" || name === "Agent");
}
/** Items of sub-agents carry a parent, or their input a `_parent`. */
export function subagentParent(item: ThreadItem): string {
  const parent = str(data(item).parent);
  if (parent) return parent;
  const inner = input(item)._parent;
  return typeof inner === "string" ? inner : "";
}
export function isSubagentItem(item: ThreadItem): boolean {
  const d = data(item);
  return str(d.parent) !== "" || typeof obj(d.input)._parent === "string";
}
export function isPendingApproval(item: ThreadItem | undefined): boolean {
  return !!item && item.kind === "approval" && str(data(item).status) === "pending";
}
/** A tool's output as text; an error the agent wrapped in its own markup comes out bare. */
export function toolOutput(item: ThreadItem): string {
  const out = data(item).output;
  const text = typeof out === "string" ? out : out == null ? "" : JSON.stringify(out, null, 2);
  const wrapped = /^\s*<tool_use_error>([\s\S]*?)(?:<\/tool_use_error>\s*)?$/.exec(text);
  return wrapped ? wrapped[1].trim() : text;
}
/** An approval of a tool call rather than a question for the person. */
export function isToolApproval(item: ThreadItem): boolean {
  if (item.kind !== "approval") return false;
  const tool = str(data(item).tool);
  return tool !== "" && tool !== "ask_person" && tool !== "AskUserQuestion";
}
export function firstLine(text: string): string {
  return text.split("\n")[0] ?? "";
}
export function baseName(path: string): string {
  const parts = path.split("/").filter(Boolean);
  return parts[parts.length - 1] ?? path;
}

const PELKO_TOOL_LABELS: Record<string, string> = {
  read_document: "Read this page",
  save_document: "Saved a new version",
  edit_document_live: "Edited the page · live",
  ux_read_design: "Read the live design",
  ux_apply_changes: "Changed the design · live",
  ux_move_cursor: "Moved on the design",
  get_design: "Read the screen's structure",
  get_ux: "Read the screen",
  apply_design_changes: "Changed the design · live",
  save_ux: "Saved the screen",
  get_creative: "Read the creative",
  list_creatives: "Read the campaign",
  save_creative_version: "Saved a new version of the creative",
};

export function splitMcpName(name: string): { server: string; tool: string } | null {
  if (!name.startsWith("mcp__")) return null;
  const rest = name.slice(5);
  const cut = rest.indexOf("__");
  if (cut < 0) return null;
  return { server: rest.slice(0, cut), tool: rest.slice(cut + 2) };
}

export function toolLabel(name: string): string {
  const mcp = splitMcpName(name);
  if (mcp) {
    const server = mcp.server.toLowerCase();
    if ((server.includes("pelko") || server.includes("kestrune")) && PELKO_TOOL_LABELS[mcp.tool]) {
      return PELKO_TOOL_LABELS[mcp.tool];
    }
    return `${mcp.server} · ${mcp.tool}`;
  }
  if (name === "Task" || name === "Agent") return "Sub-agent";
  return name;
}

/** A command freed of a shell wrapper such as sh -c '…' or /bin/bash -lc "…". */
export function stripShellWrapper(command: string): string {
  const m = /^\s*(?:\/\S*\/)?(?:sh|bash|zsh)\s+-l?c\s+([\s\S]*)$/.exec(command);
  if (!m) return command;
  let inner = m[1].trim();
  if (inner.length >= 2 && (inner[0] === "'" || inner[0] === '"') && inner[inner.length - 1] === inner[0]) {
    inner = inner.slice(1, -1);
  }
  return inner;
}

function commandWords(command: string): string[] {
  return firstLine(stripShellWrapper(command))
    .split(/\s+/)
    .filter((w) => w && !/^[A-Z_][A-Z0-9_]*=/.test(w));
}

export function commandLabel(command: string): string {
  const words = commandWords(command);
  if (!words.length) return "Ran a command";
  const second = words[1] && !words[1].startsWith("-") ? ` ${words[1]}` : "";
  return `Ran ${words[0]}${second}`;
}

export function commandOutcome(output: string): string {
  const lines = output.split("\n").filter((l) => l.trim() !== "");
  if (!lines.length) return "";
  const counted = /\d+\s*(?:passed|failed|passing|failing|tests?|errors?|warnings?)\b/i;
  const line = lines.find((l) => counted.test(l)) ?? lines[lines.length - 1];
  const stretch = /\d+\s*(?:passed|failed|passing|failing)[^,;]*/i.exec(line);
  const text = (stretch ? stretch[0] : line).trim();
  return [...text].slice(0, 48).join("");
}

/** The command of a tool call, when its input holds one as text. */
export function toolCommand(item: ThreadItem): string | null {
  const command = input(item).command;
  return typeof command === "string" ? command : null;
}

export function toolSummary(inp: Obj): string {
  for (const key of ["command", "cmd"]) {
    if (typeof inp[key] === "string") return firstLine(stripShellWrapper(inp[key] as string));
  }
  for (const key of ["file_path", "path", "notebook_path"]) {
    if (typeof inp[key] === "string") return inp[key] as string;
  }
  for (const key of ["pattern", "query", "url", "prompt", "description", "skill", "subject"]) {
    if (typeof inp[key] === "string") return firstLine(inp[key] as string);
  }
  if (Array.isArray(inp.changes)) {
    const paths = inp.changes.map((c) => str(obj(c).path));
    if (paths.length > 2) return `${paths.slice(0, 2).join(", ")} and ${paths.length - 2} more`;
    return paths.join(", ");
  }
  const list = Array.isArray(inp.items) ? inp.items : Array.isArray(inp.todos) ? inp.todos : null;
  if (list) {
    const done = list.filter((e) => obj(e).completed === true || obj(e).status === "completed").length;
    return `${done} of ${list.length} done`;
  }
  return "";
}

function countLines(text: unknown): number {
  if (typeof text !== "string" || text === "") return 0;
  const t = text.endsWith("\n") ? text.slice(0, -1) : text;
  return t === "" ? 0 : t.split("\n").length;
}

export function lineCounts(name: string, inp: Obj): { added: number; removed: number } {
  if (name === "Write") return { added: countLines(inp.content), removed: 0 };
  if (name === "MultiEdit") {
    let added = 0;
    let removed = 0;
    for (const edit of Array.isArray(inp.edits) ? inp.edits : []) {
      added += countLines(obj(edit).new_string);
      removed += countLines(obj(edit).old_string);
    }
    return { added, removed };
  }
  return { added: countLines(inp.new_string), removed: countLines(inp.old_string) };
}

/** What "Always allow {what} here" names for a permission request. */
export function alwaysWhat(tool: string, inp: Obj): string {
  const command = typeof inp.command === "string" ? inp.command : null;
  if (command === null) return toolLabel(tool);
  if (/[\n;|&`$<>]/.test(command)) return "this command";
  return commandLabel(command).replace(/^Ran /, "");
}

export function approvalTitle(tool: string): string {
  if (tool === "Bash") return "Run a command";
  if (["Edit", "Write", "MultiEdit", "NotebookEdit"].includes(tool)) return "Change a file";
  if (tool === "WebFetch" || tool === "WebSearch") return "Read the web";
  return `Use ${toolLabel(tool)}`;
}

const PRICES: [RegExp, number, number, number][] = [
  [/fable-?5[.-]2|mythos-?5[.-]2/, 8, 40, 0.2],
  [/fable|mythos/, 10, 50, 1],
  [/opus-?5[.-]5/, 4, 20, 0.2],
  [/opus/, 5, 25, 0.5],
  [/sonnet-?5[.-]5/, 2, 10, 0.1],
  [/sonnet-?5/, 2, 10, 0.2],
  [/sonnet/, 3, 15, 0.3],
  [/haiku-?5[.-]5/, 0.1, 0.5, 0.01],
  [/haiku/, 1, 5, 0.1],
];
const BARE_MODELS: Record<string, string> = {
  opus: "opus-5.5",
  sonnet: "sonnet-5.5",
  haiku: "haiku-5.5",
  fable: "fable-5.2",
};

/** Cost in US dollars of a sub-agent task from its usage at its model's list prices, or null. */
export function taskCost(usage: unknown, model: string): number | null {
  if (!usage || typeof usage !== "object" || Array.isArray(usage)) return null;
  let name = model.toLowerCase().replace(/^claude-/, "");
  name = BARE_MODELS[name] ?? name;
  const row = PRICES.find(([pattern]) => pattern.test(name));
  if (!row) return null;
  const [, inPrice, outPrice, cachePrice] = row;
  const u = usage as Obj;
  return (
    (num(u.input_tokens) * inPrice +
      num(u.cache_creation_input_tokens) * inPrice * 1.25 +
      num(u.cache_read_input_tokens) * cachePrice +
      num(u.output_tokens) * outPrice) /
    1_000_000
  );
}

export function slug(text: string): string {
  return text
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "");
}

/** The sub-agent a task names by its subagent_type. */
export function findSubagent(type: string, subagents: Subagent[]): Subagent | undefined {
  return subagents.find((s) => slug(s.name) === type);
}

export function subagentName(type: string, subagents: Subagent[]): string {
  const found = findSubagent(type, subagents);
  if (found) return found.name;
  if (!type) return "Sub-agent";
  const spaced = type.replace(/-/g, " ");
  return spaced[0].toUpperCase() + spaced.slice(1);
}

export function subagentInitials(name: string): string {
  const words = name.trim().split(/\s+/).filter(Boolean);
  if (!words.length) return "SA";
  if (words.length >= 2) return (words[0][0] + words[1][0]).toUpperCase();
  return words[0][0].toUpperCase() + words[0].slice(1, 2);
}

/** An initiative gate key made readable: "plan-to-build" → "Plan → Build". */
export function readableGate(gate: string): string {
  return gate
    .split(/-to-|_to_/)
    .map((part) => {
      const text = part.replace(/[-_]/g, " ");
      return text ? text[0].toUpperCase() + text.slice(1) : text;
    })
    .join(" → ");
}
