// The words and paths of adding a repository: what the cloud and the folder's inspection answer,
// and the lines the screen makes of them.
import { plural } from "../../lib/format";

export const FOLDER_DIALOG_TITLE = "Choose a project folder";

/** "/home/{user}" or "/Users/{user}" at the start of a path, or null. */
export function homeOf(path: string | null | undefined): string | null {
  const m = /^(\/home\/[^/]+|\/Users\/[^/]+)(\/|$)/.exec(path ?? "");
  return m ? m[1] : null;
}

/** The path with the home folder shortened to "~". */
export function shortenHome(path: string, home: string | null): string {
  if (!home) return path;
  if (path === home) return "~";
  return path.startsWith(`${home}/`) ? `~${path.slice(home.length)}` : path;
}

export interface Candidate {
  workspace: string;
  workspace_name?: string;
  project: string;
  project_name?: string;
  initiatives?: number | null;
  role?: string;
  exact?: boolean;
}

export interface Inspection {
  is_repo?: boolean;
  remote?: string | null;
  origin?: string | null;
  branch?: string | null;
  clean?: boolean;
  signed_in?: boolean;
  candidates?: Candidate[];
}

export interface CloudRepo {
  path: string;
  dir?: string;
  state?: string;
  folder?: string | null;
}

export interface CloudProject {
  workspace: string;
  workspace_name?: string;
  project: string;
  project_name?: string;
  repos?: CloudRepo[];
}

export interface Choice {
  id: string;
  cloud: CloudProject;
  repo: CloudRepo;
}

export const repoId = (p: CloudProject, r: CloudRepo) => `${p.workspace}/${p.project}/${r.path}`;

export const candidateId = (c: Candidate) => `${c.workspace}/${c.project}`;

/** The count line of "Linked in Pelko". */
export function linkedCount(projects: CloudProject[], named: string | null): string {
  const of = named ? ` of ${named}` : "";
  if (!projects.length) return named ? `${named} has no project in Pelko yet` : "no project in Pelko yet";
  const withRepos = projects.filter((p) => (p.repos ?? []).length > 0);
  const n = withRepos.reduce((sum, p) => sum + (p.repos ?? []).length, 0);
  if (!n) return `no repository linked to the projects${of}`;
  return `${n} ${n === 1 ? "repository" : "repositories"} in ${plural(withRepos.length, "project")}${of}`;
}

/** The inspection's note under "Link to a workspace". */
export function inspectionNote(i: Inspection): string {
  const candidates = i.candidates ?? [];
  if (i.signed_in) {
    if (candidates.length) return `found by the GitLab remote in ${plural(candidates.length, "workspace")}`;
    return i.remote ? "its GitLab remote is in none of your workspaces" : "no GitLab remote to look for";
  }
  return i.remote ? "sign in to Pelko to find its workspaces" : "";
}

/** "Project {key} · " and what the candidate's initiatives are, and the person's role. */
export function candidateLine(c: Candidate): string {
  const n = c.initiatives;
  const initiatives = typeof n === "number" ? `${plural(n, "initiative")}${n > 0 ? " in progress" : ""}` : "initiatives unknown";
  return `Project ${c.project} · ${initiatives}${c.role ? ` · you are ${c.role}` : ""}`;
}

export const ACCESS_WORDS: Record<string, string> = { read: "Read only", edit: "Edit files", full: "Full access" };

export const FOLDER_FIELD_HINT = "The folder is filled by “Choose…”; its dialog also takes a typed or pasted path (Ctrl+L).";

/** Whether a key pressed in the read-only folder field would have typed or deleted something. */
export function wouldEdit(e: { key: string; ctrlKey?: boolean; metaKey?: boolean; altKey?: boolean }): boolean {
  if (e.key === "Backspace" || e.key === "Delete") return true;
  return e.key.length === 1 && !e.ctrlKey && !e.metaKey && !e.altKey;
}

/** The folder's git state; an origin without a host and repository path (a local path) shows as git holds it. */
export function gitLine(i: Inspection): string {
  if (!i.is_repo) return "Not a git repository: agents work in the folder itself";
  const parts = [i.remote || i.origin || "no origin remote", i.branch || "", i.clean ? "clean" : "changes not committed"];
  return `Git repo · ${parts.filter(Boolean).join(" · ")}`;
}
