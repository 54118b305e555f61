// One schedule of the list: its state, its times and its actions.
import { PERSONA_ACCESS } from "../../lib/agents";
import { providerLabel } from "../../lib/format";
import type { Project, Thread } from "../../types";
import { isFinished, label, REPEATS, type Schedule, scheduleState, when } from "./model";

export function ScheduleCard(props: {
  s: Schedule;
  projects: Project[];
  threads: Thread[];
  busy: boolean;
  onOpen: (id: string) => void;
  onEnable: () => void;
  onDelete: () => void;
}) {
  const { s, projects, threads, busy } = props;
  const last = s.last_thread ? threads.find((t) => t.id === s.last_thread) : undefined;
  const state = scheduleState(s, last);
  const running = last?.status === "running";
  const project = projects.find((p) => p.id === s.project_id)?.name ?? "Project removed";
  return (
    <li className="schedule-card" aria-label={s.name}>
      <div className="schedule-head">
        <strong>{s.name}</strong>
        <span className={`state-pill ${state.toLowerCase().replace(/\s+/g, "-")}`}>{state}</span>
      </div>
      <p className="quiet">
        {project} · {providerLabel(s.provider)} · {label(PERSONA_ACCESS, s.access)} · {label(REPEATS, s.repeat)}
      </p>
      <p className="schedule-prompt">{s.prompt}</p>
      {s.enabled && (
        <p className="quiet">
          Next run: {when(s.next_at)}
          {running ? " (after the current run finishes)" : ""}
        </p>
      )}
      {s.last_at != null && (
        <p className="quiet">
          Last launch: {when(s.last_at)}
          {last ? ` · ${last.status}` : ""}
        </p>
      )}
      {s.last_error && <p className="error-line">{s.last_error} Resume to retry.</p>}
      <div className="card-actions">
        {last && (
          <button className="button" onClick={() => props.onOpen(last.id)}>
            Open latest thread
          </button>
        )}
        {!(isFinished(s) && !s.last_error) && (
          <button className="button" disabled={busy} onClick={props.onEnable}>
            {s.enabled ? "Pause" : "Resume"}
          </button>
        )}
        <button className="button" disabled={busy} onClick={props.onDelete}>
          Delete
        </button>
      </div>
    </li>
  );
}
