// Rules of the weekly delivery report: its formats, week-on-week changes, the chart's scale, the
// budget's pace, the block list and the markdown that is published and read by an agent.
import { secondsText } from "./format";
import { readKey, writeKey } from "./storage";

export interface ReportWeek {
  start: number;
  claude_usd: number | null;
  codex_usd: number | null;
  turns: number;
  claude_turns: number;
  codex_turns: number;
  median_ms: number | null;
}

export interface ReportThread {
  id: string;
  title: string;
  project_id: string;
  status: string;
  tag: string;
  turns: number;
  cost_usd: number | null;
  last_at: number;
}

export interface ReportInitiative {
  tag: string;
  title: string;
  start: number;
  end: number;
  turns: number;
  cost_usd: number | null;
}

export interface Report {
  weeks: ReportWeek[];
  turns_now: number;
  turns_before: number;
  cost_now: number | null;
  cost_before: number | null;
  median_ms: number | null;
  median_before_ms: number | null;
  heatmap: number[][];
  threads: ReportThread[];
  initiatives: ReportInitiative[];
}

export interface ReportFilter {
  weeks: number;
  agent: string;
  project: string;
  tz_offset_min: number;
}

export const WEEK_MS = 7 * 24 * 3600 * 1000;

export const num = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);

/** "$" with two decimals, or none from $100 up. */
export function money(usd: number | null | undefined): string {
  const v = num(usd);
  if (Math.abs(v) >= 100) return `$${Math.round(v)}`;
  return `$${v.toFixed(2)}`;
}

/** A duration in whole seconds (at least 1): "42s", "3m 5s", "3m", "2h 10m", "2h". */
export function duration(ms: number): string {
  return secondsText(Math.max(1, Math.round(ms / 1000)));
}

export interface DateStyle {
  locale?: string;
  timeZone?: string;
}

/** Day and short month in the person's locale. */
export function shortDate(ms: number, style: DateStyle = {}): string {
  return new Date(ms).toLocaleDateString(style.locale, { day: "numeric", month: "short", timeZone: style.timeZone });
}

/** "just now", "{m} min ago", "{h} h ago". */
export function ago(at: number, now: number): string {
  const ms = Math.max(0, now - at);
  if (ms < 60_000) return "just now";
  if (ms < 3_600_000) return `${Math.floor(ms / 60_000)} min ago`;
  return `${Math.floor(ms / 3_600_000)} h ago`;
}

/** The ISO week number of the local date of `ms`. */
export function isoWeek(ms: number): number {
  const d = new Date(ms);
  const day = new Date(Date.UTC(d.getFullYear(), d.getMonth(), d.getDate()));
  const weekday = day.getUTCDay() || 7;
  day.setUTCDate(day.getUTCDate() + 4 - weekday);
  const yearStart = Date.UTC(day.getUTCFullYear(), 0, 1);
  return Math.ceil(((day.getTime() - yearStart) / 86_400_000 + 1) / 7);
}

/** Week-on-week change in whole per cent; null when there was nothing before. */
export function change(now: number, before: number): number | null {
  if (before === 0) return null;
  return Math.round(((now - before) / before) * 100);
}

export type Tone = "good" | "bad" | "neutral";

/** A KPI tile's change text and whether it went the better way. */
export function tileChange(now: number, before: number, lowerIsBetter: boolean): { text: string; tone: Tone } {
  const c = change(now, before);
  if (c === null) return { text: now === 0 ? "—" : "new this week", tone: "neutral" };
  if (c === 0) return { text: "= last week", tone: "neutral" };
  const better = lowerIsBetter ? c < 0 : c > 0;
  return { text: `${c > 0 ? "▲" : "▼"} ${Math.abs(c)}%`, tone: better ? "good" : "bad" };
}

/** The same change as a Biggest moves row reads it. */
export function moveChange(now: number, before: number, lowerIsBetter: boolean): { text: string; tone: Tone } {
  const c = change(now, before);
  if (c === null) return { text: "new", tone: "neutral" };
  if (c === 0) return { text: "=", tone: "neutral" };
  const better = lowerIsBetter ? c < 0 : c > 0;
  return { text: `${c > 0 ? "▲" : "▼"} ${Math.abs(c)}%`, tone: better ? "good" : "bad" };
}

/**
 * The chart's scale: the top is the largest value (at least 0.01) rounded up to a multiple of the
 * step, a power of ten doubled when the value is more than five of it.
 */
export function chartScale(largest: number): { step: number; top: number } {
  const max = Math.max(num(largest), 0.01);
  const power = 10 ** Math.floor(Math.log10(max));
  const step = max / power > 5 ? power * 2 : power;
  // The small tolerance keeps 0.3 ÷ 0.1 from counting as a bit more than 3.
  const count = Math.max(1, Math.ceil(max / step - 1e-9));
  const top = Number((count * step).toPrecision(12));
  return { step: Number(step.toPrecision(12)), top };
}

/** The share of the week gone since its start, kept between 1/7 and 1. */
export function weekShare(weekStart: number, now: number): number {
  return Math.min(1, Math.max(1 / 7, (now - weekStart) / WEEK_MS));
}

/** The budget bar: what is used of the budget, whether it is over, and the "{p}% used · {pace}" line. */
export function budgetPace(cost: number, budget: number, share: number): { used: number; over: boolean; line: string } {
  const used = budget > 0 ? num(cost) / budget : 0;
  let pace: string;
  if (budget <= 0) pace = "no target set — type one below";
  else if (used >= 1) pace = "over budget";
  else if (used <= share) pace = "on pace";
  else pace = "ahead of pace";
  return { used, over: budget > 0 && used >= 1, line: `${Math.round(used * 100)}% used · ${pace}` };
}

/** A budget as typed: negative or invalid input gives 0. */
export function readBudgetInput(text: string): number {
  const v = Number(text);
  return Number.isFinite(v) && v > 0 ? v : 0;
}

// ---- the block catalogue and the page's stored settings

export interface BlockKind {
  id: string;
  name: string;
  what: string;
}

export const CATALOGUE: BlockKind[] = [
  { id: "kpis", name: "KPI tiles", what: "one number each, against last week" },
  { id: "budget", name: "Progress to goal", what: "this week's cost against a budget" },
  { id: "deltas", name: "Delta list", what: "the biggest moves" },
  { id: "chart", name: "Chart", what: "bar, line or table, by coding agent" },
  { id: "donut", name: "Donut", what: "share of a whole" },
  { id: "sparkline", name: "Sparkline in text", what: "inline, in a sentence" },
  { id: "heatmap", name: "Heatmap", what: "activity by day × hour" },
  { id: "roadmap", name: "Roadmap", what: "initiatives over weeks" },
  { id: "threads", name: "Table", what: "threads, sortable, state and progress cells" },
  { id: "funnel", name: "Funnel", what: "initiatives stage to stage" },
  { id: "insight", name: "Insight", what: "what the numbers say, in words" },
  { id: "pieces", name: "Pieces by stage", what: "the plan of work, by kind and state" },
  { id: "gitlab", name: "GitLab", what: "merge requests merged per week" },
  { id: "data", name: "Live query", what: "a CSV file or a ClickHouse query, as a table and bars" },
  { id: "initiatives", name: "Initiatives", what: "progress, cost, who it waits on" },
];

export const HALF_WIDTH = new Set(["budget", "deltas", "chart", "donut", "funnel", "sparkline", "insight", "pieces", "initiatives"]);

export const REPORT_KEYS = {
  scope: "pelko-desktop.artifact.scope",
  blocks: "pelko-desktop.artifact.weekly",
  budget: "pelko-desktop.artifact.budget",
  published: "pelko-desktop.artifact.published",
  data: "pelko-desktop.artifact.data",
} as const;

export function defaultBlocks(): string[] {
  const first = ["kpis", "chart", "pieces", "initiatives", "insight"];
  const rest = CATALOGUE.map((b) => b.id).filter((id) => !first.includes(id) && id !== "gitlab" && id !== "data");
  return [...first, ...rest];
}

/** The stored block list without ids outside the catalogue, or the default list. */
export function readBlocks(): string[] {
  const text = readKey(REPORT_KEYS.blocks);
  if (text === null) return defaultBlocks();
  try {
    const value = JSON.parse(text);
    if (!Array.isArray(value)) return defaultBlocks();
    const known = new Set(CATALOGUE.map((b) => b.id));
    return value.filter((id, i): id is string => typeof id === "string" && known.has(id) && value.indexOf(id) === i);
  } catch {
    return defaultBlocks();
  }
}

export function writeBlocks(ids: string[]) {
  writeKey(REPORT_KEYS.blocks, JSON.stringify(ids));
}

export type Scope = "machine" | "workspace";
export function readScope(): Scope {
  return readKey(REPORT_KEYS.scope) === "workspace" ? "workspace" : "machine";
}

export function readBudget(): number {
  return readBudgetInput(readKey(REPORT_KEYS.budget) ?? "");
}

export interface Published {
  id: string;
  workspace: string;
  version: number;
}

export function readPublished(): Published | null {
  try {
    const value = JSON.parse(readKey(REPORT_KEYS.published) ?? "null");
    if (!value || typeof value.id !== "string" || !value.id) return null;
    return { id: value.id, workspace: typeof value.workspace === "string" ? value.workspace : "", version: num(value.version) || 1 };
  } catch {
    return null;
  }
}

/** The add-block box's matches: catalogue blocks not on the page whose name and what hold the text. */
export function blockMatches(text: string, onPage: string[]): { blocks: BlockKind[]; catalogue: boolean } {
  if (!text.startsWith("/")) return { blocks: [], catalogue: false };
  const q = text.slice(1).trim().toLowerCase();
  const blocks = CATALOGUE.filter((b) => !onPage.includes(b.id) && `${b.name} ${b.what}`.toLowerCase().includes(q));
  return { blocks, catalogue: "every kind of block the catalogue".includes(q) };
}

// ---- the report's markdown and its sentences

export interface PlanInitiative {
  id: string;
  tag?: string;
  title?: string;
  stage?: string;
  status?: string;
}

export interface MarkdownInput {
  title: string;
  workspace: string | null;
  report: Report;
  waiting: number;
  initiatives: PlanInitiative[];
  dates?: DateStyle;
}

export function reportMarkdown({ title, workspace, report, waiting, initiatives, dates }: MarkdownInput): string {
  const lines = [
    `# ${title}`,
    "",
    workspace
      ? `What every runner of ${workspace} did and cost, by week, from the runs Pelko recorded. Built by Pelko Desktop.`
      : "What this machine's coding agents did and cost, by week. Built by Pelko Desktop from its own runs.",
    "",
    "| Last 7 days | Value | Week before |",
    "| --- | --- | --- |",
    `| Turns finished | ${num(report.turns_now)} | ${num(report.turns_before)} |`,
    `| Agent cost | ${money(report.cost_now)} | ${money(report.cost_before)} |`,
    `| Median turn | ${report.median_ms ? duration(report.median_ms) : "—"} | |`,
    `| Waiting for a person | ${waiting} | |`,
    "",
    "## Agent cost per week",
    "",
    "| Week of | Claude Code | Codex | Turns |",
    "| --- | --- | --- | --- |",
    ...report.weeks.map((w) => `| ${shortDate(w.start, dates)} | ${money(w.claude_usd)} | ${money(w.codex_usd)} | ${num(w.turns)} |`),
    "",
  ];
  if (initiatives.length > 0) {
    lines.push("## Initiatives", "", "| Tag | Initiative | Stage |", "| --- | --- | --- |");
    for (const i of initiatives) lines.push(`| ${i.tag ?? ""} | ${i.title ?? ""} | ${i.stage || i.status || ""} |`);
    lines.push("");
  }
  return lines.join("\n");
}

const DAYS = ["Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"];

/** The Insight block's sentences, joined by blanks. */
export function insightText(report: Report, waiting: number): string {
  const turns = num(report.turns_now);
  let first = `${turns} turn${turns === 1 ? "" : "s"} finished in the last 7 days`;
  const turnChange = change(turns, num(report.turns_before));
  if (turnChange !== null) first += turnChange >= 0 ? `, up ${turnChange}% on the week before` : `, down ${-turnChange}% on the week before`;
  first += `, for ${money(report.cost_now)}`;
  const costChange = change(num(report.cost_now), num(report.cost_before));
  if (costChange !== null) first += costChange >= 0 ? ` (+${costChange}%)` : ` (−${-costChange}%)`;
  const sentences = [`${first}.`];
  const top = report.threads[0];
  if (top) sentences.push(`The costliest thread is “${top.title || "Untitled"}” at ${money(top.cost_usd)}.`);
  let busiest = -1;
  let most = 0;
  report.heatmap.forEach((row, i) => {
    const sum = row.reduce((a, b) => a + num(b), 0);
    if (sum > most) {
      most = sum;
      busiest = i;
    }
  });
  if (busiest >= 0) sentences.push(`${DAYS[busiest]} is the busiest day.`);
  if (waiting === 0) sentences.push("Nothing waits for a person.");
  else sentences.push(waiting === 1 ? "1 thread waits for a person." : `${waiting} threads wait for a person.`);
  return sentences.join(" ");
}

// ---- the plan of work

export const FUNNEL_STAGES = ["backlog", "frame", "spec", "design", "build", "prove", "ship", "done"];

/** The funnel's rows: the first stage and every stage up to the furthest reached, at most six. */
export function funnelRows(initiatives: PlanInitiative[]): { stage: string; count: number }[] {
  const at = initiatives.map((i) => {
    const s = (i.stage || i.status || "").toLowerCase();
    if (s === "shipped" || (i.status ?? "").toLowerCase() === "done") return FUNNEL_STAGES.indexOf("done");
    const found = FUNNEL_STAGES.indexOf(s);
    return found < 0 ? 0 : found;
  });
  const furthest = Math.max(0, ...at);
  const rows: { stage: string; count: number }[] = [];
  for (let s = 0; s <= furthest && rows.length < 6; s++) rows.push({ stage: FUNNEL_STAGES[s], count: at.filter((a) => a >= s).length });
  return rows;
}

export const PIECE_STAGES = ["spec", "design", "build", "prove", "ship", "done"];

export function pieceStage(kind: string | undefined): string {
  const k = kind ?? "";
  if (["study", "architecture", "breakdown", "frame"].includes(k)) return "spec";
  if (k === "code") return "build";
  if (k === "test") return "prove";
  if (k === "release") return "ship";
  return PIECE_STAGES.includes(k) ? k : "build";
}

export type PieceState = "done" | "review" | "running" | "todo";
export function pieceState(state: string | undefined): PieceState {
  if (state === "queued" || state === "running") return "running";
  if (state === "done" || state === "review") return state;
  return "todo";
}
