// Add a repository: a repository linked to a project of the person's workspaces, cloned or linked
// here, or a folder of this machine, inspected and linked to a workspace's project or kept for this
// machine only.
import { Download, Folder, X } from "lucide-react";
import { useEffect, useMemo, useState } from "react";
import { errorText } from "../bridge/bridge";
import { WorkspaceMark } from "../components/Marks";
import { agentName, formatMoney, personFirst, personName, plural } from "../lib/format";
import { baseName, obj, str } from "../lib/items";
import { workspaceGroups } from "../store/derive";
import { useStore, useStoreObject } from "../store/react";
import { workspaceMode } from "../store/store";
import type { Project } from "../types";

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

interface Inspection {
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

interface Choice {
  id: string;
  cloud: CloudProject;
  repo: CloudRepo;
}

const repoId = (p: CloudProject, r: CloudRepo) => `${p.workspace}/${p.project}/${r.path}`;
const candidateId = (c: Candidate) => `${c.workspace}/${c.project}`;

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

const ACCESS_WORDS: Record<string, string> = { read: "Read only", edit: "Edit files", full: "Full access" };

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

export function AddRepo({ path, workspace }: { path: string | null; workspace: string | null }) {
  const store = useStoreObject();
  const state = useStore((s) => s);
  const ws = state.ws;
  const projects = state.projects;
  const signedIn = ws?.signed_in === true;
  const [choice, setChoice] = useState<"pelko" | "folder" | null>(null);
  const [folder, setFolder] = useState<string | null>(path);
  const [inspection, setInspection] = useState<Inspection | null>(null);
  const [inspectError, setInspectError] = useState<string | null>(null);
  const [cloud, setCloud] = useState<CloudProject[] | null>(null);
  const [cloudError, setCloudError] = useState<string | null>(null);
  const [picked, setPicked] = useState<string | null>(null);
  const [candidate, setCandidate] = useState<string>("machine");
  const [plugins, setPlugins] = useState<unknown[] | null>(null);
  const [progress, setProgress] = useState<string | null>(null);
  const [cloneError, setCloneError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [folderHint, setFolderHint] = useState(false);
  const fallback = state.personas.find((p) => p.is_default) ?? null;
  const first = personFirst(personName({ account: state.pelko?.me?.account, gitlab: state.pelko?.me?.gitlab, gitUser: state.gitUser }));
  const runner = fallback ? agentName(fallback, first) : null;
  const groups = useMemo(() => workspaceGroups(state), [state]);

  useEffect(() => {
    setFolder(path);
    setChoice(null);
  }, [path]);

  const source = choice ?? (path !== null || !signedIn ? "folder" : "pelko");

  useEffect(() => {
    if (source !== "pelko") return;
    let gone = false;
    setCloudError(null);
    setCloud(null);
    store.api.pelkoWorkspaceRepositories(workspace ?? "").then(
      (answer: unknown) => !gone && setCloud(Array.isArray(answer) ? (answer as CloudProject[]) : []),
      (failure: unknown) => !gone && setCloudError(errorText(failure)),
    );
    return () => {
      gone = true;
    };
  }, [source, workspace, projects.length, store]);

  useEffect(() => {
    setInspection(null);
    setInspectError(null);
    if (source !== "folder" || !folder) return;
    let gone = false;
    store.api.repoInspect(folder).then(
      (answer: Inspection) => {
        if (gone) return;
        const found = obj(answer) as Inspection;
        setInspection(found);
        const list = Array.isArray(found.candidates) ? found.candidates : [];
        const inView = list.find((c) => c.workspace === workspace);
        setCandidate(inView ? candidateId(inView) : list[0] ? candidateId(list[0]) : "machine");
      },
      (failure: unknown) => !gone && setInspectError(errorText(failure)),
    );
    return () => {
      gone = true;
    };
  }, [source, folder, workspace, store]);

  const choices: Choice[] = (cloud ?? []).flatMap((p) => (Array.isArray(p.repos) ? p.repos : []).map((r) => ({ id: repoId(p, r), cloud: p, repo: r })));
  const fallbackChoice = choices.find((c) => c.repo.state === "clone" || c.repo.state === "folder") ?? choices[0];
  const chosen = choices.find((c) => c.id === picked) ?? fallbackChoice ?? null;
  const candidates = inspection && Array.isArray(inspection.candidates) ? inspection.candidates : [];
  const chosenCandidate = candidates.find((c) => candidateId(c) === candidate) ?? null;

  const target = source === "pelko" ? (chosen?.cloud.workspace ?? null) : (chosenCandidate?.workspace ?? null);
  const overviewName = (slug: string | null) => (slug ? ws?.workspaces.find((w) => w.slug === slug)?.name : undefined);
  const targetName =
    overviewName(target) ?? (source === "pelko" ? chosen?.cloud.workspace_name : chosenCandidate?.workspace_name) ?? target ?? "";
  const named = workspace ? (overviewName(workspace) ?? workspace) : null;

  useEffect(() => {
    setPlugins(null);
    if (!target) return;
    let gone = false;
    store.api.workspacePluginsOf(target).then(
      (answer: unknown) => !gone && setPlugins(Array.isArray(answer) ? answer : []),
      () => !gone && setPlugins([]),
    );
    return () => {
      gone = true;
    };
  }, [target, store]);

  const firstCloudFolder = choices.map((c) => c.repo.folder || c.repo.dir).find(Boolean);
  const home = homeOf(folder) ?? homeOf(projects[0]?.path) ?? homeOf(firstCloudFolder);
  const close = () => (workspaceMode(ws) ? store.goOverview() : store.goHome());

  const choose = async () => {
    let picked: string | null = null;
    try {
      picked = await store.shell.openDialog({ directory: true, title: FOLDER_DIALOG_TITLE });
    } catch (failure) {
      store.fail(errorText(failure));
      return;
    }
    if (!picked) return;
    setChoice("folder");
    setFolder(picked);
  };

  const addFolder = async () => {
    if (!folder) return;
    setBusy(true);
    const project =
      !inspection?.signed_in && !chosenCandidate
        ? await store.addProject(folder)
        : await store.linkRepo(folder, chosenCandidate?.workspace ?? "", chosenCandidate?.project ?? "");
    setBusy(false);
    if (project) store.goHome({ projectId: project.id });
  };

  const addCloud = async () => {
    if (!chosen) return;
    const { cloud: p, repo } = chosen;
    if (repo.state === "project" && repo.folder) {
      setBusy(true);
      const project = await store.linkRepo(repo.folder, p.workspace, p.project);
      setBusy(false);
      if (project) store.goHome({ projectId: project.id });
      return;
    }
    setBusy(true);
    setCloneError(null);
    setProgress(repo.state === "folder" ? "Adding the folder…" : "Starting…");
    const unlisten = await store.bridge.listen("pelko-clone", (payload) => {
      const event = obj(payload);
      if (str(event.path) === repo.path) setProgress(`${str(event.step)}…`);
    });
    let project: Project | null = null;
    try {
      project = await store.api.pelkoClone(repo.path, p.workspace, p.project);
    } catch (failure) {
      setCloneError(errorText(failure));
    }
    unlisten();
    setProgress(null);
    setBusy(false);
    if (!project || typeof project !== "object") return;
    store.projectAdded(project);
    await store.refreshWorkspaces();
    store.goHome({ projectId: project.id });
  };

  const openProjectPage = async (p: CloudProject) => {
    try {
      await store.api.openUrl(await store.api.pelkoPageUrl(p.project, ""));
    } catch {
      await store.guard(() => store.api.openUrl(`${ws?.host ?? ""}/dashboard/w/${p.workspace}`));
    }
  };

  const group = groups.find((g) => g.slug === target);
  const access = fallback?.access || "edit";
  const approved = (plugins ?? []).filter((e) => obj(e).status === "approved").length;
  const chosenState = chosen?.repo.state;
  const cloudButton = !chosen
    ? "Clone and link"
    : chosenState === "project"
      ? `Open in ${targetName}`
      : chosenState === "folder"
        ? `Add and link to ${targetName}`
        : `Clone and link to ${targetName}`;
  const wsIndex = (slug: string) => ws?.workspaces.findIndex((w) => w.slug === slug) ?? -1;

  return (
    <div className="screen add-repo">
      <header className="screen-head">
        <Folder size={20} aria-hidden />
        <div>
          <h1>Add a repository</h1>
          <p className="screen-lead">
            {source === "pelko"
              ? `The repositories linked to ${named ? `${named}'s` : "your workspaces"} projects in Pelko`
              : "Threads of this repo will belong to the workspace you pick"}
          </p>
        </div>
        <button className="icon-button head-close" aria-label="Close" title="Close" onClick={close}>
          <X size={16} />
        </button>
      </header>

      {signedIn && (
        <div className="segmented" role="radiogroup" aria-label="Where the repository comes from">
          {(
            [
              ["pelko", "From Pelko"],
              ["folder", "Folder on this machine"],
            ] as const
          ).map(([id, label]) => (
            <button key={id} role="radio" aria-checked={source === id} className={source === id ? "on" : ""} onClick={() => setChoice(id)}>
              {label}
            </button>
          ))}
        </div>
      )}

      {source === "pelko" ? (
        <section className="card-section" aria-label="Linked in Pelko">
          <h2>
            Linked in Pelko{" "}
            <span className="quiet">{cloudError ? "" : cloud === null ? "reading Pelko's projects…" : linkedCount(cloud, named)}</span>
          </h2>
          {cloudError && <p className="warning">{cloudError}</p>}
          {choices.length > 0 && (
            <div className="choice-list" role="radiogroup" aria-label="Repository from Pelko">
              {choices.map((c) => {
                const on = chosen?.id === c.id;
                const local = c.repo.folder;
                const stateText =
                  (c.repo.state === "project" || c.repo.state === "folder") && local
                    ? `On this machine · ${shortenHome(local, home)}`
                    : c.repo.state === "other"
                      ? "Folder taken"
                      : "Clone";
                return (
                  <button
                    key={c.id}
                    role="radio"
                    aria-checked={on}
                    aria-label={`${c.repo.path} · ${c.cloud.project_name || c.cloud.project}`}
                    title={c.repo.folder || c.repo.dir}
                    className={`choice-row${on ? " on" : ""}`}
                    onClick={() => setPicked(c.id)}
                  >
                    <WorkspaceMark name={c.cloud.workspace_name ?? c.cloud.workspace} index={wsIndex(c.cloud.workspace)} />
                    <span className="choice-text">
                      <strong>{baseName(c.repo.path)}</strong>
                      <span className="quiet">
                        {c.repo.path} · Project {c.cloud.project}
                        {c.cloud.project_name ? ` · ${c.cloud.project_name}` : ""}
                        {workspace ? "" : ` · ${c.cloud.workspace_name ?? c.cloud.workspace}`}
                      </span>
                    </span>
                    <span className="quiet choice-state">
                      {stateText === "Clone" && <Download size={12} aria-hidden />} {stateText}
                    </span>
                  </button>
                );
              })}
            </div>
          )}
          {(cloud ?? [])
            .filter((p) => !(p.repos ?? []).length)
            .map((p) => (
              <div className="empty-project" key={`${p.workspace}/${p.project}`}>
                <p>
                  No repository linked to {p.project_name || p.project} ({p.project}){workspace ? "" : ` in ${p.workspace_name ?? p.workspace}`}
                </p>
                <p className="quiet">Repositories are linked in the project's settings in the Pelko web app.</p>
                <button className="button small" onClick={() => void openProjectPage(p)}>
                  Open {p.project_name || p.project} in Pelko
                </button>
              </div>
            ))}
          {cloud !== null && cloud.length === 0 && (
            <p className="quiet">
              {named ?? "Your account"} has no project in Pelko yet. Make one in the Pelko web app, link its repositories to it, and come back.
            </p>
          )}
          {chosen && chosenState === "other" && (
            <div className="warning">
              <p>
                The folder {chosen.repo.folder || chosen.repo.dir} already exists and is not {chosen.repo.path}: it is not cloned over.
              </p>
              <button
                className="button small"
                onClick={() => {
                  setChoice("folder");
                  setFolder(chosen.repo.folder || chosen.repo.dir || null);
                }}
              >
                Add that folder instead
              </button>
            </div>
          )}
          {chosen && chosenState === "folder" && <p className="quiet">Already cloned in {chosen.repo.folder || chosen.repo.dir}: it is added as it is.</p>}
          {chosen && chosenState !== "other" && chosenState !== "folder" && chosenState !== "project" && !progress && !cloneError && (
            <p className="quiet">Cloned into {chosen.repo.dir || chosen.repo.folder} with a short-lived token from Pelko, never kept.</p>
          )}
          {progress && (
            <p className="progress-line" role="status">
              {progress}
            </p>
          )}
          {cloneError && (
            <p className="warning" role="alert">
              {cloneError}
            </p>
          )}
        </section>
      ) : (
        <section className="card-section">
          <label className="field">
            <span>Folder on this machine</span>
            <div className="field-row">
              <input
                readOnly
                value={folder ? shortenHome(folder, home) : ""}
                placeholder="Choose a folder"
                title="Filled by “Choose…”"
                aria-describedby={folderHint ? "folder-field-hint" : undefined}
                // The field only shows the chosen folder: a paste or a typed key says where a path goes.
                onPaste={(e) => {
                  e.preventDefault();
                  setFolderHint(true);
                }}
                onDrop={(e) => {
                  e.preventDefault();
                  setFolderHint(true);
                }}
                onKeyDown={(e) => wouldEdit(e) && setFolderHint(true)}
              />
              <button className="button" onClick={() => void choose()}>
                Choose…
              </button>
            </div>
          </label>
          {folderHint && (
            <p className="quiet" id="folder-field-hint" role="status">
              {FOLDER_FIELD_HINT}
            </p>
          )}
          {inspection && <p className="quiet">{gitLine(inspection)}</p>}
          {folder && inspectError && (
            <div className="link-section">
              <h2>Link to a workspace</h2>
              <p className="warning">{inspectError}</p>
            </div>
          )}
          {inspection && (
            <div className="link-section">
              <h2>
                Link to a workspace <span className="quiet">{inspectionNote(inspection)}</span>
              </h2>
              <div className="choice-list" role="radiogroup" aria-label="Workspace of the repository">
                {candidates.map((c, i) => {
                  const id = candidateId(c);
                  return (
                    <button key={id} role="radio" aria-checked={candidate === id} className={`choice-row${candidate === id ? " on" : ""}`} onClick={() => setCandidate(id)}>
                      <WorkspaceMark name={c.workspace_name ?? c.workspace} index={wsIndex(c.workspace)} />
                      <span className="choice-text">
                        <strong>
                          {c.workspace_name ?? c.workspace}
                          {"  ›  "}
                          {c.project_name || c.project}
                        </strong>
                        <span className="quiet">{candidateLine(c)}</span>
                      </span>
                      {i === 0 && c.exact && <span className="state-pill">Best match</span>}
                    </button>
                  );
                })}
                <button role="radio" aria-checked={candidate === "machine"} className={`choice-row${candidate === "machine" ? " on" : ""}`} onClick={() => setCandidate("machine")}>
                  <WorkspaceMark name="This machine only" index={-1} machine />
                  <span className="choice-text">
                    <strong>This machine only</strong>
                    <span className="quiet">No initiatives, no gates. Agents still run, and you can link it later.</span>
                  </span>
                </button>
              </div>
            </div>
          )}
        </section>
      )}

      {target && (
        <section className="card-section comes-with" aria-label={`What comes with ${targetName}`}>
          <h2>What comes with {targetName}</h2>
          <dl className="facts">
            <dt>Agents</dt>
            <dd>{state.personas.map((p) => p.name).filter(Boolean).join(", ") || agentName(fallback, first)}</dd>
            <dt>Team plugins</dt>
            <dd>{plugins === null ? "…" : `${approved} offered · you choose`}</dd>
            <dt>Budget</dt>
            <dd>{formatMoney(group?.month ?? 0)} spent this month here · no cap set</dd>
            <dt>Access</dt>
            <dd>
              {ACCESS_WORDS[access] ?? "Edit files"}
              {access === "edit" ? " · commands ask first" : ""}
            </dd>
          </dl>
          <p className="quiet">
            Your code stays on this machine and in GitLab. {targetName} gets the link to the repo and what threads report: runs, costs, gates.
          </p>
        </section>
      )}

      <footer className="screen-foot">
        {runner && (
          <span className="quiet foot-note">
            {runner} runs the first thread{target ? ` in ${targetName}` : " on this machine"}
          </span>
        )}
        <button className="button" onClick={close}>
          Cancel
        </button>
        {source === "folder" ? (
          <button className="button primary" disabled={busy || !folder} onClick={() => void addFolder()}>
            {chosenCandidate ? `Link to ${targetName}` : "Add on this machine only"}
          </button>
        ) : (
          <button className="button primary" disabled={busy || !chosen || chosenState === "other"} onClick={() => void addCloud()}>
            {cloudButton}
          </button>
        )}
      </footer>
    </div>
  );
}
