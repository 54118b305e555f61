// Every kind of block, drawn from fixed sample numbers, each with its slash word to copy.
import { type ReactNode, useMemo, useState } from "react";
import { insightText, money, num, type Report, WEEK_MS } from "../../lib/report";
import { ChartTable, Sparkline, WeekChart } from "./Chart";
import { Funnel, Heatmap, Roadmap } from "./charts";
import { Budget, Deltas } from "./numbers";
import { Panel } from "./Panel";
import { ThreadsTable } from "./tables";
import type { Ctx, ReportIo } from "./types";

// The catalogue's blocks read nothing of their own.
const NO_IO: ReportIo = {
  openUrl: async () => undefined,
  gitlab: async () => ({}),
  csv: async () => ({ columns: [], rows: [] }),
  clickhouse: async () => ({ columns: [], rows: [] }),
  chooseCsv: async () => null,
};

// Fixed sample values for the catalogue: eight weeks of a small team's agents.
function sampleReport(): Report {
  const monday = Date.UTC(2026, 10, 2);
  const weeks = Array.from({ length: 8 }, (_, k) => ({
    start: monday + k * WEEK_MS,
    claude_usd: 4 + k * 1.5,
    codex_usd: 2 + (k % 3),
    turns: 20 + k * 4,
    claude_turns: 14 + k * 3,
    codex_turns: 6 + k,
    median_ms: 50_000 + k * 2_000,
  }));
  return {
    weeks,
    turns_now: 48,
    turns_before: 44,
    cost_now: 18.5,
    cost_before: 21,
    median_ms: 64_000,
    median_before_ms: 60_000,
    heatmap: Array.from({ length: 7 }, (_, d) => Array.from({ length: 24 }, (_, h) => (d < 5 && h >= 9 && h < 19 ? (d * 3 + h) % 5 : 0))),
    threads: [
      { id: "sample-1", title: "Checkout in one step", project_id: "", status: "running", tag: "CHK", turns: 18, cost_usd: 7.4, last_at: 0 },
      { id: "sample-2", title: "Nightly import", project_id: "", status: "waiting", tag: "OPS", turns: 9, cost_usd: 3.1, last_at: 0 },
      { id: "sample-3", title: "Flaky login test", project_id: "", status: "idle", tag: "", turns: 6, cost_usd: 1.2, last_at: 0 },
    ],
    initiatives: [
      { tag: "CHK", title: "Faster checkout", start: monday + WEEK_MS, end: monday + 6 * WEEK_MS, turns: 30, cost_usd: 11 },
      { tag: "OPS", title: "Quiet nights", start: monday + 4 * WEEK_MS, end: monday + 7 * WEEK_MS, turns: 12, cost_usd: 4 },
    ],
  };
}

export function Catalogue({ onBack }: { onBack: () => void }) {
  const [copied, setCopied] = useState<string | null>(null);
  const report = useMemo(sampleReport, []);
  const ctx: Ctx = {
    report,
    weeks: 8,
    signedIn: true,
    projectKey: null,
    projectName: "Sample",
    waiting: 2,
    initiatives: [
      { id: "s1", tag: "CHK", title: "Faster checkout", stage: "build" },
      { id: "s2", tag: "OPS", title: "Quiet nights", stage: "spec" },
      { id: "s3", tag: "PAY", title: "Refunds", stage: "frame" },
    ],
    pieces: {},
    budget: 40,
    setBudget: () => undefined,
    now: report.weeks[7].start + 3 * 86_400_000,
    remove: () => undefined,
    chart: { kind: "line", measure: "cost" },
    setChart: () => undefined,
    askAgent: () => undefined,
    agentName: "Your agent",
    refreshes: 0,
    editing: false,
    setEditing: () => undefined,
    addBlock: () => undefined,
    io: NO_IO,
  };
  const copy = (w: string) => {
    navigator.clipboard?.writeText(w).then(
      () => setCopied(w),
      () => undefined,
    );
  };
  const sample = (word: string, title: string, body: ReactNode) => (
    <Panel
      key={word}
      id="sample"
      title={title}
      line={word}
      menu={[
        { label: `Copy ${word}`, run: () => copy(word) },
        { label: "Back to the report", run: onBack },
      ]}
    >
      {body}
    </Panel>
  );
  const sections: [string, ReactNode[]][] = [
    [
      "Numbers",
      [
        sample("/progress", "Weekly budget", <Budget ctx={ctx} />),
        sample("/deltas", "Biggest moves", <Deltas report={report} />),
      ],
    ],
    [
      "Charts",
      [
        sample("/chart", "Agent cost per week", <WeekChart weeks={report.weeks} measure="cost" kind="line" />),
        sample("/bar", "Turns per week", <WeekChart weeks={report.weeks} measure="turns" kind="bar" />),
        sample("/donut", "Cost by coding agent", <p>{`Claude Code ${money(report.weeks.reduce((a, w) => a + num(w.claude_usd), 0))} · Codex ${money(report.weeks.reduce((a, w) => a + num(w.codex_usd), 0))}`}</p>),
        sample("/funnel", "Initiatives, stage to stage", <Funnel ctx={ctx} />),
        sample("/heatmap", "Activity by day × hour", <Heatmap report={report} weeks={8} />),
        sample("/roadmap", "Initiatives over the weeks", <Roadmap report={report} />),
        sample(
          "/sparkline",
          "In a sentence",
          <p>
            Cost this week {money(report.cost_now)} <Sparkline values={report.weeks.map((w) => num(w.claude_usd) + num(w.codex_usd))} label="Weekly cost" />.
          </p>,
        ),
      ],
    ],
    [
      "Data & text",
      [
        sample("/table", "Threads that cost most", <ThreadsTable report={report} />),
        sample("/query", "Data", <ChartTable weeks={report.weeks.slice(-3)} measure="cost" />),
        sample(
          "/filters",
          "Page filters",
          <p>
            <span className="chip">Last 8 weeks</span> <span className="chip">All projects</span> <span className="chip">Agents: all</span>
          </p>,
        ),
        sample("/insight", "Agent's reading", <p>{insightText(report, 2)}</p>),
      ],
    ],
  ];
  return (
    <div className="reports">
      <h1>Pelko Artifacts · Blocks</h1>
      <p className="muted">Every block is a Pelko Docs block: typed in with /, bound to a source, versioned, commented.</p>
      <div>
        <button className="ghost" autoFocus onClick={onBack}>
          Back to the report
        </button>
      </div>
      {copied && (
        <p className="muted" role="status">
          Copied {copied}
        </p>
      )}
      {sections.map(([name, list]) => (
        <section key={name} aria-label={name}>
          <h2>{name}</h2>
          <div className="report-blocks catalogue-blocks">{list}</div>
        </section>
      ))}
    </div>
  );
}
