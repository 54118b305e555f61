// The repositories of a cloud project: those on this machine, and a clone of the others.
import { Folder } from "lucide-react";
import { useRepositories } from "./useInitiatives";

export function Repositories({ project }: { project: string }) {
  const { repos, cloning, error, clone } = useRepositories(project);
  if (!repos.length) return null;

  return (
    <section className="card repositories" aria-label="Repositories of this project">
      <ul>
        {repos.map((r) => (
          <li key={r.path} className="repo-row">
            <Folder size={14} aria-hidden />
            <span title={r.dir}>{r.path}</span>
            {r.project_id ? (
              <span className="quiet">On this machine</span>
            ) : (
              <button
                className="button small"
                title={`Clone into ${r.dir ?? ""} and add it as a project`}
                disabled={cloning !== null}
                onClick={() => void clone(r.path)}
              >
                {cloning === r.path ? "Cloning…" : "Clone"}
              </button>
            )}
          </li>
        ))}
      </ul>
      {error && <p className="danger-line">{error}</p>}
    </section>
  );
}
