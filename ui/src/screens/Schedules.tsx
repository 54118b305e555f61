// Schedules: prompts that the core starts as new threads at their time, once or again and again.
import * as Dialog from "@radix-ui/react-dialog";
import { useCallback, useEffect, useState } from "react";
import { errorText } from "../bridge/bridge";
import { providerLabel } from "../lib/format";
import { useStore, useStoreObject } from "../store/react";
import type { Project, Thread } from "../types";

export interface Schedule {
  id: string;
  name: string;
  project_id: string;
  prompt: string;
  provider: string;
  access: string;
  next_at: number;
  repeat: string;
  enabled: boolean;
  last_thread: string | null;
  last_error: string | null;
  last_at: number | null;
}

export const REFRESH_MS = 5000;
export const PAST_DATE = "Choose a date in the future.";

export const REPEATS: [string, string][] = [
  ["once", "Once"],
  ["hourly", "Every hour"],
  ["daily", "Every 24 hours"],
  ["weekly", "Every 7 days"],
];
const ACCESS: [string, string][] = [
  ["read", "Read only"],
  ["edit", "Edit files"],
  ["full", "Full access"],
];
const label = (table: [string, string][], id: string) => table.find(([k]) => k === id)?.[1] ?? id;

export function isFinished(s: Schedule): boolean {
  return !s.enabled && s.repeat === "once" && s.last_at != null;
}

export function scheduleState(s: Schedule, lastThread: Thread | undefined): string {
  if (lastThread?.status === "running") return "Running";
  if (s.last_error) return "Needs attention";
  if (s.enabled) return "Scheduled";
  if (isFinished(s)) return "Finished";
  return "Paused";
}

const when = (ms: number) => new Date(ms).toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" });

/** A local "YYYY-MM-DDTHH:MM" for a date-and-time field. */
export function localInput(ms: number): string {
  const d = new Date(ms);
  const two = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}T${two(d.getHours())}:${two(d.getMinutes())}`;
}

interface Form {
  name: string;
  project_id: string;
  prompt: string;
  provider: string;
  access: string;
  first: string;
  repeat: string;
}

export function Schedules({ now = Date.now }: { now?: () => number }) {
  const store = useStoreObject();
  const projects = useStore((s) => s.projects);
  const threads = useStore((s) => s.threads);
  const [list, setList] = useState<Schedule[]>([]);
  const [loaded, setLoaded] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [form, setForm] = useState<Form>({ name: "", project_id: "", prompt: "", provider: "claude", access: "read", first: "", repeat: "once" });
  const [creating, setCreating] = useState(false);
  const [deleting, setDeleting] = useState<Schedule | null>(null);

  const load = useCallback(async () => {
    try {
      const answer = await store.api.schedules();
      setList(Array.isArray(answer) ? answer : []);
      setLoaded(true);
    } catch (failure) {
      setError(errorText(failure));
    }
  }, [store]);

  useEffect(() => {
    void load();
    const timer = setInterval(() => void load(), REFRESH_MS);
    return () => clearInterval(timer);
  }, [load]);

  const act = async (run: () => Promise<unknown>): Promise<boolean> => {
    setBusy(true);
    setError(null);
    let ok = true;
    try {
      await run();
    } catch (failure) {
      setError(errorText(failure));
      ok = false;
    }
    await load();
    setBusy(false);
    return ok;
  };

  const openNew = () => {
    setForm((f) => ({ ...f, project_id: projects[0]?.id ?? "", first: localInput(now() + 3600_000) }));
    setError(null);
    setCreating(true);
  };

  const create = async () => {
    const at = new Date(form.first).getTime();
    if (!Number.isFinite(at) || at <= now()) {
      setError(PAST_DATE);
      return;
    }
    const input = {
      name: form.name.trim(),
      project_id: form.project_id,
      prompt: form.prompt.trim(),
      provider: form.provider,
      access: form.access,
      next_at: at,
      repeat: form.repeat,
    };
    if (await act(() => store.api.createSchedule(input))) {
      setCreating(false);
      setForm((f) => ({ ...f, name: "", prompt: "" }));
    }
  };

  const set = (key: keyof Form) => (e: { target: { value: string } }) => setForm((f) => ({ ...f, [key]: e.target.value }));
  const errorLine = error && (
    <p className="error-line" role="alert">
      {error}
    </p>
  );
  const canCreate = !busy && form.name.trim() !== "" && form.prompt.trim() !== "" && form.project_id !== "";

  return (
    <div className="screen schedules">
      <header className="screen-head">
        <div>
          <h1>Schedules</h1>
          <p className="screen-lead">Run an agent prompt later, or repeat it on this machine.</p>
        </div>
        <button className="button primary" disabled={projects.length === 0} onClick={openNew}>
          New schedule
        </button>
      </header>
      <p className="note">
        Schedules run in the background when you close the window. Quit Desktop from the tray or Settings to stop them. After
        sleep or time away, each overdue schedule runs once. Repeats use elapsed time and may shift with daylight saving time.
        Each run starts a new thread in the project folder.
      </p>
      {!creating && errorLine}
      {projects.length === 0 && <p className="quiet">Add a local project to create a schedule.</p>}
      {!loaded && !error && <p className="quiet">Loading schedules…</p>}
      {loaded && list.length === 0 && <p className="quiet">No schedules yet. Schedule a review, a report, or a task you run regularly.</p>}
      <ul className="schedule-list">
        {list.map((s) => (
          <ScheduleCard
            key={s.id}
            s={s}
            projects={projects}
            threads={threads}
            busy={busy}
            onOpen={(id) => void store.openThread(id)}
            onEnable={() => void act(() => store.api.enableSchedule(s.id, !s.enabled))}
            onDelete={() => setDeleting(s)}
          />
        ))}
      </ul>

      <Dialog.Root open={creating} onOpenChange={(o) => !busy && setCreating(o)}>
        <Dialog.Portal>
          <Dialog.Overlay className="scrim" />
          <Dialog.Content className="dialog schedule-dialog">
            <Dialog.Title>New schedule</Dialog.Title>
            <Dialog.Description className="dialog-description">
              Choose a prompt and when Desktop should run it. The agent uses its default model.
            </Dialog.Description>
            <form
              className="form"
              onSubmit={(e) => {
                e.preventDefault();
                if (canCreate) void create();
              }}
            >
              <label className="field">
                <span>Name</span>
                <input required value={form.name} onChange={set("name")} placeholder="Weekly project review" />
              </label>
              <label className="field">
                <span>Project</span>
                <select required value={form.project_id} onChange={set("project_id")}>
                  {[...projects]
                    .sort((a, b) => a.name.localeCompare(b.name))
                    .map((p) => (
                      <option key={p.id} value={p.id}>
                        {p.name}
                      </option>
                    ))}
                </select>
              </label>
              <label className="field">
                <span>Prompt</span>
                <textarea
                  required
                  value={form.prompt}
                  onChange={set("prompt")}
                  placeholder="Review recent changes and summarize anything that needs attention."
                />
              </label>
              <label className="field">
                <span>Agent</span>
                <select value={form.provider} onChange={set("provider")}>
                  <option value="claude">Claude Code</option>
                  <option value="codex">Codex</option>
                </select>
              </label>
              <label className="field">
                <span>Access</span>
                <select value={form.access} onChange={set("access")}>
                  {ACCESS.map(([id, text]) => (
                    <option key={id} value={id}>
                      {text}
                    </option>
                  ))}
                </select>
              </label>
              <label className="field">
                <span>First run (local time)</span>
                <input type="datetime-local" required value={form.first} onChange={set("first")} />
              </label>
              <label className="field">
                <span>Repeat</span>
                <select value={form.repeat} onChange={set("repeat")}>
                  {REPEATS.map(([id, text]) => (
                    <option key={id} value={id}>
                      {text}
                    </option>
                  ))}
                </select>
              </label>
              {errorLine}
              <div className="dialog-actions">
                <button type="button" className="button" disabled={busy} onClick={() => setCreating(false)}>
                  Cancel
                </button>
                <button type="submit" className="button primary" disabled={!canCreate}>
                  {busy ? "Saving…" : "Create schedule"}
                </button>
              </div>
            </form>
          </Dialog.Content>
        </Dialog.Portal>
      </Dialog.Root>

      <Dialog.Root open={deleting !== null} onOpenChange={(o) => !busy && !o && setDeleting(null)}>
        <Dialog.Portal>
          <Dialog.Overlay className="scrim" />
          <Dialog.Content className="dialog">
            <Dialog.Title>Delete {deleting?.name}?</Dialog.Title>
            <Dialog.Description className="dialog-description">
              Future runs will stop. Existing threads are kept, and a running agent continues.
            </Dialog.Description>
            {errorLine}
            <div className="dialog-actions">
              <button className="button" disabled={busy} onClick={() => setDeleting(null)}>
                Cancel
              </button>
              <button
                className="button danger"
                disabled={busy}
                onClick={async () => {
                  if (deleting && (await act(() => store.api.deleteSchedule(deleting.id)))) setDeleting(null);
                }}
              >
                Delete schedule
              </button>
            </div>
          </Dialog.Content>
        </Dialog.Portal>
      </Dialog.Root>
    </div>
  );
}

function ScheduleCard(props: {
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
        {project} · {providerLabel(s.provider)} · {label(ACCESS, s.access)} · {label(REPEATS, s.repeat)}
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
