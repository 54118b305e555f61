// Agents: the personas ("agents" to the person) with their teams of sub-agents, the agent editor,
// the sub-agent editor with its preview and guess, and the import of a Claude Code agent file.
import { useMemo, useState } from "react";
import "./agents.css";
import { orderPersonas, personaRowLine } from "../../lib/agents";
import { agentName, personFirst, personName } from "../../lib/format";
import { useStore } from "../../store/react";
import type { Persona } from "../../types";
import { newPersona } from "./blank";
import { Face } from "./Face";
import { PersonaDetail } from "./PersonaDetail";
import { PersonaEditor } from "./PersonaEditor";
import { useAgents } from "./useAgents";

export { IMPORT_TITLE } from "./useAgents";

function useDefaultName(): string {
  const pelko = useStore((s) => s.pelko);
  const gitUser = useStore((s) => s.gitUser);
  return agentName(null, personFirst(personName({ account: pelko?.me?.account, gitlab: pelko?.me?.gitlab, gitUser })));
}

export function Agents() {
  const { personas, counts, importFile: importAgent, io } = useAgents();
  const defaultName = useDefaultName();
  const [editing, setEditing] = useState<Persona | null>(null);
  const [selected, setSelected] = useState<string | null>(null);
  const ordered = useMemo(() => orderPersonas(personas), [personas]);

  const importFile = async () => {
    const id = await importAgent();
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
              io={io}
              onEdit={() => setEditing(shown)}
            />
          )}
        </div>
      )}
    </main>
  );
}
