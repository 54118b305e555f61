// The changes panel's pure parts: unified diff text to rows, viewed marks, and the panel's texts.

export interface ChangedFile {
  path: string;
  status: string;
  added: number;
  removed: number;
}

/** A repository of a thread's namespace, as `thread_repositories` lists it. */
export interface NamespaceRepository {
  path: string;
  project: string;
  dir: string;
  ready: boolean;
}

/** A project that is a namespace's own: its namespace is set, and the empty text names this machine's. */
export function isNamespaceProject(project: { namespace?: string | null } | undefined): boolean {
  return typeof project?.namespace === "string";
}

/**
 * How the "Changes in" chooser names a repository: a cloud namespace's by its path there, this
 * machine's (whose path is a project id) by the local project's name, with its folder when another
 * of `all` has the same name.
 */
export function repositoryLabel(repo: NamespaceRepository, namespace: string | null, all: NamespaceRepository[] = [repo]): string {
  if (namespace !== "") return repo.path;
  if (!repo.project) return repo.dir;
  const shared = all.some((r) => r !== repo && r.project === repo.project);
  return shared ? `${repo.project} · ${repo.dir}` : repo.project;
}

export interface DiffRow {
  kind: "add" | "del" | "ctx";
  old: number | null;
  new: number | null;
  text: string;
}

const HUNK = /^@@ -(\d+)(?:,\d+)? \+(\d+)(?:,\d+)? @@/;

/** Rows of a unified diff: hunk headers set the counters; meta lines and lines outside hunks are dropped. */
export function parseDiff(text: string): DiffRow[] {
  const rows: DiffRow[] = [];
  let inHunk = false;
  let oldLine = 0;
  let newLine = 0;
  // A final line feed ends the last line; it does not start an empty one.
  const lines = text.endsWith("\n") ? text.slice(0, -1).split("\n") : text.split("\n");
  for (const line of lines) {
    const hunk = HUNK.exec(line);
    if (hunk) {
      inHunk = true;
      oldLine = Number(hunk[1]);
      newLine = Number(hunk[2]);
      continue;
    }
    if (line.startsWith("diff --git")) {
      inHunk = false;
      continue;
    }
    if (!inHunk || line.startsWith("\\ ")) continue;
    if (line.startsWith("+")) rows.push({ kind: "add", old: null, new: newLine++, text: line.slice(1) });
    else if (line.startsWith("-")) rows.push({ kind: "del", old: oldLine++, new: null, text: line.slice(1) });
    else rows.push({ kind: "ctx", old: oldLine++, new: newLine++, text: line.slice(1) });
  }
  return rows;
}

/** What a file looks like now; a viewed mark holds while this stays the same. */
export function fingerprint(file: ChangedFile): string {
  return `${file.status}:+${file.added}-${file.removed}`;
}

/** The key of a file's viewed mark: its path, or "{repository}:{path}" inside a chosen repository. */
export function viewedKey(path: string, repository: string | null): string {
  return repository ? `${repository}:${path}` : path;
}

export function isViewed(marks: Record<string, string> | undefined, file: ChangedFile, repository: string | null): boolean {
  return marks?.[viewedKey(file.path, repository)] === fingerprint(file);
}

const LETTERS: Record<string, string> = { added: "A", modified: "M", deleted: "D", renamed: "R", untracked: "N" };
const WORDS: Record<string, string> = { added: "Added", modified: "Modified", deleted: "Deleted", renamed: "Renamed", untracked: "New file" };

export function statusLetter(status: string): string {
  return LETTERS[status] ?? "M";
}

export function statusWord(status: string): string {
  return WORDS[status] ?? "Modified";
}

/** The file the diff shows: the last one clicked while it passes the filter, else the first not viewed, else the first. */
export function chooseFile(shown: ChangedFile[], clicked: string | null, viewed: (f: ChangedFile) => boolean): string | null {
  if (clicked && shown.some((f) => f.path === clicked)) return clicked;
  return (shown.find((f) => !viewed(f)) ?? shown[0])?.path ?? null;
}

const PIPELINE: Record<string, [string, "good" | "bad" | "running" | "neutral"]> = {
  success: ["green", "good"],
  failed: ["red", "bad"],
  running: ["running", "running"],
  pending: ["waiting", "running"],
  created: ["waiting", "running"],
  canceled: ["cancelled", "neutral"],
  skipped: ["skipped", "neutral"],
};

/** The word and tone of a merge request's pipeline status. */
export function pipelineLook(status: string): { word: string; tone: "good" | "bad" | "running" | "neutral" } {
  const [word, tone] = PIPELINE[status] ?? [status, "neutral"];
  return { word, tone };
}

export interface PublishState {
  branch?: string;
  remote?: string;
  pushed?: boolean;
  ahead?: number;
  merge_request_url?: string;
  refused?: string;
  target?: string;
}

/** The push bar's status after " · ", or null when an open merge request says it all. */
export function publishStatus(state: PublishState, hasMergeRequest: boolean): string | null {
  const ahead = state.ahead ?? 0;
  if (hasMergeRequest && !state.refused && ahead === 0) return null;
  if (state.refused) return state.refused;
  if (ahead > 0) return `${ahead} ${ahead === 1 ? "commit" : "commits"} not on the remote yet`;
  if (state.pushed) return `${state.branch ?? ""} is on the remote`;
  return "Nothing committed to push yet";
}
