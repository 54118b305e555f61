// What every thread of an agent finds on this machine: its skills, plug-ins and MCP servers.
import { agentSkillsAndTools, providerWord } from "../../lib/agents";
import { useStoreObject } from "../../store/react";
import type { Persona } from "../../types";
import { type AgentsIo, useSkillsAndExtras } from "./useAgents";

export function SkillsTab(props: { persona: Persona; name: string; io: AgentsIo }) {
  const store = useStoreObject();
  const { installed, extras, read } = useSkillsAndExtras(props.io);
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
