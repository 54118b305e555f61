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
