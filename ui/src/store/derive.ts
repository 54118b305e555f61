// Values derived from the store for the sidebar: workspace groups and the "Needs you" lists.
import { data, str } from "../lib/items";
import type { Ask, Project, Thread } from "../types";
import { lastPendingApproval, needsPerson, projectWorkspace, workspaceMode } from "./selectors";
import type { State } from "./state";

export interface ProjectGroup {
  project: Project;
  threads: Thread[];
  assignment: string | null;
}

export interface WorkspaceGroup {
  slug: string | null;
  name: string;
  role: string;
  state: string;
  index: number;
  projects: ProjectGroup[];
  running: Thread[];
  needs: Thread[];
  today: number;
  month: number;
}

export function projectGroups(s: State, projects: Project[] = s.projects): ProjectGroup[] {
  return projects.map((project) => ({
    project,
    threads: s.threads.filter((t) => t.project_id === project.id),
    assignment: projectWorkspace(s.ws, project.id),
  }));
}

export function workspaceGroups(s: State): WorkspaceGroup[] {
  const ws = s.ws;
  if (!ws) return [];
  const listed = ws.workspaces ?? [];
  const groups = projectGroups(s);
  const make = (slug: string | null, name: string, role: string, state: string, index: number): WorkspaceGroup => {
    const projects = groups.filter((g) =>
      slug === null ? !g.assignment || !listed.some((w) => w.slug === g.assignment) : g.assignment === slug,
    );
    const threads = projects.flatMap((g) => g.threads);
    const spend = (ws.spend ?? []).filter((row) => projects.some((g) => g.project.id === row.project_id));
    return {
      slug,
      name,
      role,
      state,
      index,
      projects,
      running: threads.filter((t) => t.status === "running"),
      needs: threads.filter((t) => s.waiting[t.id]),
      today: spend.reduce((sum, row) => sum + (row.today_usd || 0), 0),
      month: spend.reduce((sum, row) => sum + (row.month_usd || 0), 0),
    };
  };
  return [
    ...listed.map((w, i) => make(w.slug, w.name, w.role, w.state, i)),
    make(null, "This machine only", "", "machine", -1),
  ];
}

/** A thread's workspace for the focus: its project's assignment, or "machine". */
export function threadWorkspace(s: State, thread: Thread): string {
  return projectWorkspace(s.ws, thread.project_id) ?? "machine";
}

export interface NeedsRow {
  thread: Thread;
  reason: "your turn" | "question" | "approve";
}

export function needsYou(s: State): { asks: Ask[]; threads: NeedsRow[]; others: { thread: Thread; teammate: string }[] } {
  const mode = workspaceMode(s.ws);
  const focus = s.wsPrefs.focus;
  const threads: NeedsRow[] = [];
  const others: { thread: Thread; teammate: string }[] = [];
  for (const thread of s.threads) {
    if (!s.waiting[thread.id]) continue;
    const pending = lastPendingApproval(s, thread.id);
    const teammate = pending ? str(data(pending).teammate) : "";
    if (teammate || (pending && data(pending).teammate && typeof data(pending).teammate === "object")) {
      const t = data(pending!).teammate;
      const name = typeof t === "string" ? t : str((t as { name?: unknown }).name);
      others.push({ thread, teammate: name });
      continue;
    }
    if (!needsPerson(s, thread.id)) continue;
    if (mode && !s.wsPrefs.needsAll && focus && threadWorkspace(s, thread) !== focus) continue;
    const tool = pending ? str(data(pending).tool) : "";
    threads.push({ thread, reason: tool === "ask_person" ? "your turn" : tool === "AskUserQuestion" ? "question" : "approve" });
  }
  threads.sort((a, b) => b.thread.updated_at - a.thread.updated_at);
  return { asks: s.asks, threads, others };
}
