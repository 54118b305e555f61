// The repositories linked to the person's cloud projects, to clone or link here.
import { Download } from "lucide-react";
import { AlertLine } from "../../components/AlertLine";
import { WorkspaceMark } from "../../components/Marks";
import { baseName } from "../../lib/items";
import { linkedCount, shortenHome } from "./model";
import type { AddRepoData } from "./useAddRepo";

export function FromPelko({ r }: { r: AddRepoData }) {
  const { setChoice, setFolder, cloud, cloudError, setPicked, progress, cloneError, choices, chosen, named, home, openProjectPage, chosenState, wsIndex, workspace } = r;
  return (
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
      <AlertLine text={cloneError} className="warning" />
    </section>
  );
}
