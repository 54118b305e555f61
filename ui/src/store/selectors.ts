// Values read from the state: pure functions that screens and the store's actions share.
import { data, input, isPendingApproval, toolStatus, str } from "../lib/items";
import type { Thread, ThreadItem, WorkspacesOverview } from "../types";
import type { State } from "./state";

export function startOfToday(now: Date): number {
  return new Date(now.getFullYear(), now.getMonth(), now.getDate()).getTime();
}
export function startOfMonth(now: Date): number {
  return new Date(now.getFullYear(), now.getMonth(), 1).getTime();
}

/** The page is in workspace mode when the overview lists several workspaces, or one signed in. */
export function workspaceMode(ws: WorkspacesOverview | null): boolean {
  if (!ws) return false;
  const list = ws.workspaces ?? [];
  return list.length > 1 || (list.length === 1 && list[0].state === "signed_in");
}

/** The workspace a project is assigned to, or null. */
export function projectWorkspace(ws: WorkspacesOverview | null, projectId: string): string | null {
  const found = ws?.assignments?.find((a) => a.project_id === projectId);
  return found?.workspace ? found.workspace : null;
}

export function lastKnownItem(state: Pick<State, "items" | "peek">, id: string): ThreadItem | undefined {
  const list = state.items[id]?.length ? state.items[id] : state.peek[id];
  return list?.[list.length - 1];
}

export function lastPendingApproval(state: Pick<State, "items" | "peek">, id: string): ThreadItem | undefined {
  const list = state.items[id]?.length ? state.items[id] : (state.peek[id] ?? []);
  for (let i = list.length - 1; i >= 0; i--) if (isPendingApproval(list[i])) return list[i];
  return undefined;
}

/** A waiting thread needs the person unless its last known item is a running tool. */
export function needsPerson(state: Pick<State, "items" | "peek" | "waiting">, id: string): boolean {
  if (!state.waiting[id]) return false;
  const last = lastKnownItem(state, id);
  return !(last && last.kind === "tool" && toolStatus(last) === "running");
}

export type ListState = "needs" | "running" | "failed" | "done" | "quiet";

export function threadState(state: Pick<State, "items" | "peek" | "waiting">, thread: Thread): ListState {
  if (needsPerson(state, thread.id)) return "needs";
  if (thread.status === "running") return "running";
  if (thread.status === "failed") return "failed";
  if (thread.status === "done") return "done";
  return "quiet";
}

/** Merges a read of a thread's items with those already known: an item from an event is newer. */
export function mergeItems(read: ThreadItem[], known: ThreadItem[] | undefined): ThreadItem[] {
  const byId = new Map<number, ThreadItem>();
  for (const item of read) byId.set(item.id, item);
  for (const item of known ?? []) byId.set(item.id, item);
  return [...byId.values()].sort((a, b) => a.id - b.id);
}

/** The tool id of a sub-agent task item (its `tool_id`). */
export function taskToolId(item: ThreadItem): string {
  return str(data(item).tool_id) || str(input(item).tool_id);
}
