// The display rules of the Plugins & skills screen: grouping installed skills and agent extras,
// the agent filter, search, marks, categories and the texts that sum up what a review read.
import type { Project } from "../types";
import { wordMatch } from "./format";

export interface InstalledSkill {
  dir: string;
  name: string;
  description: string;
  version: string;
  scope: string;
  project_id: string | null;
  agent: string;
  files: string[];
  source: string;
  from: string;
  scripts: string[];
  network: string[];
}

export interface AgentExtra {
  kind: string;
  name: string;
  description: string;
  version: string;
  agent: string;
  scope: string;
  project: string;
  source: string;
  enabled?: boolean | null;
}

export interface PluginListing {
  name: string;
  marketplace: string;
  description: string;
  category: string;
  author: string;
  version: string;
  source: string;
  installed: boolean;
}

export interface PluginPart {
  kind: string;
  name: string;
  what: string;
}

export interface PluginReview {
  dir: string;
  source: string;
  commit: string;
  version: string;
  description: string;
  files: number;
  scripts: string[];
  network: string[];
  parts: PluginPart[];
}

export interface SkillReview {
  dir: string;
  name: string;
  description: string;
  version: string;
  source: string;
  files: string[];
  scripts: string[];
  network: string[];
  skipped?: string[];
  unscanned?: string[];
}

export interface SkillUpdateCheck {
  review: SkillReview;
  added: string[];
  removed: string[];
  changed: string[];
}

export const AGENT_WORDS: Record<string, string> = { claude: "Claude Code", codex: "Codex" };
export const KIND_WORDS: Record<string, string> = { plugin: "Plugin", skill: "Skill", mcp: "MCP server" };
export const MAX_CARDS = 60;

export const agentWord = (agent: string) => AGENT_WORDS[agent] ?? agent;
export const kindWord = (kind: string) => KIND_WORDS[kind] ?? kind;
const s = (n: number) => (n === 1 ? "" : "s");

/** One agent by its word; several as "CC · Codex". */
export function agentsLabel(agents: string[]): string {
  if (agents.length === 1) return agentWord(agents[0]);
  return agents.map((a) => (a === "claude" ? "CC" : agentWord(a))).join(" · ");
}

export function skillPlace(skill: InstalledSkill, projects: Project[]): string {
  if (skill.scope === "machine") return "This machine";
  const project = projects.find((p) => p.id === skill.project_id);
  return `Project ${project?.name || project?.path || skill.project_id || ""}`;
}

export interface SkillGroup {
  key: string;
  name: string;
  description: string;
  version: string;
  place: string;
  agents: string[];
  skills: InstalledSkill[];
}

export function groupSkills(skills: InstalledSkill[], projects: Project[]): SkillGroup[] {
  const groups = new Map<string, SkillGroup>();
  for (const skill of skills) {
    const place = skillPlace(skill, projects);
    const key = `${place}/${skill.name}`;
    let group = groups.get(key);
    if (!group) {
      group = { key, name: skill.name, description: skill.description, version: skill.version, place, agents: [], skills: [] };
      groups.set(key, group);
    }
    if (!group.agents.includes(skill.agent)) group.agents.push(skill.agent);
    group.skills.push(skill);
  }
  return [...groups.values()];
}

export interface ExtraGroup {
  key: string;
  kind: string;
  name: string;
  description: string;
  version: string;
  source: string;
  scope: string;
  project: string;
  agents: string[];
  items: AgentExtra[];
}

export function groupExtras(extras: AgentExtra[]): ExtraGroup[] {
  const groups = new Map<string, ExtraGroup>();
  for (const extra of extras) {
    const project = extra.scope === "user" ? "" : extra.project;
    const key = `${extra.kind}/${project}/${extra.name}`;
    let group = groups.get(key);
    if (!group) {
      group = { key, kind: extra.kind, name: extra.name, description: "", version: "", source: extra.source, scope: extra.scope, project, agents: [], items: [] };
      groups.set(key, group);
    }
    group.description ||= extra.description;
    group.version ||= extra.version;
    if (extra.agent === "claude" && !group.agents.includes("claude")) group.source = extra.source;
    if (!group.agents.includes(extra.agent)) group.agents.push(extra.agent);
    group.items.push(extra);
  }
  return [...groups.values()];
}

/** The place of an extra: a local project by its path, else the folder's last segment. */
export function extraPlace(group: ExtraGroup, projects: Project[]): string {
  if (!group.project) return "This machine";
  const bare = group.project.replace(/\/+$/, "");
  const project = projects.find((p) => p.path.replace(/\/+$/, "") === bare);
  if (project) return `Project ${project.name}`;
  return bare.split("/").pop() || "This machine";
}

/** Every blank-separated word of the search occurs in the text, both in lower case. */
export function searchMatches(search: string, text: string): boolean {
  return wordMatch(text, search);
}

export type AgentFilter = "all" | "claude" | "codex";

export const agentChecked = (filter: AgentFilter, agent: "claude" | "codex") => filter === "all" || filter === agent;

/** Toggling one of the two agent boxes; at least one always stays checked. */
export function toggleAgent(filter: AgentFilter, agent: "claude" | "codex"): AgentFilter {
  const other = agent === "claude" ? "codex" : "claude";
  if (filter === "all") return other;
  if (filter === agent) return other;
  return "all";
}

export const matchesAgent = (filter: AgentFilter, agents: string[]) => filter === "all" || agents.includes(filter);

export function isSkillListing(listing: PluginListing): boolean {
  const category = listing.category.toLowerCase();
  if (category === "skill" || category === "skills") return true;
  const m = listing.marketplace;
  return m === "skills" || m.endsWith("/skills") || m.endsWith("-skills");
}

export function categoryLabel(category: string): string {
  if (!category) return "Other";
  return category.charAt(0).toUpperCase() + category.slice(1);
}

/** Categories, most frequent first; ties keep the order of first appearance. */
export function categories(listings: PluginListing[]): string[] {
  const counts = new Map<string, number>();
  for (const l of listings) counts.set(l.category, (counts.get(l.category) ?? 0) + 1);
  return [...counts.entries()].sort((a, b) => b[1] - a[1]).map(([c]) => c);
}

/** The cards shown and how many more matched. */
export function capCards<T>(items: T[]): { shown: T[]; more: number } {
  return { shown: items.slice(0, MAX_CARDS), more: Math.max(0, items.length - MAX_CARDS) };
}

export function networkLine(network: string[]): string {
  if (network.length === 0) return "No network";
  const first = network.slice(0, 2).join(", ");
  return `Network: ${first}${network.length > 2 ? "…" : " only"}`;
}

export function runsLine(scripts: string[]): string {
  if (scripts.length === 0) return "Runs no commands";
  return `Holds ${scripts.length} file${s(scripts.length)} that run${scripts.length === 1 ? "s" : ""}`;
}

export function reviewSummary(review: PluginReview): string {
  const runs = review.scripts.length ? `${review.scripts.length} that run` : "nothing that runs";
  const names = review.network.length ? `names ${review.network.join(", ")}` : "names no address on the network";
  return `${review.files} file${s(review.files)}, ${runs}, ${names}.`;
}

export function reviewReadLine(review: PluginReview): string {
  if (review.scripts.length === 0) {
    const calls = review.network.length ? `calls only ${review.network.join(", ")}` : "no network";
    return `Pelko Desktop read the source: ${review.files} file${s(review.files)}, no shell commands, ${calls}.`;
  }
  const first = review.scripts.slice(0, 3).join(", ") + (review.scripts.length > 3 ? "…" : "");
  return `Read here, before anything is installed: ${reviewSummary(review)} — files that run: ${first}.`;
}

/** What a skill's review read, as the skill detail says it. */
export function skillReadLine(skill: { files: string[]; scripts: string[]; network: string[] }): string {
  const runs = skill.scripts.length ? `holds files that run (${skill.scripts.join(", ")})` : "instructions only — no commands";
  const names = skill.network.length ? `names ${skill.network.join(", ")}` : "no network";
  return `Pelko Desktop read the ${skill.files.length} file${s(skill.files.length)}: ${runs}, ${names}.`;
}

/** The update box's warning about a newer version, or "" when it runs nothing and names nothing. */
export function newerWarning(review: SkillReview): string {
  const parts: string[] = [];
  if (review.scripts.length) parts.push(`holds files that run (${review.scripts.join(", ")})`);
  if (review.network.length) parts.push(`names ${review.network.join(", ")}`);
  return parts.length ? `The new version ${parts.join(" and ")}.` : "";
}

export const withoutScheme = (from: string) => from.replace(/^https?:\/\//, "");

export const isWebAddress = (text: string) => /^https?:\/\//.test(text);

export interface WorkspacePlugin {
  id: string;
  name: string;
  kind: string;
  description: string;
  marketplace: string;
  version: string;
  status: string;
  requestedBy: string;
  requestedAt?: number | null;
  decidedBy?: string | null;
}

export interface WorkspacePlugins {
  workspace: string;
  plugins: WorkspacePlugin[];
}

/** A workspace entry's kind: "plugin" or "mcp" when it says so, else "skill". */
export const workspaceKind = (entry: WorkspacePlugin) => (entry.kind === "plugin" || entry.kind === "mcp" ? entry.kind : "skill");

/** Whether a workspace entry is here: a skill by an installed skill's name, else an extra of its kind. */
export function isHere(entry: WorkspacePlugin, skills: InstalledSkill[], extras: AgentExtra[]): boolean {
  const kind = workspaceKind(entry);
  if (kind === "skill") return skills.some((s) => s.name === entry.name);
  return extras.some((e) => e.kind === kind && e.name === entry.name);
}

/** Approved workspace plug-ins with a marketplace that this machine lacks. */
export function missingHere(workspace: WorkspacePlugins | null, skills: InstalledSkill[], extras: AgentExtra[]): WorkspacePlugin[] {
  return (workspace?.plugins ?? []).filter(
    (p) => p.status === "approved" && workspaceKind(p) === "plugin" && p.marketplace && !isHere(p, skills, extras),
  );
}

/** The status line of a workspace entry. */
export function workspaceStatusLine(entry: WorkspacePlugin): string {
  if (entry.status === "approved") {
    return [entry.version ? `v${entry.version}` : "", entry.marketplace, entry.decidedBy ? `approved by ${entry.decidedBy}` : ""]
      .filter(Boolean)
      .join(" · ");
  }
  const asked = `Asked by ${entry.requestedBy}`;
  if (entry.status === "requested") return `${asked} · waiting for the owner`;
  return entry.decidedBy ? `${asked} · declined by ${entry.decidedBy}` : `${asked} · declined`;
}
