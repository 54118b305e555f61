// Add a repository: a repository linked to a project of the person's workspaces, cloned or linked
// here, or a folder of this machine, inspected and linked to a workspace's project or kept for this
// machine only.
import { Folder, X } from "lucide-react";
import { ComesWith } from "./ComesWith";
import { FromFolder } from "./FromFolder";
import { FromPelko } from "./FromPelko";
import { useAddRepo } from "./useAddRepo";

export function AddRepo({ path, workspace }: { path: string | null; workspace: string | null }) {
  const r = useAddRepo(path, workspace);
  const { signedIn, setChoice, folder, busy, runner, source, chosen, chosenCandidate, target, targetName, named, close, addFolder, addCloud, chosenState, cloudButton } = r;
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

      {source === "pelko" ? <FromPelko r={r} /> : <FromFolder r={r} />}

      {target && <ComesWith r={r} />}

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
