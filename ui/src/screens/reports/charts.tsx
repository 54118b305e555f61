// The drawn blocks: activity by day and hour, initiatives over the weeks, the stage funnel and the
// pieces by stage.
import { useState } from "react";
import { funnelRows, money, num, PIECE_STAGES, pieceStage, pieceState, type Report, shortDate, WEEK_MS } from "../../lib/report";
import type { Ctx } from "./types";

export const cap = (s: string) => (s ? s[0].toUpperCase() + s.slice(1) : s);

const DAY_SHORT = ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"];

export function Heatmap({ report: r, weeks }: { report: Report; weeks: number }) {
  const [hover, setHover] = useState<[number, number] | null>(null);
  const largest = Math.max(0, ...r.heatmap.flat().map(num));
  const total = r.heatmap.flat().reduce((a, b) => a + num(b), 0);
  const n = hover ? num(r.heatmap[hover[0]]?.[hover[1]]) : 0;
  return (
    <div className="heatmap">
      <table aria-label="Turns by day and hour">
        <thead>
          <tr>
            <td />
            {Array.from({ length: 24 }, (_, h) => (
              <th key={h} scope="col">
                {h % 6 === 0 ? h : ""}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {DAY_SHORT.map((day, d) => (
            <tr key={day}>
              <th scope="row">{day}</th>
              {Array.from({ length: 24 }, (_, h) => {
                const c = num(r.heatmap[d]?.[h]);
                return (
                  <td
                    key={h}
                    className="cell"
                    onMouseEnter={() => setHover([d, h])}
                    onMouseLeave={() => setHover(null)}
                    style={c > 0 && largest > 0 ? { opacity: 0.18 + (0.82 * c) / largest } : undefined}
                    data-filled={c > 0 ? "1" : undefined}
                  />
                );
              })}
            </tr>
          ))}
        </tbody>
      </table>
      <p className="muted">{hover ? `${DAY_SHORT[hover[0]]} ${hover[1]}:00 — ${n} turn${n === 1 ? "" : "s"}` : `${total} turns in ${weeks} weeks`}</p>
    </div>
  );
}

export function Roadmap({ report: r }: { report: Report }) {
  if (r.initiatives.length === 0 || r.weeks.length === 0) return <p className="muted">No thread of this period works for a Pelko initiative.</p>;
  const from = r.weeks[0].start;
  const to = r.weeks[r.weeks.length - 1].start + WEEK_MS;
  const pct = (t: number) => Math.min(100, Math.max(0, ((t - from) / (to - from)) * 100));
  return (
    <div className="roadmap">
      <div className="roadmap-weeks muted">
        {r.weeks.map((w) => (
          <span key={w.start}>{shortDate(w.start)}</span>
        ))}
      </div>
      {r.initiatives.map((i) => (
        <div className="roadmap-row" key={i.tag + i.title}>
          <span>
            {i.tag} {i.title}
          </span>
          <div className="roadmap-track">
            <div
              className="roadmap-bar"
              title={`${i.turns} turns · ${money(i.cost_usd)}`}
              style={{ left: `${pct(i.start)}%`, width: `max(6px, ${pct(i.end + 86_400_000) - pct(i.start)}%)` }}
            />
          </div>
        </div>
      ))}
    </div>
  );
}

export function Funnel({ ctx }: { ctx: Ctx }) {
  if (!ctx.signedIn) return <p className="muted">Sign in to Pelko to read the initiatives.</p>;
  if (ctx.initiatives.length === 0) return <p className="muted">This project has no initiative yet.</p>;
  const rows = funnelRows(ctx.initiatives);
  const largest = Math.max(1, ...rows.map((r) => r.count));
  return (
    <ul className="funnel">
      {rows.map((row, i) => (
        <li key={row.stage}>
          <span>{cap(row.stage)}</span>
          <div className="funnel-bar" style={{ width: `${(row.count / largest) * 100}%`, opacity: 1 - 0.12 * i }} />
          <span>{row.count}</span>
        </li>
      ))}
    </ul>
  );
}

export function Pieces({ ctx }: { ctx: Ctx }) {
  if (!ctx.signedIn) return <p className="muted">Sign in to Pelko to read the plan of work.</p>;
  const all = Object.values(ctx.pieces).flat();
  if (all.length === 0) return <p className="muted">No piece of work planned yet.</p>;
  const columns = PIECE_STAGES.map((stage) => {
    const mine = all.filter((p) => pieceStage(p.kind) === stage);
    const count = (s: string) => mine.filter((p) => pieceState(p.state) === s).length;
    return { stage, total: mine.length, done: count("done"), review: count("review"), running: count("running"), todo: count("todo") };
  });
  const largest = Math.max(1, ...columns.map((c) => c.total));
  return (
    <div>
      <div className="legend">
        <span title="Done">Done</span> <span title="Waits for a person">Waits</span> <span title="Running">Runs</span> <span title="To do">To do</span>
      </div>
      <div className="pieces">
        {columns.map((c) => (
          <div
            key={c.stage}
            className="pieces-col"
            role="img"
            aria-label={
              c.total ? `${c.stage}: ${c.done} done, ${c.review} waits for a person, ${c.running} running, ${c.todo} to do` : `${c.stage}: no piece`
            }
          >
            <div className="pieces-stack" style={{ height: `${(c.total / largest) * 100}%` }}>
              {(["done", "review", "running", "todo"] as const).map((s) =>
                c[s] ? <div key={s} className={`piece-${s}`} style={{ flexGrow: c[s] }} /> : null,
              )}
            </div>
            <span className="muted">{c.stage}</span>
          </div>
        ))}
      </div>
    </div>
  );
}
