// What the timeline's entries read besides their own items, and the sub-agent each task went to.
import { data, findSubagent, input, str, subagentInitials, subagentName, taskCost } from "../../../lib/items";
import type { Persona, Subagent, Thread, ThreadItem } from "../../../types";

export interface TimelineContext {
  thread: Thread;
  persona: Persona | null;
  subagents: Subagent[];
  agent: string;
  agentInitials: string;
  personInitials: string;
  personFirst: string;
  meta: string;
  items: ThreadItem[];
  hasTasks: boolean;
}

/** What the entries read besides their own items; it stays the same object while only items change. */
export type EntryView = Omit<TimelineContext, "thread" | "items"> & { threadId: string };

type Team = Pick<EntryView, "subagents" | "persona">;

export function taskSubagent(task: ThreadItem, ctx: Team) {
  const type = str(input(task).subagent_type);
  const name = subagentName(type, ctx.subagents);
  const sub = findSubagent(type, ctx.subagents);
  return { name, sub, initials: subagentInitials(name) };
}

export function taskCostOf(task: ThreadItem, ctx: Team): number | null {
  const { sub } = taskSubagent(task, ctx);
  return taskCost(data(task).usage, sub?.model || ctx.persona?.model || "");
}

/** A tool's input without the parent mark the core adds to a sub-agent's calls. */
export function withoutParent(inp: Record<string, unknown>) {
  const copy = { ...inp };
  delete copy._parent;
  return copy;
}
