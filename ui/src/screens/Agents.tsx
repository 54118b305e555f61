// Agents: the personas ("agents" to the person) with their teams of sub-agents, the agent editor,
// the sub-agent editor with its preview and guess, and the import of a Claude Code agent file.
import { useEffect, useMemo, useRef, useState } from "react";
import "./agents.css";
import { errorText } from "../bridge/bridge";
import { ModelPicker } from "../components/ModelPicker";
import {
  agentSkillsAndTools,
  capCell,
  capText,
  clampParallel,
  COLORS,
  editorChoice,
  type ExtraEntry,
  faceInitials,
  guessCallee,
  guessCandidates,
  limitsTold,
  nameSlug,
  nextColor,
  orderPersonas,
  PERSONA_ACCESS,
  parseCapCents,
  personaAccessWord,
  personaHeadLine,
  personaRowLine,
  pictureProblem,
  previewLines,
  providerWord,
  type SkillEntry,
  skillChoices,
  subagentAccessWord,
} from "../lib/agents";
import { agentName, formatCost, modelNameRule, personFirst, personName } from "../lib/format";
import { useTypingOrder } from "../lib/typing";
import { useStore, useStoreObject } from "../store/react";
import type { Persona, Subagent } from "../types";

export const IMPORT_TITLE = "A Claude Code agent file";

function newPersona(): Persona {
  return {
    id: "",
    name: "",
    role: "",
    color: "accent",
    avatar: "",
    provider: "claude",
    model: "",
    effort: "",
    access: "edit",
    instructions: "",
    suggestions: [],
    is_default: false,
    created_at: 0,
    description: "",
  };
}

function newSubagent(personaId: string): Subagent {
  return {
    id: "",
    persona_id: personaId,
    name: "",
    role: "",
    description: "",
    model: "",
    effort: "",
    access: "read",
    instructions: "",
    played_by: "agent",
    created_at: 0,
    cap_cents: 0,
    max_parallel: 0,
    skills: [],
    color: "cat-a",
    teammate_id: "",
    teammate_name: "",
  };
}

const asList = <T,>(v: unknown): T[] => (Array.isArray(v) ? (v as T[]) : []);

function useDefaultName(): string {
  const pelko = useStore((s) => s.pelko);
  const gitUser = useStore((s) => s.gitUser);
  return agentName(null, personFirst(personName({ account: pelko?.me?.account, gitlab: pelko?.me?.gitlab, gitUser })));
}

function Face(props: { name: string; color: string; avatar?: string; mark?: boolean }) {
  if (props.avatar) return <img className="agent-face" src={props.avatar} alt="" />;
  return (
    <span className={`agent-face face-${props.color || "accent"}${props.mark ? " agent-mark" : ""}`} aria-hidden="true">
      {faceInitials(props.name)}
    </span>
  );
}

export function Agents() {
  const store = useStoreObject();
  const personas = useStore((s) => s.personas);
  const defaultName = useDefaultName();
  const [editing, setEditing] = useState<Persona | null>(null);
  const [selected, setSelected] = useState<string | null>(null);
  const [counts, setCounts] = useState<Record<string, number>>({});
  const ordered = useMemo(() => orderPersonas(personas), [personas]);
  const idsKey = personas.map((p) => p.id).join(",");

  useEffect(() => {
    let live = true;
    Promise.all(
      personas.map((p) =>
        store.api.subagents(p.id).then(
          (list) => [p.id, asList(list).length] as const,
          () => [p.id, 0] as const,
        ),
      ),
    ).then((pairs) => live && setCounts(Object.fromEntries(pairs)));
    return () => {
      live = false;
    };
  }, [store, idsKey]);

  const importFile = async () => {
    const path = await store.shell.openDialog({
      directory: false,
      title: IMPORT_TITLE,
      filters: [{ name: "Agent", extensions: ["md"] }],
    });
    if (!path) return;
    const answer = await store.guard(() => store.api.importPersona(path));
    if (!answer) return;
    await store.refreshPersonas();
    const id = (answer.value as Persona | null)?.id;
    if (id) setSelected(id);
  };

  const shown = ordered.find((p) => p.id === selected) ?? ordered.find((p) => p.is_default) ?? ordered[0] ?? null;
  const display = (p: Persona) => (p.name.trim() ? p.name.trim() : defaultName);

  return (
    <main className="screen agents-screen" aria-label="Agents">
      <header className="screen-head">
        <div>
          <h1>Agents</h1>
          <p className="quiet-note">Your agents, the sub-agents they call, and the seats you take yourself</p>
        </div>
        {!editing && (
          <div className="screen-actions">
            <button className="button" title="A Claude Code agent file (.md) becomes an agent of this app" onClick={importFile}>
              Import
            </button>
            <button className="button primary" onClick={() => setEditing(newPersona())}>
              New agent
            </button>
          </div>
        )}
      </header>
      {editing ? (
        <PersonaEditor
          persona={editing}
          defaultName={defaultName}
          onClose={(saved) => {
            setEditing(null);
            if (saved) setSelected(saved.id);
          }}
        />
      ) : ordered.length === 0 ? (
        <section className="empty-state">
          <h2>No agent yet</h2>
          <p>
            Without one, threads run Claude Code or Codex as they come. Give an agent a name, a role and its instructions,
            and every thread started with it gets them.
          </p>
        </section>
      ) : (
        <div className="agents-body">
          <ul className="agents-list" aria-label="Agents">
            {ordered.map((p) => (
              <li key={p.id}>
                <button
                  className={`agents-row${shown?.id === p.id ? " selected" : ""}`}
                  aria-current={shown?.id === p.id ? "true" : undefined}
                  onClick={() => setSelected(p.id)}
                >
                  <Face name={display(p)} color={p.color} avatar={p.avatar} mark={p.is_default} />
                  <span className="agents-row-name">{display(p)}</span>
                  <span className="quiet-note">{personaRowLine(p, counts[p.id] ?? 0)}</span>
                </button>
              </li>
            ))}
          </ul>
          {shown && (
            <PersonaDetail
              key={shown.id}
              persona={shown}
              name={display(shown)}
              onEdit={() => setEditing(shown)}
            />
          )}
        </div>
      )}
    </main>
  );
}

function PersonaDetail(props: { persona: Persona; name: string; onEdit: () => void }) {
  const { persona, name } = props;
  const store = useStoreObject();
  const threads = useStore((s) => s.threads);
  const pelko = useStore((s) => s.pelko);
  const gitUser = useStore((s) => s.gitUser);
  const person = personName({ account: pelko?.me?.account, gitlab: pelko?.me?.gitlab, gitUser });
  const [tab, setTab] = useState<"team" | "instructions" | "skills" | "runs">("team");
  const [subagents, setSubagents] = useState<Subagent[]>([]);
  const [calls, setCalls] = useState<Record<string, number>>({});
  const [editingSub, setEditingSub] = useState<Subagent | null>(null);
  const [deleting, setDeleting] = useState(false);
  const [menu, setMenu] = useState(false);
  const [subMenu, setSubMenu] = useState<string | null>(null);

  const readSubagents = () =>
    store.api.subagents(persona.id).then(
      (list) => setSubagents(asList<Subagent>(list)),
      () => setSubagents([]),
    );
  useEffect(() => {
    readSubagents();
    store.api.subagentCalls(persona.id).then(
      (c) => setCalls(c && typeof c === "object" ? (c as Record<string, number>) : {}),
      () => setCalls({}),
    );
  }, [store, persona.id]);

  const modelLabel = persona.model ? modelNameRule(persona.model) : "";
  const word = providerWord(persona.provider);
  const mine = threads.filter((t) => t.persona_id === persona.id).sort((a, b) => b.updated_at - a.updated_at);
  const total = mine.reduce((sum, t) => sum + (t.cost_usd || 0), 0);

  if (editingSub) {
    return (
      <SubagentEditor
        persona={persona}
        agent={name}
        subagent={editingSub}
        all={subagents}
        onClose={(saved) => {
          setEditingSub(null);
          store.setCrumb(null);
          if (saved) readSubagents();
        }}
      />
    );
  }

  const remove = async (sub: Subagent) => {
    setSubMenu(null);
    const answer = await store.guard(() => store.api.deleteSubagent(sub.id));
    if (answer) readSubagents();
  };

  return (
    <section className="agent-detail" aria-label={name}>
      <header className="agent-detail-head">
        <Face name={name} color={persona.color} avatar={persona.avatar} mark={persona.is_default} />
        <div>
          <h2>{name}</h2>
          <p className="quiet-note">{personaHeadLine(persona)}</p>
        </div>
        {persona.is_default ? (
          <span className="badge">Default</span>
        ) : (
          <button className="button" onClick={() => store.setDefaultPersona(persona.id)}>
            Make default
          </button>
        )}
        <span className="badge">
          {word}
          {modelLabel ? ` · ${modelLabel}` : ""} · {personaAccessWord(persona.access)}
        </span>
        <div className="agent-menu">
          <button className="button icon" aria-label={`More for ${name}`} aria-expanded={menu} onClick={() => setMenu(!menu)}>
            …
          </button>
          {menu && (
            <div role="menu" className="menu agent-menu-list">
              <button role="menuitem" className="menu-row" onClick={() => (setMenu(false), props.onEdit())}>
                Edit
              </button>
              <button role="menuitem" className="menu-row" onClick={() => (setMenu(false), setDeleting(true))}>
                Delete
              </button>
            </div>
          )}
        </div>
      </header>
      {deleting && (
        <div role="alertdialog" aria-label={`Delete ${name}?`} className="confirm">
          <p>
            <strong>Delete {name}?</strong> Its threads stay as they are; they no longer say who they were with.
          </p>
          <button className="button" onClick={() => setDeleting(false)}>
            Keep {name}
          </button>
          <button
            className="button danger"
            onClick={async () => {
              setDeleting(false);
              await store.deletePersona(persona.id);
            }}
          >
            Delete
          </button>
        </div>
      )}
      <div role="tablist" className="tabs">
        {(
          [
            ["team", `Team · ${subagents.length}`],
            ["instructions", "Instructions"],
            ["skills", "Skills & tools"],
            ["runs", "Runs"],
          ] as const
        ).map(([id, label]) => (
          <button key={id} role="tab" aria-selected={tab === id} onClick={() => setTab(id)}>
            {label}
          </button>
        ))}
      </div>
      {tab === "team" && (
        <div role="tabpanel" className="agent-team">
          <div className="team-chart">
            <div className="team-root">
              <Face name={name} color={persona.color} avatar={persona.avatar} mark={persona.is_default} />
              <span>{name}</span>
              <span className="quiet-note">
                Orchestrates · {word}
                {modelLabel ? ` · ${modelLabel}` : ""}
              </span>
            </div>
            {subagents.map((s) => (
              <button key={s.id} className="team-node" onClick={() => setEditingSub(s)}>
                {s.played_by === "me" ? (
                  <Face name={person || "Me"} color="accent" />
                ) : (
                  <Face name={s.name} color={s.color} />
                )}
                <span>{s.name}</span>
                <span className="quiet-note">{teamNodeLine(s, persona)}</span>
              </button>
            ))}
            <button className="team-node add" onClick={() => setEditingSub(newSubagent(persona.id))}>
              <span>Add sub-agent</span>
              <span className="quiet-note">an agent, you, or a teammate</span>
            </button>
          </div>
          {subagents.length === 0 ? (
            <p className="quiet-note">No sub-agent yet. {name} does everything itself.</p>
          ) : (
            <table className="team-table">
              <thead>
                <tr>
                  <th>Sub-agent</th>
                  <th>{name} calls it when…</th>
                  <th>Access</th>
                  <th>Cap per call</th>
                  <th>This week</th>
                  <th />
                </tr>
              </thead>
              <tbody>
                {subagents.map((s) => {
                  const played = s.played_by !== "agent";
                  const n = calls[nameSlug(s.name)] ?? 0;
                  return (
                    <tr key={s.id}>
                      <td title={s.role}>
                        {s.name}
                        {s.played_by === "me" ? " · you" : s.played_by === "teammate" ? ` · ${s.teammate_name}` : ""}
                      </td>
                      <td>{s.description}</td>
                      <td>{played ? "—" : subagentAccessWord(s.access)}</td>
                      <td>{played ? "—" : capCell(s.cap_cents)}</td>
                      <td>{played ? `${n} ask${n === 1 ? "" : "s"}` : `${n} call${n === 1 ? "" : "s"}`}</td>
                      <td>
                        <button
                          className="button icon"
                          aria-label={`More for ${s.name}`}
                          onClick={() => setSubMenu(subMenu === s.id ? null : s.id)}
                        >
                          …
                        </button>
                        {subMenu === s.id && (
                          <div role="menu" className="menu agent-menu-list">
                            <button role="menuitem" className="menu-row" onClick={() => (setSubMenu(null), setEditingSub(s))}>
                              Edit
                            </button>
                            <button role="menuitem" className="menu-row" onClick={() => remove(s)}>
                              Remove
                            </button>
                          </div>
                        )}
                      </td>
                    </tr>
                  );
                })}
              </tbody>
            </table>
          )}
          {persona.provider !== "claude" && subagents.length > 0 && (
            <p className="warning">
              {name} runs on Codex, which has no sub-agents of this kind: the team is used when it runs on Claude Code.
            </p>
          )}
        </div>
      )}
      {tab === "instructions" && (
        <div role="tabpanel">
          <h3>Told before every turn</h3>
          {persona.instructions ? (
            <pre className="instructions">{persona.instructions}</pre>
          ) : (
            <p className="quiet-note">
              No instructions: {name} works as {word} comes.
            </p>
          )}
          {persona.suggestions.length > 0 && (
            <>
              <h3>Quick starts</h3>
              <ul>
                {persona.suggestions.map((s) => (
                  <li key={s}>{s}</li>
                ))}
              </ul>
            </>
          )}
          <button className="button" onClick={props.onEdit}>
            Edit the instructions
          </button>
        </div>
      )}
      {tab === "skills" && <SkillsTab persona={persona} name={name} />}
      {tab === "runs" && (
        <div role="tabpanel">
          {mine.length === 0 ? (
            <p className="quiet-note">{name} has no thread on this machine yet.</p>
          ) : (
            <>
              <p>
                {mine.length} thread{mine.length === 1 ? "" : "s"} · {total > 0 && total < 0.01 ? "<$0.01" : `$${total.toFixed(2)}`} in all.
              </p>
              <table>
                <thead>
                  <tr>
                    <th>Thread</th>
                    <th>State</th>
                    <th>Cost</th>
                  </tr>
                </thead>
                <tbody>
                  {mine.map((t) => (
                    <tr key={t.id}>
                      <td>
                        <a href="#" onClick={(e) => (e.preventDefault(), store.openThread(t.id))}>
                          {t.title || "New thread"}
                        </a>
                      </td>
                      <td>{t.status}</td>
                      <td>{t.cost_usd ? formatCost(t.cost_usd) : "—"}</td>
                    </tr>
                  ))}
                </tbody>
              </table>
            </>
          )}
        </div>
      )}
    </section>
  );
}

function teamNodeLine(s: Subagent, persona: Persona): string {
  if (s.played_by === "me") return "Played by you";
  if (s.played_by === "teammate") return `Played by ${s.teammate_name}`;
  const model = s.model ? modelNameRule(s.model) : persona.model ? modelNameRule(persona.model) : providerWord(persona.provider);
  const access = s.access === "ux" ? "Pelko UX" : subagentAccessWord(s.access).toLowerCase();
  return `${model} · ${access}`;
}

function useSkillsAndExtras(): { installed: SkillEntry[]; extras: ExtraEntry[]; read: boolean } {
  const store = useStoreObject();
  const [installed, setInstalled] = useState<SkillEntry[] | null>(null);
  const [extras, setExtras] = useState<ExtraEntry[] | null>(null);
  useEffect(() => {
    store.api.skillsInstalled().then(
      (l) => setInstalled(asList(l)),
      () => setInstalled([]),
    );
    store.api.skillsExtras().then(
      (l) => setExtras(asList(l)),
      () => setExtras([]),
    );
  }, [store]);
  return { installed: installed ?? [], extras: extras ?? [], read: installed !== null || extras !== null };
}

function SkillsTab(props: { persona: Persona; name: string }) {
  const store = useStoreObject();
  const { installed, extras, read } = useSkillsAndExtras();
  const word = providerWord(props.persona.provider);
  const rows = agentSkillsAndTools(props.persona.provider, installed, extras);
  return (
    <div role="tabpanel">
      <p className="quiet-note">
        What every thread of {props.name} finds on this machine ({word}). Add or remove them in Plugins & skills.
      </p>
      {!read ? (
        <p className="quiet-note">Reading…</p>
      ) : rows.length === 0 ? (
        <p className="quiet-note">Nothing yet.</p>
      ) : (
        <ul>
          {rows.map((r, i) => (
            <li key={`${r.kind}:${r.name}:${i}`}>
              <span className="badge">{r.kind}</span> {r.name} <span className="quiet-note">{r.line}</span>
            </li>
          ))}
        </ul>
      )}
      <button className="button" onClick={() => store.goSkills()}>
        Open Plugins & skills
      </button>
    </div>
  );
}

export function PersonaEditor(props: { persona: Persona; defaultName: string; onClose: (saved: Persona | null) => void }) {
  const store = useStoreObject();
  const providers = useStore((s) => s.providers);
  const [draft, setDraft] = useState<Persona>(() => ({ ...props.persona, ...editorChoice(props.persona, providers) }));
  const [quick, setQuick] = useState(props.persona.suggestions.join("\n"));
  const [saving, setSaving] = useState(false);
  const change = (patch: Partial<Persona>) => setDraft((d) => ({ ...d, ...patch }));
  const isNew = !props.persona.id;
  const heading = isNew ? "New agent" : `Edit ${props.persona.name.trim() || props.defaultName}`;

  const pick = (file: File | undefined) => {
    if (!file) return;
    const problem = pictureProblem(file);
    if (problem) return store.fail(problem);
    const reader = new FileReader();
    reader.onload = () => change({ avatar: String(reader.result ?? "") });
    reader.readAsDataURL(file);
  };

  const save = async () => {
    setSaving(true);
    const suggestions = quick
      .split("\n")
      .map((l) => l.trim())
      .filter(Boolean);
    const saved = (await store.savePersona({ ...draft, suggestions })) as Persona | null;
    setSaving(false);
    if (saved) props.onClose(saved);
  };

  const form = useRef<HTMLElement>(null);
  useTypingOrder(form);

  return (
    <section ref={form} className="agent-editor" aria-label={isNew ? "New agent" : `Edit ${props.persona.name.trim() || props.defaultName}`}>
      <h2>{heading}</h2>
      <p className="quiet-note">Who the agent is, what it runs on, and what it is told before every turn.</p>
      <label>
        Name
        <input
          value={draft.name}
          maxLength={40}
          placeholder={props.defaultName}
          title={`Left empty, the agent is named after you: ${props.defaultName}`}
          onChange={(e) => change({ name: e.target.value })}
        />
      </label>
      <label>
        Role
        <input value={draft.role} maxLength={60} placeholder="Executive assistant" onChange={(e) => change({ role: e.target.value })} />
      </label>
      <label>
        What it does <span className="quiet-note">one sentence</span>
        <input
          value={draft.description}
          maxLength={160}
          placeholder="takes a piece from spec to merge request, and splits the work"
          onChange={(e) => change({ description: e.target.value })}
        />
      </label>
      <fieldset>
        <legend>Face</legend>
        {COLORS.map((c) => (
          <button
            key={c}
            type="button"
            className={`face-choice face-${c}`}
            aria-label={`Initials on ${c}`}
            aria-pressed={!draft.avatar && draft.color === c}
            onClick={() => change({ color: c, avatar: "" })}
          />
        ))}
        <input type="file" aria-label="Picture" accept="image/png,image/jpeg,image/webp" onChange={(e) => pick(e.target.files?.[0])} />
        {draft.avatar && (
          <button type="button" className="button" onClick={() => change({ avatar: "" })}>
            Remove the picture
          </button>
        )}
      </fieldset>
      <div className="field">
        <span>Provider & model</span>
        <ModelPicker
          providers={providers}
          value={{ provider: draft.provider, model: draft.model, effort: draft.effort }}
          onChoose={(c) => change({ provider: c.provider, model: c.model, effort: c.effort })}
        />
      </div>
      <fieldset>
        <legend>May</legend>
        {PERSONA_ACCESS.map(([id, word]) => (
          <label key={id}>
            <input type="radio" name="persona-access" checked={draft.access === id} onChange={() => change({ access: id })} />
            {word}
          </label>
        ))}
      </fieldset>
      <label>
        Instructions, before every turn
        <textarea
          rows={5}
          value={draft.instructions}
          placeholder="How it works, what it must never do, how it answers…"
          onChange={(e) => change({ instructions: e.target.value })}
        />
      </label>
      <label>
        Quick starts, one per line
        <textarea
          rows={3}
          value={quick}
          placeholder={"Summarize what changed today\nReview my last commit"}
          onChange={(e) => setQuick(e.target.value)}
        />
      </label>
      <div className="editor-actions">
        <button className="button" onClick={() => props.onClose(null)}>
          Cancel
        </button>
        <button
          className="button primary"
          disabled={saving}
          title={draft.name.trim() ? undefined : `With no name, the agent is named after you: ${props.defaultName}`}
          onClick={save}
        >
          {saving ? "Saving…" : isNew ? "Create the agent" : "Save"}
        </button>
      </div>
    </section>
  );
}

interface Member {
  id: string;
  name: string;
  you?: boolean;
}

export function SubagentEditor(props: {
  persona: Persona;
  agent: string;
  subagent: Subagent;
  all: Subagent[];
  onClose: (saved: boolean) => void;
}) {
  const { persona, agent } = props;
  const store = useStoreObject();
  const connected = useStore((s) => !!s.pelko?.connected);
  const [sub, setSub] = useState<Subagent>(props.subagent);
  const [saving, setSaving] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);
  const [capEdit, setCapEdit] = useState<string | null>(null);
  const [members, setMembers] = useState<Member[]>([]);
  const [tasks, setTasks] = useState(["", ""]);
  const [editingTask, setEditingTask] = useState<number | null>(null);
  const { installed, extras } = useSkillsAndExtras();
  const change = (patch: Partial<Subagent>) => setSub((s) => ({ ...s, ...patch }));
  const isNew = !props.subagent.id;
  const title = sub.name.trim() || "New sub-agent";

  useEffect(() => {
    store.setCrumb(`Agents / ${agent} / ${sub.name.trim() || "New sub-agent"}`);
  }, [store, agent, sub.name]);
  useEffect(() => {
    if (!connected) return;
    store.api.workspaceMembers().then(
      (list) =>
        setMembers(
          asList<Record<string, unknown>>(list).map((m) => ({
            id: String(m.id ?? ""),
            name: String(m.name ?? ""),
            you: m.you === true,
          })),
        ),
      () => setMembers([]),
    );
  }, [store, connected]);

  const canSave =
    !saving && !!sub.name.trim() && !!sub.description.trim() && (sub.played_by !== "teammate" || !!sub.teammate_id.trim());
  const save = async () => {
    setSaving(true);
    setProblem(null);
    try {
      await store.api.saveSubagent(sub);
      props.onClose(true);
    } catch (failure) {
      setProblem(errorText(failure));
    } finally {
      setSaving(false);
    }
  };
  const choices = skillChoices(installed, extras, sub.skills);
  const toggleSkill = (name: string) =>
    change({ skills: sub.skills.includes(name) ? sub.skills.filter((s) => s !== name) : [...sub.skills, name] });
  const told = limitsTold(sub, agent);
  const previewTitle = [
    told,
    `Kept on this machine and given to Claude Code with every turn of ${agent}, in Claude Code's format; nothing is written in the repository. Codex threads run without sub-agents.`,
  ]
    .filter(Boolean)
    .join("\n");
  const candidates = guessCandidates(props.all, sub);
  const me = sub.name.trim() || "it";
  const form = useRef<HTMLElement>(null);
  useTypingOrder(form);

  return (
    <section ref={form} className="subagent-editor" aria-label={isNew ? `New sub-agent of ${agent}` : `${sub.name} — sub-agent of ${agent}`}>
      <header className="subagent-head">
        <button className="button icon" aria-label="Back to the team" onClick={() => props.onClose(false)}>
          ←
        </button>
        <Face name={agent} color={persona.color} avatar={persona.avatar} />
        <span>{agent}</span>
        <h2>{title}</h2>
        <button className="button" onClick={() => props.onClose(false)}>
          Cancel
        </button>
        <button className="button primary" disabled={!canSave} onClick={save}>
          {isNew ? "Create sub-agent" : "Save"}
        </button>
      </header>
      {problem && (
        <p className="danger-line" role="alert">
          {problem}
        </p>
      )}
      <button
        type="button"
        className={`face-choice face-${sub.color}`}
        aria-label="The face's colour: click for the next one"
        title="Click for another colour"
        onClick={() => change({ color: nextColor(sub.color) })}
      >
        {faceInitials(sub.name)}
      </button>
      <label>
        Name
        <input aria-label="Sub-agent name" value={sub.name} placeholder="Tester" onChange={(e) => change({ name: e.target.value })} />
      </label>
      <label>
        Role <span className="quiet-note">one line</span>
        <input value={sub.role} placeholder="Writes and runs e2e tests" onChange={(e) => change({ role: e.target.value })} />
      </label>
      <fieldset>
        <legend>
          Who plays it <span className="quiet-note">you can swap it any time</span>
        </legend>
        {(
          [
            ["agent", "An agent"],
            ["me", "Me"],
            ["teammate", "A teammate"],
          ] as const
        ).map(([id, word]) => (
          <label key={id} title={id === "teammate" && !connected ? "Sign in to Pelko: a teammate answers through Pelko" : undefined}>
            <input
              type="radio"
              name="played-by"
              checked={sub.played_by === id}
              disabled={id === "teammate" && !connected}
              onChange={() => change({ played_by: id })}
            />
            {word}
          </label>
        ))}
      </fieldset>
      {sub.played_by === "teammate" && (
        <label>
          Teammate <span className="quiet-note">someone of the workspace</span>
          <select
            value={sub.teammate_id}
            onChange={(e) => {
              const m = members.find((x) => x.id === e.target.value);
              change({ teammate_id: m?.id ?? "", teammate_name: m?.name ?? "" });
            }}
          >
            <option value="">Choose…</option>
            {members.map((m) => (
              <option key={m.id} value={m.id}>
                {m.name}
                {m.you ? " (you)" : ""}
              </option>
            ))}
          </select>
        </label>
      )}
      <label>
        When {agent} calls it <span className="quiet-note">{agent} reads this to decide</span>
        <textarea
          rows={3}
          aria-label="When it is called"
          value={sub.description}
          placeholder="When a piece needs tests, or a test fails."
          onChange={(e) => change({ description: e.target.value })}
        />
      </label>
      {sub.played_by === "agent" && (
        <>
          <div className="field" title="Sub-agents of this kind are Claude Code's">
            <span>Coding agent</span> Claude Code
          </div>
          <div className="field">
            <span>Model</span>
            <input
              aria-label="Sub-agent model"
              value={sub.model}
              placeholder={persona.model ? `The agent's model (${persona.model})` : "The agent's model"}
              onChange={(e) => change({ model: e.target.value })}
            />
          </div>
          <fieldset>
            <legend>Access</legend>
            {(
              [
                ["read", "Read only"],
                ["edit", "Edit files"],
                ["ux", "Pelko UX — reads, draws with Pelko's UX tools"],
              ] as const
            ).map(([id, word]) => (
              <label key={id}>
                <input type="radio" name="sub-access" checked={sub.access === id} onChange={() => change({ access: id })} />
                {word}
              </label>
            ))}
          </fieldset>
          <div className="field">
            <span>
              Skills & tools <span className="quiet-note">from Plugins & skills</span>
            </span>
            {choices.length === 0 ? (
              <span className="quiet-note">No skill or plugin on this machine yet.</span>
            ) : (
              choices.map((name) => (
                <button key={name} type="button" className="chip" aria-pressed={sub.skills.includes(name)} onClick={() => toggleSkill(name)}>
                  {name}
                </button>
              ))
            )}
          </div>
          <label>
            Instructions
            <textarea
              value={sub.instructions}
              placeholder="Write the test first, run it, show the failing line."
              onChange={(e) => change({ instructions: e.target.value })}
            />
          </label>
          <label>
            Cap per call
            <input
              aria-label="Cap per call in dollars"
              placeholder="no cap, $"
              value={capEdit ?? capText(sub.cap_cents)}
              onFocus={() => setCapEdit(capText(sub.cap_cents))}
              onChange={(e) => {
                setCapEdit(e.target.value);
                change({ cap_cents: parseCapCents(e.target.value) });
              }}
              onBlur={() => setCapEdit(null)}
            />
          </label>
          <label>
            At most at once
            <input
              type="number"
              min={0}
              max={20}
              placeholder="any"
              value={sub.max_parallel || ""}
              onChange={(e) => change({ max_parallel: clampParallel(e.target.value) })}
            />
          </label>
          <div className="field">
            <span>Works in</span> Agent's worktree
          </div>
        </>
      )}
      <section className="subagent-preview" title={sub.played_by === "agent" ? previewTitle : undefined}>
        <h3>
          What {agent} receives {sub.played_by === "agent" && <span className="quiet-note">Claude Code format</span>}
        </h3>
        <pre aria-label={`What ${agent} receives`}>{previewLines(sub, agent).join("\n")}</pre>
        <p className="quiet-note">
          Saved in Pelko for the workspace, written in each agent's own format (Claude Code sub-agent, Codex profile) on every machine.
        </p>
      </section>
      <section
        className="subagent-guess"
        title="A guess from the words that the task shares with each “when”; the agent decides with the whole context"
      >
        <h3>Would {agent} call it?</h3>
        {tasks.map((task, i) => {
          const pickedOne = task.trim() ? guessCallee(task, candidates) : null;
          const yes = pickedOne === sub;
          const label = `A task to try ${i + 1}`;
          return (
            <div key={i} className={`guess-row ${task.trim() ? (yes ? "yes" : "no") : ""}`}>
              {editingTask === i || !task.trim() ? (
                <input
                  aria-label={label}
                  value={task}
                  placeholder={i === 0 ? "The gate card needs an e2e" : "Rename the Commit button"}
                  onFocus={() => setEditingTask(i)}
                  onBlur={() => setEditingTask(null)}
                  onKeyDown={(e) => {
                    if (e.key !== "Enter" && e.key !== "Escape") return;
                    setEditingTask(null);
                    (e.target as HTMLInputElement).blur();
                  }}
                  onChange={(e) => setTasks((t) => t.map((x, j) => (j === i ? e.target.value : x)))}
                />
              ) : (
                <button type="button" aria-label={`${label}: ${task} — edit`} onClick={() => setEditingTask(i)}>
                  “{task}”
                </button>
              )}
              {task.trim() && (
                <span className="guess">{pickedOne ? (pickedOne === sub ? me : pickedOne.name) : "The agent itself"}</span>
              )}
            </div>
          );
        })}
      </section>
    </section>
  );
}
