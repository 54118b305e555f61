// A folder of this machine: its git state, and the workspace's project it is linked to, if any.
import { WorkspaceMark } from "../../components/Marks";
import { candidateId, candidateLine, FOLDER_FIELD_HINT, gitLine, inspectionNote, shortenHome, wouldEdit } from "./model";
import type { AddRepoData } from "./useAddRepo";

export function FromFolder({ r }: { r: AddRepoData }) {
  const { folder, inspection, inspectError, candidate, setCandidate, folderHint, setFolderHint, candidates, home, choose, wsIndex } = r;
  return (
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
  );
}
