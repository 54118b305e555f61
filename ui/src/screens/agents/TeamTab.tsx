// An agent's team: the chart of its sub-agents and their table, each to edit or remove.
import { capCell, nameSlug, providerWord, subagentAccessWord } from "../../lib/agents";
import { modelNameRule } from "../../lib/format";
import type { Persona, Subagent } from "../../types";
import { newSubagent } from "./blank";
import { Face } from "./Face";

function teamNodeLine(s: Subagent, persona: Persona): string {
  if (s.played_by === "me") return "Played by you";
  if (s.played_by === "teammate") return `Played by ${s.teammate_name}`;
  const model = s.model ? modelNameRule(s.model) : persona.model ? modelNameRule(persona.model) : providerWord(persona.provider);
  const access = s.access === "ux" ? "Pelko UX" : subagentAccessWord(s.access).toLowerCase();
  return `${model} · ${access}`;
}

export function TeamTab(props: {
  persona: Persona;
  name: string;
  person: string;
  subagents: Subagent[];
  calls: Record<string, number>;
  /** The sub-agent whose menu is open. */
  subMenu: string | null;
  setSubMenu: (id: string | null) => void;
  onEdit: (sub: Subagent) => void;
  onRemove: (sub: Subagent) => void;
}) {
  const { persona, name, person, subagents, calls, subMenu, setSubMenu } = props;
  const word = providerWord(persona.provider);
  const modelLabel = persona.model ? modelNameRule(persona.model) : "";
  const setEditingSub = props.onEdit;
  const remove = props.onRemove;
  return (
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
  );
}
