// The number blocks: KPI tiles, the weekly budget, the biggest moves and the cost donut.
import { useState } from "react";
import { budgetPace, duration, money, moveChange, num, readBudgetInput, type Report, tileChange, WEEK_MS, weekShare } from "../../lib/report";
import { Sparkline } from "./Chart";
import type { Ctx } from "./types";

export function Kpis({ ctx }: { ctx: Ctx }) {
  const r = ctx.report;
  const cost = num(r.cost_now);
  const waitingSeries = r.weeks.map((w) => r.threads.filter((t) => t.status === "waiting" && t.last_at < w.start + WEEK_MS).length);
  const before = waitingSeries.length >= 2 ? waitingSeries[waitingSeries.length - 2] : ctx.waiting;
  const waitDiff = ctx.waiting - before;
  const tiles = [
    {
      label: "Turns finished",
      description: "Turns finished in the last 7 days",
      value: String(num(r.turns_now)),
      change: tileChange(num(r.turns_now), num(r.turns_before), false),
      series: r.weeks.map((w) => num(w.turns)),
      extra: null as string | null,
    },
    {
      label: "Agent cost",
      description:
        "Agent cost in the last 7 days" +
        (ctx.budget > 0 ? ` · your weekly target ${money(ctx.budget)} (set on this machine, not a Pelko cap): ${cost <= ctx.budget ? "under" : "over"}` : ""),
      value: money(cost),
      change: tileChange(cost, num(r.cost_before), true),
      series: r.weeks.map((w) => num(w.claude_usd) + num(w.codex_usd)),
      extra: ctx.budget > 0 ? `your weekly target ${money(ctx.budget)} · ${cost <= ctx.budget ? "under" : "over"}` : null,
    },
    {
      label: "Median turn",
      description: "Median turn in the last 7 days",
      value: r.median_ms ? duration(r.median_ms) : "—",
      change: num(r.median_before_ms) ? tileChange(num(r.median_ms), num(r.median_before_ms), true) : null,
      series: r.weeks.map((w) => num(w.median_ms)),
      extra: null,
    },
    {
      label: "Waiting for you",
      description: "Threads waiting for a person",
      value: String(ctx.waiting),
      change: waitDiff === 0 ? null : { text: `${waitDiff > 0 ? "▲" : "▼"} ${Math.abs(waitDiff)}`, tone: waitDiff > 0 ? "bad" : "good" },
      series: waitingSeries,
      extra: null,
    },
  ];
  return (
    <div className="kpis">
      {tiles.map((t) => (
        <div key={t.label} className="kpi" title={t.description}>
          <div className="muted">{t.label}</div>
          <div className="kpi-value">{t.value}</div>
          {t.change && <div className={`tone-${t.change.tone}`}>{t.change.text}</div>}
          {t.extra && <div className="muted">{t.extra}</div>}
          <Sparkline values={t.series} label={`${t.label} per week`} />
        </div>
      ))}
    </div>
  );
}

export function Budget({ ctx }: { ctx: Ctx }) {
  const last = ctx.report.weeks[ctx.report.weeks.length - 1];
  const cost = last ? num(last.claude_usd) + num(last.codex_usd) : 0;
  const share = last ? weekShare(last.start, ctx.now) : 1 / 7;
  const pace = budgetPace(cost, ctx.budget, share);
  const [text, setText] = useState(ctx.budget ? String(ctx.budget) : "");
  return (
    <div className="budget">
      <div className="kpi-value">
        {money(cost)} <span className="muted">{ctx.budget > 0 ? `of ${money(ctx.budget)}` : "this week"}</span>
      </div>
      <div className={`budget-bar${pace.over ? " over" : ""}`}>
        <div className="budget-used" style={{ width: `${Math.min(100, pace.used * 100)}%` }} />
        <div className="budget-marker" title="Where the week is" style={{ left: `${share * 100}%` }} />
      </div>
      <p>{pace.line}</p>
      <label>
        Your target per week{" "}
        <input
          type="number"
          min={0}
          step={5}
          aria-label="Budget per week in USD"
          value={text}
          onChange={(e) => {
            setText(e.target.value);
            ctx.setBudget(readBudgetInput(e.target.value));
          }}
        />
      </label>
    </div>
  );
}

export function Deltas({ report: r }: { report: Report }) {
  const rows = [
    { label: "Turns finished", now: num(r.turns_now), before: num(r.turns_before), lower: false, show: (v: number) => String(v) },
    { label: "Agent cost", now: num(r.cost_now), before: num(r.cost_before), lower: true, show: money },
    { label: "Median turn", now: num(r.median_ms), before: num(r.median_before_ms), lower: true, show: (v: number) => (v ? duration(v) : "—") },
  ]
    .map((row) => ({ ...row, size: Math.abs(row.before === 0 ? 0 : (row.now - row.before) / row.before) }))
    .sort((a, b) => b.size - a.size);
  return (
    <ul className="deltas">
      {rows.map((row) => {
        const c = moveChange(row.now, row.before, row.lower);
        return (
          <li key={row.label}>
            <span>{row.label}</span>
            <span className="muted">
              {row.show(row.before)} → {row.show(row.now)}
            </span>
            <span className={`tone-${c.tone}`}>{c.text}</span>
          </li>
        );
      })}
    </ul>
  );
}

export function donutParts(r: Report) {
  const claude = r.weeks.reduce((a, w) => a + num(w.claude_usd), 0);
  const codex = r.weeks.reduce((a, w) => a + num(w.codex_usd), 0);
  return {
    total: claude + codex,
    parts: [
      { name: "Claude Code", cost: claude },
      { name: "Codex", cost: codex },
    ],
  };
}

export function DonutRing({ report }: { report: Report }) {
  const { total, parts } = donutParts(report);
  const circ = 2 * Math.PI * 42;
  let offset = 0;
  return (
    <div className="donut">
      <svg width={120} height={120} viewBox="0 0 120 120" role="img" aria-label={`Cost by coding agent, ${money(total)} in all`}>
        <g transform="rotate(-90 60 60)">
          {parts.map((p, k) => {
            const share = total > 0 ? p.cost / total : 0;
            const len = Math.max(0, share * circ - 1.5);
            const el = (
              <circle key={k} className={`ring s${k}`} cx={60} cy={60} r={42} fill="none" strokeWidth={14} strokeDasharray={`${len} ${circ}`} strokeDashoffset={-offset} />
            );
            offset += share * circ;
            return el;
          })}
        </g>
        <text x={60} y={64} textAnchor="middle" className="donut-total">
          {money(total)}
        </text>
      </svg>
      <ul className="legend-list">
        {parts.map((p, k) => (
          <li key={p.name} className={`s${k}`}>
            {p.name} {total > 0 ? Math.round((p.cost / total) * 100) : 0}% {money(p.cost)}
          </li>
        ))}
      </ul>
    </div>
  );
}
