// The rules of the Agents screen that need no React: faces and words, the cap and parallel fields,
// the picture check, the skills a sub-agent may choose, the preview of what the agent receives,
// and the guess at whether the agent would call a sub-agent for a task.
import type { Persona, Provider, Subagent } from "../types";

export const COLORS = ["accent", "cat-a", "cat-b", "cat-c", "cat-d"] as const;

export const PROVIDER_WORDS: Record<string, string> = { claude: "Claude Code", codex: "Codex" };
export const PERSONA_ACCESS: [string, string][] = [
  ["read", "Read only"],
  ["edit", "Edit files"],
  ["full", "Full access"],
];

export function providerWord(provider: string): string {
  return provider === "codex" ? "Codex" : "Claude Code";
}

export function personaAccessWord(access: string): string {
  return PERSONA_ACCESS.find(([k]) => k === access)?.[1] ?? access;
}

export function subagentAccessWord(access: string): string {
  if (access === "read") return "Read only";
  if (access === "ux") return "Pelko UX";
  return "Edit files";
}

/** Lower case, runs of other characters than letters and digits as "-", none at either end. */
export function nameSlug(name: string): string {
  return name
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "");
}

/** The first letters of the first two words in upper case; a one-word name gives its first two. */
export function faceInitials(name: string): string {
  const words = name.trim().split(/\s+/).filter(Boolean);
  if (words.length === 0) return "?";
  if (words.length === 1) return words[0][0].toUpperCase() + words[0].slice(1, 2);
  return (words[0][0] + words[1][0]).toUpperCase();
}

export function nextColor(color: string): string {
  const at = COLORS.indexOf(color as (typeof COLORS)[number]);
  return COLORS[(at + 1) % COLORS.length];
}

// ---- the agents list ---------------------------------------------------------------------

/** The default agent first, then the stored order. */
export function orderPersonas(personas: Persona[]): Persona[] {
  return [...personas.filter((p) => p.is_default), ...personas.filter((p) => !p.is_default)];
}

/** The row's line: role, "default" or the provider word (unless the role says it), sub-agents. */
export function personaRowLine(persona: Persona, subagents: number): string {
  const role = persona.role.trim();
  const parts: string[] = [];
  if (role) parts.push(role);
  const lowered = role.toLowerCase();
  if (persona.is_default) {
    if (!lowered.includes("default")) parts.push("default");
  } else {
    const word = providerWord(persona.provider);
    if (!lowered.includes(word.toLowerCase())) parts.push(word);
  }
  parts.push(`${subagents} sub-agent${subagents === 1 ? "" : "s"}`);
  return parts.join(" · ");
}

/** "{role} — {description}", either alone, or "No role yet". */
export function personaHeadLine(persona: Persona): string {
  const role = persona.role.trim();
  const description = persona.description.trim();
  if (role && description) return `${role} — ${description}`;
  return role || description || "No role yet";
}

// ---- the editor fields -------------------------------------------------------------------

export const PICTURE_TYPES = ["image/png", "image/jpeg", "image/webp"];
export const PICTURE_MAX_BYTES = 300_000;
export const PICTURE_TYPE_ERROR = "The picture must be a PNG, JPEG or WebP image.";
export const PICTURE_SIZE_ERROR = "The picture is too large: choose one under 300 KB.";

/** Why a chosen picture is refused, or null when it is taken. */
export function pictureProblem(file: { type: string; size: number }): string | null {
  if (!PICTURE_TYPES.includes(file.type)) return PICTURE_TYPE_ERROR;
  if (file.size > PICTURE_MAX_BYTES) return PICTURE_SIZE_ERROR;
  return null;
}

/** Typed dollars as cents: "$", blanks and commas left out, to the nearest cent, at least 0. */
export function parseCapCents(text: string): number {
  const bare = text.replace(/[$\s,]/g, "");
  if (!bare) return 0;
  const dollars = Number(bare);
  if (!Number.isFinite(dollars)) return 0;
  return Math.max(0, Math.round(dollars * 100));
}

/** "$" with two decimals; empty for no cap (the field then shows its placeholder). */
export function capText(cents: number): string {
  return cents > 0 ? `$${(cents / 100).toFixed(2)}` : "";
}

/** The table's "Cap per call": "—" without a cap. */
export function capCell(cents: number): string {
  return cents > 0 ? `$${(cents / 100).toFixed(2)}` : "—";
}

/** A number from 0 to 20; out-of-range input is clamped, no number is 0. */
export function clampParallel(text: string): number {
  const n = Math.trunc(Number(text));
  if (!Number.isFinite(n)) return 0;
  return Math.min(20, Math.max(0, n));
}

/** The provider an editor starts with: the agent's own when installed, else the first installed. */
export function editorChoice(
  persona: Pick<Persona, "provider" | "model" | "effort">,
  providers: Provider[],
): { provider: string; model: string; effort: string } {
  const own = providers.find((p) => p.id === persona.provider);
  if (own?.installed || !providers.some((p) => p.installed)) {
    return { provider: persona.provider, model: persona.model, effort: persona.effort };
  }
  const first = providers.find((p) => p.installed)!;
  return { provider: first.id, model: "", effort: "" };
}

// ---- skills and extras -------------------------------------------------------------------

export interface SkillEntry {
  name: string;
  description?: string;
  scope?: string;
  agent?: string;
}
export interface ExtraEntry {
  kind: string;
  name: string;
  description?: string;
  agent?: string;
  source?: string;
}

/** The chips of a sub-agent's skills: the names `claude` has (each once, sorted), then chosen others. */
export function skillChoices(installed: SkillEntry[], extras: ExtraEntry[], chosen: string[]): string[] {
  const names = new Set<string>();
  for (const s of installed) if (s.agent === "claude" && s.name) names.add(s.name);
  for (const e of extras) if (e.agent === "claude" && e.name) names.add(e.name);
  const sorted = [...names].sort();
  return [...sorted, ...chosen.filter((c, i) => !names.has(c) && chosen.indexOf(c) === i)];
}

/** What every thread of the agent finds: the program's machine skills, then its extras. */
export function agentSkillsAndTools(
  provider: string,
  installed: SkillEntry[],
  extras: ExtraEntry[],
): { kind: "Skill" | "Plugin" | "MCP server"; name: string; line: string }[] {
  const program = provider === "codex" ? "codex" : "claude";
  return [
    ...installed
      .filter((s) => s.agent === program && s.scope === "machine")
      .map((s) => ({ kind: "Skill" as const, name: s.name, line: s.description ?? "" })),
    ...extras
      .filter((e) => e.agent === program)
      .map((e) => ({
        kind: e.kind === "plugin" ? ("Plugin" as const) : ("MCP server" as const),
        name: e.name,
        line: e.description || e.source || "",
      })),
  ];
}

// ---- the preview -------------------------------------------------------------------------

const dollars = (cents: number) => (cents / 100).toFixed(2);

/** What the agent receives about the sub-agent, line by line. */
export function previewLines(sub: Subagent, agent: string): string[] {
  const name = sub.name.trim();
  const role = sub.role.trim();
  const description = sub.description.replace(/\s+/g, " ").trim();
  if (sub.played_by !== "agent") {
    const head = `${name || "…"}${role ? ` (${role})` : ""} — ${sub.description.trim() || "…"}`;
    if (sub.played_by === "teammate") {
      return [
        head,
        `Played by ${sub.teammate_name.trim() || "a teammate"}: ${agent} asks them through Pelko (ask_person) and waits; they answer from their Pelko Desktop or the cloud web app.`,
      ];
    }
    return [head, `Played by you: ${agent} asks you in its thread (ask_person) and waits for your answer.`];
  }
  const lines = ["---", `name: ${nameSlug(name) || "…"}`, `description: ${description || "…"}`];
  if (sub.model) lines.push(`model: ${sub.model}`);
  if (sub.access === "read") lines.push("tools: Read, Grep, Glob, LS");
  else if (sub.access === "ux") lines.push("tools: Read, Grep, Glob, LS and Pelko's UX tools");
  else lines.push(`tools: Read, Edit, Bash and MCP, the same as ${agent || "the calling agent"}`);
  lines.push("---");
  const instructions = sub.instructions.trim();
  lines.push(instructions || (role ? `You are ${name}: ${role}.` : `You are ${name || "…"}.`));
  if (sub.skills.length) lines.push("", `Use these skills when they fit: ${sub.skills.join(", ")}.`);
  if (sub.cap_cents > 0) {
    lines.push(
      "",
      `Keep each task under $${dollars(sub.cap_cents)} of model use: when it would cost more, stop and return what you have, saying what is left.`,
    );
  }
  return lines;
}

/** The limits the agent is told of, for the preview's title; empty without any. */
export function limitsTold(sub: Subagent, agent: string): string {
  const parts: string[] = [];
  if (sub.max_parallel > 0) parts.push(`call it at most ${sub.max_parallel} at once`);
  if (sub.cap_cents > 0) parts.push(`a call should stay under $${dollars(sub.cap_cents)}`);
  return parts.length ? `${agent} is told: ${parts.join("; ")}.` : "";
}

// ---- would the agent call it? ------------------------------------------------------------

const LEFT_OUT = new Set([
  "the",
  "and",
  "for",
  "when",
  "with",
  "before",
  "after",
  "that",
  "this",
  "its",
  "has",
  "not",
  "needs",
  "must",
  "piece",
  "a",
]);

/** Lower-case runs of letters and digits longer than two characters, less the common words. */
export function taskWords(text: string): string[] {
  return (text.toLowerCase().match(/[\p{L}\p{N}]+/gu) ?? []).filter((w) => [...w].length > 2 && !LEFT_OUT.has(w));
}

/** Equal, or both longer than four characters and sharing their first four. */
export function wordsMatch(a: string, b: string): boolean {
  if (a === b) return true;
  const ca = [...a];
  const cb = [...b];
  return ca.length > 4 && cb.length > 4 && ca.slice(0, 4).join("") === cb.slice(0, 4).join("");
}

type Candidate = Pick<Subagent, "name" | "role" | "description">;

/** How many distinct words of the candidate's name, role and description match a task word. */
export function guessScore(task: string, candidate: Candidate): number {
  const words = taskWords(task);
  const own = new Set(taskWords(`${candidate.name} ${candidate.role} ${candidate.description}`));
  let score = 0;
  for (const w of own) if (words.some((t) => wordsMatch(w, t))) score += 1;
  return score;
}

/** The first candidate with the highest score above 0, or null: the agent does it itself. */
export function guessCallee<T extends Candidate>(task: string, candidates: T[]): T | null {
  let best: T | null = null;
  let bestScore = 0;
  for (const c of candidates) {
    const score = guessScore(task, c);
    if (score > bestScore) {
      best = c;
      bestScore = score;
    }
  }
  return best;
}

/** The candidates of a guess: the agent's other sub-agents played by an agent, then this one. */
export function guessCandidates(all: Subagent[], editing: Subagent): Subagent[] {
  return [...all.filter((s) => s.played_by === "agent" && s.id !== editing.id), editing];
}
