import { describe, expect, it } from "vitest";
import {
  DAY_MS,
  barWidth,
  budgetPace,
  chartScale,
  isoWeek,
  reportDuration,
  reportMarkdown,
  reportMoney,
  tileChange,
  type UsageReport,
  weekChange,
  labelledBands,
  readBudget,
  weekShare,
} from "../src/lib/report";

describe("chartScale", () => {
  const cases: [number, number, number][] = [
    // largest, top, step
    [7.3, 8, 2],
    [0.004, 0.01, 0.01],
    [0, 0.01, 0.01],
    [5, 5, 1],
    [5.01, 6, 2],
    [12, 20, 10],
    [100, 100, 100],
    [0.3, 0.3, 0.1],
    [0.7, 0.8, 0.2],
    [Number.NaN, 0.01, 0.01],
  ];
  for (const [largest, top, step] of cases) {
    it(`puts the top of ${largest} at ${top}`, () => {
      const scale = chartScale(largest);
      expect(scale.top).toBeCloseTo(top, 12);
      expect(scale.step).toBeCloseTo(step, 12);
      expect(scale.top).toBeGreaterThanOrEqual(Number.isFinite(largest) ? largest : 0);
    });
  }
});

describe("bands", () => {
  it("keeps a bar between 4 and 18 pixels", () => {
    expect([10, 20, 30, 48, 80].map(barWidth)).toEqual([4, 4, 9, 18, 18]);
  });
  it("labels every band when wide, else every other ending with the last", () => {
    expect(labelledBands(3, 34)).toEqual([true, true, true]);
    expect(labelledBands(4, 20)).toEqual([false, true, false, true]);
    expect(labelledBands(5, 20)).toEqual([true, false, true, false, true]);
  });
  it("numbers ISO weeks across year ends", () => {
    expect(isoWeek(Date.UTC(2026, 11, 14))).toBe(51);
    expect(isoWeek(Date.UTC(2026, 11, 28))).toBe(53);
    expect(isoWeek(Date.UTC(2027, 0, 4))).toBe(1);
    expect(isoWeek(Date.UTC(2021, 0, 3))).toBe(53);
    expect(isoWeek(Date.UTC(2024, 11, 30))).toBe(1);
  });
});

describe("budgetPace", () => {
  const monday = Date.UTC(2026, 11, 14);
  const cases: [string, number, number, number, string, boolean][] = [
    ["over the target", 60, 50, 3, "120% used · over budget", true],
    ["ahead two days in", 20, 50, 2, "40% used · ahead of pace", false],
    ["behind the week's share", 10, 50, 2, "20% used · on pace", false],
    ["exactly at the target", 50, 50, 7, "100% used · over budget", true],
    ["without a target", 20, 0, 2, "0% used · no target set — type one below", false],
  ];
  for (const [name, cost, budget, days, line, over] of cases) {
    it(name, () => {
      const pace = budgetPace(cost, budget, weekShare(monday + days * DAY_MS, monday));
      expect(pace.line).toBe(line);
      expect(pace.over).toBe(over);
    });
  }
  it("counts at least a seventh of the week gone and at most all of it", () => {
    expect(weekShare(Date.UTC(2026, 11, 14, 1), Date.UTC(2026, 11, 14))).toBeCloseTo(1 / 7);
    expect(weekShare(Date.UTC(2026, 11, 30), Date.UTC(2026, 11, 14))).toBe(1);
  });
  it("reads a typed target, negative or invalid as 0", () => {
    expect(["50", "12.5", "-5", "abc", "", " "].map(readBudget)).toEqual([50, 12.5, 0, 0, 0, 0]);
  });
});

describe("report texts", () => {
  it("formats money, durations and changes as the page does", () => {
    expect([0, 0.005, 12.345, 99.999, 100, 1234.5, null].map(reportMoney)).toEqual([
      "$0.00",
      "$0.01",
      "$12.35",
      "$100.00",
      "$100",
      "$1235",
      "—",
    ]);
    expect([0, 400, 59_400, 60_000, 61_000, 3_599_000, 3_600_000, 3_660_000].map(reportDuration)).toEqual([
      "1s",
      "1s",
      "59s",
      "1m",
      "1m 1s",
      "59m 59s",
      "1h",
      "1h 1m",
    ]);
    expect(tileChange(3, 0, false)).toEqual({ text: "new this week", tone: "neutral" });
    expect(tileChange(0, 0, false)).toEqual({ text: "—", tone: "neutral" });
    expect(tileChange(5, 5, false)).toEqual({ text: "= last week", tone: "neutral" });
    expect(tileChange(6, 4, false)).toEqual({ text: "▲ 50%", tone: "good" });
    expect(tileChange(6, 4, true)).toEqual({ text: "▲ 50%", tone: "bad" });
    expect(tileChange(1, 3, true)).toEqual({ text: "▼ 67%", tone: "good" });
    expect(weekChange(3, 0)).toBeNull();
  });

  it("writes the report's markdown", () => {
    const report: UsageReport = {
      weeks: [
        { start: Date.UTC(2026, 11, 7), claude_usd: 0.07, codex_usd: 0.605, turns: 3, claude_turns: 1, codex_turns: 2, median_ms: 2000 },
        { start: Date.UTC(2026, 11, 14), claude_usd: 12.34, codex_usd: null, turns: 1, claude_turns: 1, codex_turns: 0, median_ms: 60000 },
      ],
      turns_now: 2,
      turns_before: 2,
      cost_now: 12.845,
      cost_before: 0.17,
      median_ms: 31500,
      median_before_ms: 1500,
      heatmap: [],
      threads: [],
      initiatives: [],
    };
    expect(
      reportMarkdown({
        title: "Weekly delivery — acme",
        workspace: "acme",
        report,
        waiting: 1,
        initiatives: [{ tag: "ux-pass", title: "UX pass", stage: "build" }, { tag: "api", title: "API", status: "done" }],
        locale: "en-GB",
      }),
    ).toMatchSnapshot();
    expect(reportMarkdown({ title: "T", workspace: null, report: { ...report, median_ms: 0 }, waiting: 0, initiatives: [], locale: "en-GB" })).toContain(
      "What this machine's coding agents did and cost, by week. Built by Pelko Desktop from its own runs.\n\n| Last 7 days",
    );
  });
});
