// The sub-agent editor: who plays it, when it is called, its access, caps and skills, a preview of
// what the agent is told and a guess at which sub-agent a task goes to.
import { useEffect, useRef, useState } from "react";
import { errorText } from "../../bridge/bridge";
import { AlertLine } from "../../components/AlertLine";
import {
  capText,
  clampParallel,
  faceInitials,
  guessCandidates,
  limitsTold,
  nextColor,
  parseCapCents,
  previewLines,
  skillChoices,
} from "../../lib/agents";
import { useTypingOrder } from "../../lib/typing";
import { useStore, useStoreObject } from "../../store/react";
import type { Persona, Subagent } from "../../types";
import { CallGuess } from "./CallGuess";
import { Face } from "./Face";
import { type AgentsIo, type Member, useSkillsAndExtras } from "./useAgents";

export function SubagentEditor(props: {
  persona: Persona;
  agent: string;
  subagent: Subagent;
  all: Subagent[];
  io: AgentsIo;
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
  const { installed, extras } = useSkillsAndExtras(props.io);
  const change = (patch: Partial<Subagent>) => setSub((s) => ({ ...s, ...patch }));
  const isNew = !props.subagent.id;
  const title = sub.name.trim() || "New sub-agent";

  useEffect(() => {
    store.setCrumb(`Agents / ${agent} / ${sub.name.trim() || "New sub-agent"}`);
  }, [store, agent, sub.name]);
  useEffect(() => {
    if (!connected) return;
    props.io.members().then(
      (list) => setMembers(list),
      () => setMembers([]),
    );
  }, [props.io, connected]);

  const canSave =
    !saving && !!sub.name.trim() && !!sub.description.trim() && (sub.played_by !== "teammate" || !!sub.teammate_id.trim());
  const save = async () => {
    setSaving(true);
    setProblem(null);
    try {
      await props.io.saveSubagent(sub);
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
      <AlertLine text={problem} />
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
      <CallGuess agent={agent} sub={sub} candidates={candidates} me={me} />
    </section>
  );
}
