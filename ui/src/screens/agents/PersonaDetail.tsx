// One agent: its head with the default mark and menu, deleting it, and its tabs (team,
// instructions, skills and tools, runs); editing a sub-agent takes the detail's place.
import { useEffect, useState } from "react";
import { personaAccessWord, personaHeadLine, providerWord } from "../../lib/agents";
import { formatCost, modelNameRule, personName } from "../../lib/format";
import { useStore, useStoreObject } from "../../store/react";
import type { Persona, Subagent } from "../../types";
import { Face } from "./Face";
import { SkillsTab } from "./SkillsTab";
import { SubagentEditor } from "./SubagentEditor";
import { TeamTab } from "./TeamTab";
import type { AgentsIo } from "./useAgents";

export function PersonaDetail(props: { persona: Persona; name: string; io: AgentsIo; onEdit: () => void }) {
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
    props.io.subagents(persona.id).then(
      (list) => setSubagents(list),
      () => setSubagents([]),
    );
  useEffect(() => {
    readSubagents();
    props.io.calls(persona.id).then(
      (c) => setCalls(c),
      () => setCalls({}),
    );
  }, [props.io, persona.id]);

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
        io={props.io}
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
    if (await props.io.deleteSubagent(sub.id)) readSubagents();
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
        <TeamTab
          persona={persona}
          name={name}
          person={person}
          subagents={subagents}
          calls={calls}
          subMenu={subMenu}
          setSubMenu={setSubMenu}
          onEdit={setEditingSub}
          onRemove={(s) => void remove(s)}
        />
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
      {tab === "skills" && <SkillsTab persona={persona} name={name} io={props.io} />}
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
