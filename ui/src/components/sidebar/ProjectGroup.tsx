// A project of the left column: its link to the cloud, a new thread, its removal, and its threads
// with the archived ones folded away.
import { Folder, Globe, Plus, Trash2 } from "lucide-react";
import { useState } from "react";
import { plural } from "../../lib/format";
import type { ProjectGroup } from "../../store/derive";
import { useStoreObject } from "../../store/react";
import type { State } from "../../store/store";
import { ThreadRow } from "./ThreadRow";

export function ProjectGroupView({ group, s, now, nested }: { group: ProjectGroup; s: State; now: number; nested: boolean }) {
  const store = useStoreObject();
  const [showArchived, setShowArchived] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const { project, threads } = group;
  const onScreen = s.view.kind === "thread" ? s.view.id : null;
  const shown = threads.filter((t) => !s.archived[t.id] || t.id === onScreen);
  const archived = threads.filter((t) => s.archived[t.id] && t.id !== onScreen);
  const link = s.links[project.id];
  return (
    <section className={`project-group${nested ? " nested" : ""}`}>
      <div className="project-head" title={project.path}>
        {project.namespace ? <Globe size={14} /> : <Folder size={14} />}
        <span className="side-label">{project.name}</span>
        {link && (
          <button
            className="chip small"
            title={`Pelko project ${link.name} (${link.workspace}): see its initiatives`}
            onClick={() => store.goPelko(link.key)}
          >
            {link.key}
          </button>
        )}
        <button
          className="icon-button"
          title={`New thread across ${project.name}'s namespace`}
          aria-label={`New thread in ${project.name}`}
          onClick={() => store.goHome({ projectId: project.id })}
        >
          <Plus size={13} />
        </button>
        <button
          className="icon-button"
          title="Remove this project from Pelko Desktop"
          aria-label={`Remove ${project.name}`}
          onClick={() => setConfirming(true)}
        >
          <Trash2 size={13} />
        </button>
      </div>
      {confirming && (
        <div className="confirm-inline">
          <p>
            Remove {project.name} and its {plural(threads.length, "thread")} from the app? The folder stays on disk.
          </p>
          <button className="button" onClick={() => setConfirming(false)}>
            Keep
          </button>
          <button
            className="button danger"
            onClick={() => {
              setConfirming(false);
              void store.removeProject(project.id);
            }}
          >
            Remove
          </button>
        </div>
      )}
      {shown.map((t) => (
        <ThreadRow key={t.id} thread={t} s={s} now={now} />
      ))}
      {shown.length === 0 && <p className="side-empty">{threads.length ? "No thread in progress." : "No thread yet."}</p>}
      {archived.length > 0 && (
        <>
          <button className="side-more" onClick={() => setShowArchived(!showArchived)}>
            {showArchived ? `Hide ${archived.length} archived` : `Show ${archived.length} archived`}
          </button>
          {showArchived && archived.map((t) => <ThreadRow key={t.id} thread={t} s={s} now={now} dim />)}
        </>
      )}
    </section>
  );
}
