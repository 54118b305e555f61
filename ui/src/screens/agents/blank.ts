// A new agent and a new sub-agent, before the person fills them in.
import type { Persona, Subagent } from "../../types";

export function newPersona(): Persona {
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

export function newSubagent(personaId: string): Subagent {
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
