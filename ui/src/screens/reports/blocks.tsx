// The blocks a report can hold, one row each: its title, the line under it, its menu and its body.
import type { ReactNode } from "react";
import { insightText, money, num, type Report } from "../../lib/report";
import { ChartTable, Sparkline, WeekChart } from "./Chart";
import { Funnel, Heatmap, Pieces, Roadmap } from "./charts";
import { GitLab } from "./GitLab";
import { LiveQuery } from "./LiveQuery";
import { Budget, Deltas, DonutRing, donutParts, Kpis } from "./numbers";
import { Panel, SlashMenu } from "./Panel";
import { InitiativesTable, ThreadsTable } from "./tables";
import type { Ctx, MenuItem } from "./types";

/** What a block's menu and body are made from: the page's values and the block's own remove item. */
interface Made {
  ctx: Ctx;
  remove: MenuItem;
  onCatalogue: () => void;
}

interface Block {
  id: string;
  title: (ctx: Ctx) => string;
  line?: (ctx: Ctx) => ReactNode;
  /** The menu; without one, the block's menu only removes it. */
  menu?: (m: Made) => MenuItem[];
  body: (m: Made) => ReactNode;
  foot?: string;
  /** A block drawing its own frame, since its line comes from its own settings. */
  framed?: (m: Made) => ReactNode;
}

const chartTitle = (ctx: Ctx) => (ctx.chart.measure === "cost" ? "Agent cost per week" : "Turns per week");
const weekly = (r: Report, f: (w: Report["weeks"][number]) => number) => r.weeks.map(f);

const BLOCKS: Block[] = [
  { id: "kpis", title: () => "KPI tiles", body: ({ ctx }) => <Kpis ctx={ctx} /> },
  {
    id: "budget",
    title: () => "Weekly budget",
    line: () => "Agent cost this week against your weekly target · set here, on this machine — not a Pelko cap",
    body: ({ ctx }) => <Budget ctx={ctx} />,
  },
  { id: "deltas", title: () => "Biggest moves", line: () => "Last 7 days against the 7 before", body: ({ ctx }) => <Deltas report={ctx.report} /> },
  {
    id: "chart",
    title: chartTitle,
    line: (ctx) => `${ctx.chart.measure === "cost" ? "USD" : "turns"} · by coding agent`,
    menu: ({ ctx, remove, onCatalogue }) => {
      const { kind, measure } = ctx.chart;
      return [
        ...(ctx.editing ? [] : [{ label: "Edit block", run: () => ctx.setEditing(true) }]),
        { label: kind === "table" ? "Show the chart" : "Show as a table", run: () => ctx.setChart({ kind: kind === "table" ? "bar" : "table", measure }) },
        { label: "Every kind of block", run: onCatalogue },
        remove,
      ];
    },
    body: ({ ctx }) => {
      const { kind, measure } = ctx.chart;
      const r = ctx.report;
      return (
        <>
          <div className="legend">
            <span className="s0">Claude Code</span> <span className="s1">Codex</span>
          </div>
          {ctx.editing && (
            <SlashMenu
              items={[
                { label: "Line chart", what: "time series", run: () => ctx.setChart({ kind: "line", measure }) },
                { label: "Bar chart", what: "compare", run: () => ctx.setChart({ kind: "bar", measure }) },
                { label: "Donut", what: "share", run: () => ctx.addBlock("donut") },
                { label: "Table", what: "rows & columns", run: () => ctx.setChart({ kind: "table", measure }) },
                { label: "KPI tile", what: "one number", run: () => ctx.addBlock("kpis") },
              ]}
            />
          )}
          {kind === "table" ? <ChartTable weeks={r.weeks} measure={measure} /> : <WeekChart weeks={r.weeks} measure={measure} kind={kind} />}
        </>
      );
    },
  },
  {
    id: "donut",
    title: () => "Cost by coding agent",
    line: (ctx) => `Share of ${money(donutParts(ctx.report).total)} · last ${ctx.report.weeks.length} weeks`,
    body: ({ ctx }) => <DonutRing report={ctx.report} />,
  },
  {
    id: "sparkline",
    title: () => "In a sentence",
    line: () => "Sparklines inline, any paragraph",
    body: ({ ctx: { report: r } }) => (
      <p>
        Cost this week {money(r.cost_now)} <Sparkline values={weekly(r, (w) => num(w.claude_usd) + num(w.codex_usd))} label="Weekly cost" /> across{" "}
        {r.weeks.length} weeks, for {num(r.turns_now)} turns <Sparkline values={weekly(r, (w) => num(w.turns))} label="Weekly turns" />.
      </p>
    ),
  },
  {
    id: "heatmap",
    title: () => "Activity by day × hour",
    line: () => "Turns finished, in your time",
    body: ({ ctx }) => <Heatmap report={ctx.report} weeks={ctx.report.weeks.length} />,
  },
  {
    id: "roadmap",
    title: () => "Initiatives over the weeks",
    line: () => "From the first turn to the last, on this machine",
    body: ({ ctx }) => <Roadmap report={ctx.report} />,
  },
  {
    id: "threads",
    title: () => "Threads that cost most",
    line: () => "Sortable · state and share of the period's cost",
    body: ({ ctx }) => <ThreadsTable report={ctx.report} />,
  },
  {
    id: "funnel",
    title: () => "Initiatives, stage to stage",
    line: () => "How far each has gone · read from Pelko",
    body: ({ ctx }) => <Funnel ctx={ctx} />,
  },
  {
    id: "insight",
    title: () => "Agent's reading",
    menu: ({ ctx, remove }) => [{ label: `Ask ${ctx.agentName} for more`, run: ctx.askAgent }, remove],
    body: ({ ctx }) => <p>{insightText(ctx.report, ctx.waiting)}</p>,
    foot: "Recomputed with the data · not an opinion",
  },
  { id: "pieces", title: () => "Pieces by stage", line: () => "Plan of work · by state", body: ({ ctx }) => <Pieces ctx={ctx} /> },
  {
    id: "initiatives",
    title: () => "Initiatives",
    line: (ctx) => `${ctx.projectName ?? "Pelko"} · sorted by what waits for a person · read from Pelko`,
    body: ({ ctx }) => <InitiativesTable ctx={ctx} />,
  },
  {
    id: "gitlab",
    title: () => "Merge requests merged",
    line: (ctx) => `GitLab · ${ctx.projectName ?? "the Pelko project"}'s repositories · per week`,
    body: ({ ctx }) => <GitLab ctx={ctx} />,
  },
  { id: "data", title: () => "Data", body: () => null, framed: ({ ctx, remove }) => <LiveQuery ctx={ctx} menu={[remove]} /> },
];

const BY_ID = new Map(BLOCKS.map((b) => [b.id, b]));

export function BlockView({ id, ctx, onCatalogue }: { id: string; ctx: Ctx; onCatalogue: () => void }) {
  const block = BY_ID.get(id);
  if (!block) return null;
  const made: Made = { ctx, remove: { label: "Remove this block", run: () => ctx.remove(id) }, onCatalogue };
  if (block.framed) return block.framed(made);
  return (
    <Panel
      id={id}
      title={block.title(ctx)}
      line={block.line?.(ctx)}
      menu={block.menu ? block.menu(made) : [made.remove]}
      foot={block.foot}
      full={id === "chart" ? ctx.editing : undefined}
    >
      {block.body(made)}
    </Panel>
  );
}
