// Display rules shared by the screens: durations, money, token counts, ages, names.
import type { Persona } from "../types";

/** "{n} file(s)": the word takes its "s" unless the number is 1. */
export function plural(n: number, word: string): string {
  return `${n} ${n === 1 ? word : `${word}s`}`;
}

/** Whole seconds as "42s", "3m 5s", "3m", "2h 10m", "2h". */
export function secondsText(s: number): string {
  if (s < 60) return `${s}s`;
  if (s < 3600) {
    const m = Math.floor(s / 60);
    const rest = s % 60;
    return rest ? `${m}m ${rest}s` : `${m}m`;
  }
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  return m ? `${h}h ${m}m` : `${h}h`;
}

/** A duration, its seconds cut down to whole ones (at least 1). */
export function formatDuration(ms: number): string {
  return secondsText(Math.max(1, Math.floor((Number.isFinite(ms) ? ms : 0) / 1000)));
}

/** Cost of a turn or a thread. */
export function formatCost(usd: number | null | undefined): string {
  if (typeof usd !== "number" || !Number.isFinite(usd) || usd <= 0) return "";
  if (usd < 0.01) return "<$0.01";
  return `$${usd.toFixed(2)}`;
}

/** Money of workspaces. */
export function formatMoney(usd: number): string {
  const whole = Math.round(usd);
  if (usd >= 100) return `$${whole}`;
  if (Math.abs(usd - whole) < 0.005) return `$${whole}`;
  return `$${usd.toFixed(2)}`;
}

export function formatTokens(n: number): string {
  if (n < 1000) return String(n);
  if (n < 1_000_000) return n < 10_000 ? `${(n / 1000).toFixed(1)}k` : `${Math.round(n / 1000)}k`;
  return `${(n / 1_000_000).toFixed(1)}M`;
}

export function formatAge(at: number, now: number): string {
  const s = (now - at) / 1000;
  if (s < 60) return "just now";
  if (s < 3600) return `${Math.floor(s / 60)} min ago`;
  if (s < 86400) return `${Math.floor(s / 3600)} h ago`;
  if (s < 7 * 86400) return `${Math.floor(s / 86400)} d ago`;
  return new Date(at).toLocaleDateString(undefined, { day: "numeric", month: "short" });
}

export function formatShortAge(at: number, now: number): string {
  const s = (now - at) / 1000;
  if (s < 60) return "now";
  if (s < 3600) return `${Math.floor(s / 60)}m`;
  if (s < 86400) return `${Math.floor(s / 3600)}h`;
  return `${Math.floor(s / 86400)}d`;
}

/** Every whitespace-separated word of the query occurs in the text, case aside. */
export function wordMatch(text: string, query: string): boolean {
  const hay = text.toLowerCase();
  return query
    .toLowerCase()
    .split(/\s+/)
    .filter(Boolean)
    .every((word) => hay.includes(word));
}

function nameWords(text: string): string[] {
  const words = text.trim().split(/\s+/).filter(Boolean);
  if (words.length > 1 && /[._]/.test(words[0])) {
    return text.replace(/[._-]+/g, " ").trim().split(/\s+/).filter(Boolean);
  }
  return words;
}

export interface PersonSource {
  account?: { display_name?: string; email?: string } | null;
  gitlab?: { name?: string; username?: string } | null;
  gitUser?: string | null;
}

/** The person's name: the first non-empty of display name, GitLab name, git user, username, e-mail. */
export function personName(source: PersonSource): string {
  const candidates = [
    source.account?.display_name,
    source.gitlab?.name,
    source.gitUser,
    source.gitlab?.username,
    source.account?.email,
  ];
  for (const c of candidates) if (typeof c === "string" && c.trim()) return c.trim();
  return "";
}

export function personFirst(name: string): string {
  return nameWords(name)[0] ?? "";
}

export function personInitials(name: string): string {
  const words = nameWords(name);
  if (words.length === 0) return "";
  if (words.length === 1) return words[0].slice(0, 2).toUpperCase();
  return (words[0][0] + words[1][0]).toUpperCase();
}

/** An agent's display name: the persona's name, else "{first}'s agent", else "Your agent". */
export function agentName(persona: Persona | null | undefined, first: string): string {
  const name = persona?.name?.trim();
  if (name) return name;
  return first ? `${first}'s agent` : "Your agent";
}

export function agentInitials(name: string, personInitialsText: string): string {
  const words = name.trim().split(/\s+/).filter(Boolean);
  if (words.length >= 2) return (words[0][0] + words[1][0]).toUpperCase();
  if (words.length === 1) return words[0][0].toUpperCase() + words[0].slice(1, 2);
  return personInitialsText || "AI";
}

const FAMILIES: Record<string, string> = { opus: "Opus", sonnet: "Sonnet", haiku: "Haiku", fable: "Fable", mythos: "Mythos" };

/** A model id that the models cache does not know, made readable. */
export function modelNameRule(id: string): string {
  const bare = id.replace(/^claude-/, "");
  if (["opus", "sonnet", "haiku", "fable"].includes(bare)) return FAMILIES[bare];
  const m = /^(opus|sonnet|haiku|fable|mythos)[- ](\d+)(?:[-.](\d+))?$/.exec(bare);
  if (m) return `${FAMILIES[m[1]]} ${m[3] !== undefined ? `${m[2]}.${m[3]}` : m[2]}`;
  return id;
}

export function providerLabel(provider: string): string {
  return provider === "codex" ? "Codex" : "Claude Code";
}
