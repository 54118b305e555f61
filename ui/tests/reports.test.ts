import { describe, expect, test } from "vitest";
import {
  blockMatches,
  budgetPace,
  chartScale,
  duration,
  funnelRows,
  insightText,
  money,
  readBlocks,
  type Report,
  REPORT_KEYS,
  reportMarkdown,
  tileChange,
  weekShare,
  WEEK_MS,
} from "../src/lib/report";

describe("chart scale", () => {
  test.each([
    [7.3, 2, 8],
    [0.004, 0.01, 0.01],
    [0, 0.01, 0.01],
    [5, 1, 5],
    [5.01, 2, 6],
    [10, 10, 10],
    [0.3, 0.1, 0.3],
    [0.7, 0.2, 0.8],
    [123, 100, 200],
    [51, 20, 60],
  ])("largest %d gives step %d and top %d", (largest, step, top) => {
    expect(chartScale(largest)).toEqual({ step, top });
  });
});

describe("budget pace", () => {
  const day = WEEK_MS / 7;
  test.each([
    ["over budget", 60, 50, 3 * day, "120% used · over budget", true],
    ["ahead of pace", 20, 50, 2 * day, "40% used · ahead of pace", false],
    ["on pace", 10, 50, 2 * day, "20% used · on pace", false],
    ["exactly the budget", 50, 50, 6 * day, "100% used · over budget", true],
    ["no budget", 12, 0, 2 * day, "0% used · no target set — type one below", false],
  ])("%s", (_name, cost, budget, gone, line, over) => {
    const pace = budgetPace(cost as number, budget as number, weekShare(0, gone as number));
    expect(pace.line).toBe(line);
    expect(pace.over).toBe(over);
  });

  test("the share of the week stays between a seventh and the whole", () => {
    expect(weekShare(1000, 1000)).toBeCloseTo(1 / 7);
    expect(weekShare(0, 3 * WEEK_MS)).toBe(1);
  });
});

describe("formats and changes", () => {
  test.each([
    [0, "$0.00"],
    [7.456, "$7.46"],
    [99.99, "$99.99"],
    [100, "$100"],
    [1234.5, "$1235"],
    [null, "$0.00"],
  ])("money %s reads %s", (v, text) => expect(money(v)).toBe(text));

  test.each([
    [0, "1s"],
    [42_400, "42s"],
    [60_000, "1m"],
    [185_000, "3m 5s"],
    [3_600_000, "1h"],
    [7_800_000, "2h 10m"],
  ])("duration %d ms reads %s", (ms, text) => expect(duration(ms)).toBe(text));

  test.each([
    [3, 0, false, "new this week", "neutral"],
    [0, 0, false, "—", "neutral"],
    [5, 5, false, "= last week", "neutral"],
    [6, 4, false, "▲ 50%", "good"],
    [6, 4, true, "▲ 50%", "bad"],
    [2, 4, true, "▼ 50%", "good"],
  ])("tile change %d against %d (lower better %s)", (now, before, lower, text, tone) => {
    expect(tileChange(now, before, lower)).toEqual({ text, tone });
  });
});

describe("block list", () => {
  test("a stored list drops ids outside the catalogue and keeps an empty list", () => {
    localStorage.setItem(REPORT_KEYS.blocks, JSON.stringify(["chart", "nope", "kpis"]));
    expect(readBlocks()).toEqual(["chart", "kpis"]);
    localStorage.setItem(REPORT_KEYS.blocks, "[]");
    expect(readBlocks()).toEqual([]);
    localStorage.removeItem(REPORT_KEYS.blocks);
    expect(readBlocks()).toEqual([
      "kpis", "chart", "pieces", "initiatives", "insight", "budget", "deltas", "donut", "sparkline", "heatmap", "roadmap", "threads", "funnel",
    ]);
  });

  test("the add-block box matches names and what they do, without blocks already on the page", () => {
    expect(blockMatches("/ heat ", []).blocks.map((b) => b.id)).toEqual(["heatmap"]);
    expect(blockMatches("/chart", ["chart"]).blocks.map((b) => b.id)).toEqual([]);
    expect(blockMatches("/every", []).catalogue).toBe(true);
    expect(blockMatches("chart", []).blocks).toEqual([]);
  });
});

test("the funnel counts each stage and beyond, up to the furthest reached", () => {
  const rows = funnelRows([{ id: "a", stage: "Build" }, { id: "b", stage: "spec" }, { id: "c", status: "odd" }]);
  expect(rows).toEqual([
    { stage: "backlog", count: 3 },
    { stage: "frame", count: 2 },
    { stage: "spec", count: 2 },
    { stage: "design", count: 1 },
    { stage: "build", count: 1 },
  ]);
  expect(funnelRows([{ id: "a", stage: "shipped" }]).length).toBe(6);
});

const REPORT: Report = {
  weeks: [
    { start: Date.UTC(2026, 11, 7), claude_usd: 3.2, codex_usd: 0, turns: 4, claude_turns: 4, codex_turns: 0, median_ms: 40_000 },
    { start: Date.UTC(2026, 11, 14), claude_usd: 120.5, codex_usd: 1.05, turns: 9, claude_turns: 7, codex_turns: 2, median_ms: null },
  ],
  turns_now: 9,
  turns_before: 0,
  cost_now: 121.55,
  cost_before: 3.2,
  median_ms: 185_000,
  median_before_ms: 40_000,
  heatmap: Array.from({ length: 7 }, (_, d) => Array.from({ length: 24 }, (_, h) => (d === 2 && h === 10 ? 5 : 0))),
  threads: [{ id: "t1", title: "", project_id: "p1", status: "waiting", tag: "", turns: 3, cost_usd: 80, last_at: 0 }],
  initiatives: [],
};

test("the report's markdown", () => {
  const text = reportMarkdown({
    title: "Weekly delivery — acme",
    workspace: "acme",
    report: REPORT,
    waiting: 2,
    initiatives: [{ id: "i1", tag: "PAY", title: "Payments", status: "open" }],
    dates: { locale: "en-GB", timeZone: "UTC" },
  });
  expect(text).toMatchInlineSnapshot(`
    "# Weekly delivery — acme

    What every runner of acme did and cost, by week, from the runs Pelko recorded. Built by Pelko Desktop.

    | Last 7 days | Value | Week before |
    | --- | --- | --- |
    | Turns finished | 9 | 0 |
    | Agent cost | $122 | $3.20 |
    | Median turn | 3m 5s | |
    | Waiting for a person | 2 | |

    ## Agent cost per week

    | Week of | Claude Code | Codex | Turns |
    | --- | --- | --- | --- |
    | 7 Dec | $3.20 | $0.00 | 4 |
    | 14 Dec | $121 | $1.05 | 9 |

    ## Initiatives

    | Tag | Initiative | Stage |
    | --- | --- | --- |
    | PAY | Payments | open |
    "
  `);
});

test("the insight reads the numbers in words", () => {
  expect(insightText(REPORT, 1)).toBe(
    "9 turns finished in the last 7 days, for $122 (+3698%). The costliest thread is “Untitled” at $80.00. Wednesday is the busiest day. 1 thread waits for a person.",
  );
  const quiet = { ...REPORT, turns_now: 1, turns_before: 2, cost_now: 1, cost_before: 2, threads: [], heatmap: [] };
  expect(insightText(quiet, 0)).toBe("1 turn finished in the last 7 days, down 50% on the week before, for $1.00 (−50%). Nothing waits for a person.");
});
