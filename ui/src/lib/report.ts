// Arithmetic of the report blocks: the chart's scale and bands, the weekly budget's pace, and
// week labels. Pure functions, so the blocks only draw what these give.

export const DAY_MS = 86_400_000;
export const WEEK_MS = 7 * DAY_MS;

export interface ChartScale {
  top: number;
  step: number;
}

// The scale's top: the largest value (at least 0.01) rounded up to a multiple of the step
// 10^floor(log10 max), the step doubled when max over that power exceeds 5.
export function chartScale(largest: number): ChartScale {
  const max = Number.isFinite(largest) && largest > 0.01 ? largest : 0.01;
  const power = 10 ** Math.floor(Math.log10(max));
  const step = max / power > 5 ? 2 * power : power;
  // A hair below the next multiple, so that 0.3 / 0.1 = 2.9999… does not round past 0.3.
  const multiples = Math.ceil(max / step - 1e-9);
  return { top: Number((multiples * step).toPrecision(12)), step };
}

// The width of one agent's bar in a week's band: (band − 12) ÷ 2, between 4 and 18.
export function barWidth(band: number): number {
  return Math.min(18, Math.max(4, (band - 12) / 2));
}

// Which bands carry a week label: every one when a band is at least 34 pixels wide, else every
// other one ending with the last.
export function labelledBands(count: number, band: number): boolean[] {
  return Array.from({ length: count }, (_, i) => band >= 34 || (count - 1 - i) % 2 === 0);
}

// The ISO 8601 week number of a UTC time.
export function isoWeek(ms: number): number {
  const date = new Date(ms);
  const day = (date.getUTCDay() + 6) % 7; // Monday 0
  const thursday = Date.UTC(date.getUTCFullYear(), date.getUTCMonth(), date.getUTCDate() - day + 3);
  const year = new Date(thursday).getUTCFullYear();
  const firstThursday = Date.UTC(year, 0, 1) + ((11 - new Date(Date.UTC(year, 0, 1)).getUTCDay()) % 7) * DAY_MS;
  return 1 + Math.round((thursday - firstThursday) / WEEK_MS);
}

export function weekLabel(ms: number): string {
  return `W${isoWeek(ms)}`;
}

// The share of the week gone since its start, kept between 1/7 and 1.
export function weekShare(now: number, weekStart: number): number {
  return Math.min(1, Math.max(1 / 7, (now - weekStart) / WEEK_MS));
}

// A typed weekly target: a number of at least 0, anything else 0.
export function readBudget(text: string): number {
  const value = Number(text);
  return Number.isFinite(value) && value > 0 && text.trim() !== "" ? value : 0;
}

export interface BudgetPace {
  used: number; // cost ÷ budget, 0 without a budget
  over: boolean;
  line: string; // "{p}% used · {pace}"
}

export function budgetPace(cost: number, budget: number, share: number): BudgetPace {
  const used = budget > 0 ? cost / budget : 0;
  const percent = Math.round(used * 100);
  let pace: string;
  if (budget <= 0) pace = "no target set — type one below";
  else if (used >= 1) pace = "over budget";
  else if (used <= share) pace = "on pace";
  else pace = "ahead of pace";
  return { used, over: used >= 1, line: `${percent}% used · ${pace}` };
}

// The usage report as the report commands answer it.
export interface ReportWeek {
  start: number;
  claude_usd: number | null;
  codex_usd: number | null;
  turns: number;
  claude_turns: number;
  codex_turns: number;
  median_ms: number;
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
export interface UsageReport {
  weeks: ReportWeek[];
  turns_now: number;
  turns_before: number;
  cost_now: number | null;
  cost_before: number | null;
  median_ms: number;
  median_before_ms: number;
  heatmap: number[][];
  threads: ReportThread[];
  initiatives: ReportInitiative[];
}

// "$" with two decimals, none from $100 up; a cost the report could not sum reads "—".
export function reportMoney(usd: number | null): string {
  if (usd === null || !Number.isFinite(usd)) return "—";
  if (usd >= 100) return `$${Math.round(usd)}`;
  return `$${usd.toFixed(2)}`;
}

// n seconds (at least 1, rounded): "{n}s", "{m}m {s}s" or "{m}m", "{h}h {m}m" or "{h}h".
export function reportDuration(ms: number): string {
  const s = Math.max(1, Math.round(ms / 1000));
  if (s < 60) return `${s}s`;
  if (s < 3600) {
    const m = Math.floor(s / 60);
    return s % 60 ? `${m}m ${s % 60}s` : `${m}m`;
  }
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  return m ? `${h}h ${m}m` : `${h}h`;
}

// A week's date: day and short month; week starts are Mondays in UTC.
export function reportDate(ms: number, locale?: string): string {
  return new Date(ms).toLocaleDateString(locale, { day: "numeric", month: "short", timeZone: "UTC" });
}

// Week-on-week change in whole per cent, null when there was nothing before.
export function weekChange(now: number | null, before: number | null): number | null {
  if (now === null || before === null || before === 0) return null;
  return Math.round(((now - before) / before) * 100);
}

export type Tone = "good" | "bad" | "neutral";

// The change line of a KPI tile; `lowerIsBetter` for cost and the median turn.
export function tileChange(now: number | null, before: number | null, lowerIsBetter: boolean): { text: string; tone: Tone } {
  if (!before) return { text: now ? "new this week" : "—", tone: "neutral" };
  const change = weekChange(now, before);
  if (change === null || change === 0) return { text: "= last week", tone: "neutral" };
  const up = change > 0;
  return { text: `${up ? "▲" : "▼"} ${Math.abs(change)}%`, tone: up === lowerIsBetter ? "bad" : "good" };
}

export interface MarkdownInput {
  title: string;
  workspace: string | null; // the workspace report's workspace, null for this machine's
  report: UsageReport;
  waiting: number;
  initiatives: { tag: string; title: string; stage?: string | null; status?: string | null }[];
  locale?: string;
}

// What is published and what the agent reads.
export function reportMarkdown(input: MarkdownInput): string {
  const { report } = input;
  const lines = [
    `# ${input.title}`,
    "",
    input.workspace !== null
      ? `What every runner of ${input.workspace} did and cost, by week, from the runs Pelko recorded. Built by Pelko Desktop.`
      : "What this machine's coding agents did and cost, by week. Built by Pelko Desktop from its own runs.",
    "",
    "| Last 7 days | Value | Week before |",
    "| --- | --- | --- |",
    `| Turns finished | ${report.turns_now} | ${report.turns_before} |`,
    `| Agent cost | ${reportMoney(report.cost_now)} | ${reportMoney(report.cost_before)} |`,
    `| Median turn | ${report.median_ms ? reportDuration(report.median_ms) : "—"} | |`,
    `| Waiting for a person | ${input.waiting} | |`,
    "",
    "## Agent cost per week",
    "",
    "| Week of | Claude Code | Codex | Turns |",
    "| --- | --- | --- | --- |",
    ...report.weeks.map(
      (w) => `| ${reportDate(w.start, input.locale)} | ${reportMoney(w.claude_usd)} | ${reportMoney(w.codex_usd)} | ${w.turns} |`,
    ),
    "",
  ];
  if (input.initiatives.length) {
    lines.push("## Initiatives", "", "| Tag | Initiative | Stage |", "| --- | --- | --- |");
    for (const i of input.initiatives) lines.push(`| ${i.tag} | ${i.title} | ${i.stage || i.status || ""} |`);
    lines.push("");
  }
  return lines.join("\n");
}
