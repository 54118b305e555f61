// Schedules: prompts that the core starts as new threads at their time, once or again and again.
import * as Dialog from "@radix-ui/react-dialog";
import { useState } from "react";
import { AlertLine } from "../../components/AlertLine";
import { Modal } from "../../components/Modal";
import { Options } from "../../components/Options";
import { PERSONA_ACCESS } from "../../lib/agents";
import { type Form, localInput, PAST_DATE, REPEATS, type Schedule } from "./model";
import { ScheduleCard } from "./ScheduleCard";
import { useSchedules } from "./useSchedules";

const AGENTS: [string, string][] = [
  ["claude", "Claude Code"],
  ["codex", "Codex"],
];

/** A labelled choice of the form, its options a table of id and text. */
function SelectField({ title, value, onChange, options }: { title: string; value: string; onChange: (e: { target: { value: string } }) => void; options: [string, string][] }) {
  return (
    <label className="field">
      <span>{title}</span>
      <select value={value} onChange={onChange}>
        <Options items={options} />
      </select>
    </label>
  );
}

export function Schedules({ now = Date.now }: { now?: () => number }) {
  const { store, projects, threads, list, loaded, error, setError, busy, create: createSchedule, enable, remove } = useSchedules();
  const [form, setForm] = useState<Form>({ name: "", project_id: "", prompt: "", provider: "claude", access: "read", first: "", repeat: "once" });
  const [creating, setCreating] = useState(false);
  const [deleting, setDeleting] = useState<Schedule | null>(null);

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
    if (await createSchedule(input)) {
      setCreating(false);
      setForm((f) => ({ ...f, name: "", prompt: "" }));
    }
  };

  const set = (key: keyof Form) => (e: { target: { value: string } }) => setForm((f) => ({ ...f, [key]: e.target.value }));
  const errorLine = <AlertLine text={error} className="error-line" />;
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
            onEnable={() => void enable(s.id, !s.enabled)}
            onDelete={() => setDeleting(s)}
          />
        ))}
      </ul>

      <Modal open={creating} onClose={() => !busy && setCreating(false)} className="dialog schedule-dialog">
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
              <Options items={[...projects].sort((a, b) => a.name.localeCompare(b.name)).map((p) => [p.id, p.name])} />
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
          <SelectField title="Agent" value={form.provider} onChange={set("provider")} options={AGENTS} />
          <SelectField title="Access" value={form.access} onChange={set("access")} options={PERSONA_ACCESS} />
          <label className="field">
            <span>First run (local time)</span>
            <input type="datetime-local" required value={form.first} onChange={set("first")} />
          </label>
          <SelectField title="Repeat" value={form.repeat} onChange={set("repeat")} options={REPEATS} />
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
      </Modal>

      <Modal open={deleting !== null} onClose={() => !busy && setDeleting(null)} className="dialog">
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
              if (deleting && (await remove(deleting.id))) setDeleting(null);
            }}
          >
            Delete schedule
          </button>
        </div>
      </Modal>
    </div>
  );
}
