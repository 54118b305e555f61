// Add a repository: a folder of this machine becomes a local project. The cloud's side (linked
// repositories, clones, workspace candidates) answers through its own commands; while those are
// missing their sections show the core's sentence in place.
import { Folder, X } from "lucide-react";
import { useEffect, useState } from "react";
import { errorText } from "../bridge/bridge";
import { agentName, personFirst, personName } from "../lib/format";
import { useStore, useStoreObject } from "../store/react";
import { workspaceMode } from "../store/store";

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

interface Inspection {
  is_repo?: boolean;
  remote?: string | null;
  branch?: string | null;
  clean?: boolean;
}

export function gitLine(i: Inspection): string {
  if (!i.is_repo) return "Not a git repository: agents work in the folder itself";
  const parts = [i.remote || "no origin remote", i.branch || "", i.clean ? "clean" : "changes not committed"];
  return `Git repo · ${parts.filter(Boolean).join(" · ")}`;
}

export function AddRepo({ path, workspace }: { path: string | null; workspace: string | null }) {
  const store = useStoreObject();
  const ws = useStore((s) => s.ws);
  const projects = useStore((s) => s.projects);
  const signedIn = ws?.signed_in === true;
  const [choice, setChoice] = useState<"pelko" | "folder" | null>(null);
  const [folder, setFolder] = useState<string | null>(path);
  const [inspection, setInspection] = useState<Inspection | null>(null);
  const [inspectError, setInspectError] = useState<string | null>(null);
  const [cloudError, setCloudError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const fallback = useStore((s) => s.personas.find((p) => p.is_default) ?? null);
  const pelko = useStore((s) => s.pelko);
  const gitUser = useStore((s) => s.gitUser);
  const runner = fallback
    ? agentName(fallback, personFirst(personName({ account: pelko?.me?.account, gitlab: pelko?.me?.gitlab, gitUser })))
    : null;

  useEffect(() => {
    setFolder(path);
    setChoice(null);
  }, [path]);

  const source = choice ?? (path !== null || !signedIn ? "folder" : "pelko");

  useEffect(() => {
    if (source !== "pelko") return;
    let gone = false;
    setCloudError(null);
    store.api.pelkoWorkspaceRepositories(workspace ?? "").then(
      () => {},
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
      (answer: Inspection) => !gone && setInspection(answer),
      (failure: unknown) => !gone && setInspectError(errorText(failure)),
    );
    return () => {
      gone = true;
    };
  }, [source, folder, workspace, store]);

  const home = homeOf(folder) ?? homeOf(projects[0]?.path);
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

  const add = async () => {
    if (!folder) return;
    setBusy(true);
    const project = await store.addProject(folder);
    setBusy(false);
    if (project) store.goHome({ projectId: project.id });
  };

  return (
    <div className="screen add-repo">
      <header className="screen-head">
        <Folder size={20} aria-hidden />
        <div>
          <h1>Add a repository</h1>
          <p className="screen-lead">
            {source === "pelko"
              ? `The repositories linked to ${workspace ? `${ws?.workspaces.find((w) => w.slug === workspace)?.name ?? workspace}'s` : "your workspaces"} projects in Pelko`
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
          <h2>Linked in Pelko</h2>
          {cloudError && <p className="warning">{cloudError}</p>}
        </section>
      ) : (
        <section className="card-section">
          <label className="field">
            <span>Folder on this machine</span>
            <div className="field-row">
              <input readOnly value={folder ? shortenHome(folder, home) : ""} placeholder="Choose a folder" />
              <button className="button" onClick={() => void choose()}>
                Choose…
              </button>
            </div>
          </label>
          {inspection && <p className="quiet">{gitLine(inspection)}</p>}
          {folder && inspectError && (
            <div className="link-section">
              <h2>Link to a workspace</h2>
              <p className="warning">{inspectError}</p>
            </div>
          )}
        </section>
      )}

      <footer className="screen-foot">
        {runner && <span className="quiet foot-note">{runner} runs the first thread on this machine</span>}
        <button className="button" onClick={close}>
          Cancel
        </button>
        {source === "folder" && (
          <button className="button primary" disabled={busy || !folder} onClick={() => void add()}>
            Add on this machine only
          </button>
        )}
      </footer>
    </div>
  );
}
