// Shapes a thread's items into what the timeline shows: groups of file tools, tasks cards, their
// returned rows, the agent's name lines, the live text and the working line.
import type { Thread, ThreadItem } from "../types";
import {
  baseName,
  data,
  input,
  isPendingApproval,
  isSubagentItem,
  isTaskTool,
  isToolApproval,
  obj,
  splitMcpName,
  str,
  toolName,
  toolStatus,
} from "./items";

export type Family = "explore" | "edit";

export type Entry =
  /** `approval` is the person's answer to this tool call, when it asked for one. */
  | { type: "item"; item: ThreadItem; nameLine: boolean; approval?: ThreadItem }
  | { type: "group"; family: Family; items: ThreadItem[] }
  | { type: "tasks"; items: ThreadItem[]; asks: ThreadItem[] }
  | { type: "returned"; tasks: ThreadItem[] }
  | { type: "live"; text: string }
  | { type: "working"; text: string; since: number };

const EXPLORE = new Set(["Read", "Grep", "Glob", "LS"]);
const EDIT = new Set(["Edit", "Write", "MultiEdit", "NotebookEdit"]);

export function family(item: ThreadItem): Family | null {
  if (item.kind !== "tool" || toolStatus(item) !== "done") return null;
  if (typeof input(item)._parent === "string") return null;
  const name = toolName(item);
  if (EXPLORE.has(name)) return "explore";
  if (EDIT.has(name)) return "edit";
  return null;
}

function isAskPerson(item: ThreadItem): boolean {
  return item.kind === "approval" && str(data(item).tool) === "ask_person";
}

/** What the working line says for the tool the agent runs now (or none). */
export function workingText(tool: ThreadItem | null, waiting: boolean): string {
  if (waiting) return "Waiting for your answer";
  if (!tool) return "Working…";
  const name = toolName(tool);
  const inp = input(tool);
  const path = str(inp.file_path) || str(inp.path) || str(inp.notebook_path);
  if (EDIT.has(name) && path) return `Writing ${baseName(path)}…`;
  if (name === "Read" && path) return `Reading ${baseName(path)}…`;
  const command = str(inp.command);
  if (name === "Bash" && command) return `Running ${command.trim().split(/\s+/).slice(0, 3).join(" ")}…`;
  if (name === "Grep" || name === "Glob") return "Searching the code…";
  if (name === "Task" || name === "Agent") return "Handing out a task…";
  const mcp = splitMcpName(name);
  return `Using ${mcp ? mcp.tool : name}…`;
}

export interface ShapeInput {
  thread: Pick<Thread, "status" | "updated_at">;
  items: ThreadItem[];
  live: string;
  waiting: boolean;
  /** The thread waits and its last known item is not a running tool. */
  needsPerson: boolean;
}

function sameInput(a: unknown, b: unknown): boolean {
  const bare = (v: unknown) => {
    const copy = { ...obj(v) };
    delete copy._parent;
    return JSON.stringify(copy, Object.keys(copy).sort());
  };
  return bare(a) === bare(b);
}

/**
 * The tool call each approval asked about: the nearest call before it (else after it) of the same
 * tool with the same input that no other approval took. Keyed by the approval's id.
 */
export function approvedCalls(items: ThreadItem[]): Map<number, ThreadItem> {
  const links = new Map<number, ThreadItem>();
  const taken = new Set<number>();
  items.forEach((approval, at) => {
    if (!isToolApproval(approval)) return;
    const d = data(approval);
    const fits = (t: ThreadItem) =>
      t.kind === "tool" && !taken.has(t.id) && toolName(t) === str(d.tool) && sameInput(data(t).input, d.input);
    let call: ThreadItem | undefined;
    for (let i = at - 1; i >= 0 && !call; i--) if (fits(items[i])) call = items[i];
    for (let i = at + 1; i < items.length && !call; i++) if (fits(items[i])) call = items[i];
    if (!call) return;
    taken.add(call.id);
    links.set(approval.id, call);
  });
  return links;
}

export function shapeTimeline({ thread, items, live, waiting, needsPerson }: ShapeInput): Entry[] {
  const running = thread.status === "running";
  // An answered approval shows on the row of the call it asked about; one row per call.
  const links = approvedCalls(items);
  const answerOf = new Map<number, ThreadItem>();
  for (const [approval, call] of links) answerOf.set(call.id, items.find((i) => i.id === approval)!);
  items = items.filter((i) => !(links.has(i.id) && !isPendingApproval(i)));
  let main = items.filter((item) => !isSubagentItem(item));

  let runningTool: ThreadItem | null = null;
  const last = main[main.length - 1];
  if (running && !waiting && last && last.kind === "tool" && toolStatus(last) === "running" && !isTaskTool(last)) {
    runningTool = last;
    main = main.slice(0, -1);
  }

  // A pending question to the person in a turn that handed out tasks shows on the tasks card.
  const hidden = new Set<number>();
  let taskSeen = false;
  for (const item of main) {
    if (item.kind === "user") taskSeen = false;
    if (isTaskTool(item)) taskSeen = true;
    if (taskSeen && isAskPerson(item) && isPendingApproval(item) && !str(data(item).teammate)) hidden.add(item.id);
  }

  const grouped: Entry[] = [];
  for (let i = 0; i < main.length; ) {
    const item = main[i];
    const fam = family(item);
    if (fam) {
      let j = i;
      while (j < main.length && family(main[j]) === fam) j++;
      if (j - i >= 2) grouped.push({ type: "group", family: fam, items: main.slice(i, j) });
      else grouped.push({ type: "item", item, nameLine: false });
      i = j;
      continue;
    }
    if (isTaskTool(item)) {
      let j = i;
      while (j < main.length && isTaskTool(main[j])) j++;
      let end = j;
      while (end < main.length && main[end].kind !== "user") end++;
      const asks = main.slice(i, end).filter((a) => isAskPerson(a) && isPendingApproval(a));
      grouped.push({ type: "tasks", items: main.slice(i, j), asks });
      i = j;
      continue;
    }
    if (!hidden.has(item.id)) {
      const approval = answerOf.get(item.id);
      grouped.push(approval ? { type: "item", item, nameLine: false, approval } : { type: "item", item, nameLine: false });
    }
    i++;
  }

  const entries: Entry[] = [];
  let pending: Entry[] = [];
  let named = false;
  for (const entry of grouped) {
    if (entry.type === "item" && entry.item.kind === "user") {
      entries.push(...pending);
      pending = [];
      named = false;
    }
    if (entry.type === "item" && entry.item.kind === "assistant" && !named) {
      named = true;
      entry.nameLine = true;
    }
    entries.push(entry);
    if (entry.type === "tasks") {
      const finished = entry.items.filter((t) => toolStatus(t) !== "running" && str(data(t).output).trim() !== "");
      if (finished.length) pending.push({ type: "returned", tasks: finished });
    }
  }
  entries.push(...pending);

  if (running && live) entries.push({ type: "live", text: live });
  const lastItem = items[items.length - 1];
  if (running && !needsPerson && !isPendingApproval(lastItem)) {
    const lastUser = [...items].reverse().find((i) => i.kind === "user");
    entries.push({
      type: "working",
      text: workingText(runningTool, waiting),
      since: lastUser ? lastUser.created_at : thread.updated_at,
    });
  }
  return entries;
}

/** The distinct summaries of a group's items (paths for file tools). */
export function groupNames(items: ThreadItem[]): string[] {
  const seen: string[] = [];
  for (const item of items) {
    const inp = input(item);
    const path = str(inp.file_path) || str(inp.path) || str(inp.notebook_path) || str(inp.pattern);
    if (path && !seen.includes(path)) seen.push(path);
  }
  return seen;
}

function folderOf(path: string): string {
  const cut = path.lastIndexOf("/");
  return cut > 0 ? path.slice(0, cut) : "";
}

/** The group's summary: the first three names, and "+{n}" for the rest. */
export function groupSummary(fam: Family, items: ThreadItem[]): string {
  const paths = groupNames(items);
  let names: string[];
  if (fam === "explore" && paths.length > 3) {
    names = [];
    for (const path of paths) {
      const folder = folderOf(path);
      const shared = folder !== "" && paths.some((other) => other !== path && folderOf(other) === folder);
      const name = shared ? folder : path;
      if (!names.includes(name)) names.push(name);
    }
  } else {
    names = paths.map(baseName);
  }
  const shown = names.slice(0, 3).join(" · ");
  return names.length > 3 ? `${shown} +${names.length - 3}` : shown;
}
