// The report's weekly chart of the two coding agents: bars, lines or a table.
import { useEffect, useRef, useState } from "react";
import { chartScale, isoWeek, money, num, type ReportWeek, shortDate } from "../../lib/report";

export type ChartKind = "line" | "bar" | "table";
export type Measure = "cost" | "turns";

const H = 200;

function values(w: ReportWeek, measure: Measure): [number, number] {
  return measure === "cost" ? [num(w.claude_usd), num(w.codex_usd)] : [num(w.claude_turns), num(w.codex_turns)];
}

const show = (v: number, measure: Measure) => (measure === "cost" ? money(v) : String(v));

export function ChartTable({ weeks, measure }: { weeks: ReportWeek[]; measure: Measure }) {
  return (
    <table className="report-table">
      <thead>
        <tr>
          <th scope="col">Week of</th>
          <th scope="col">Claude Code</th>
          <th scope="col">Codex</th>
          {measure === "cost" && <th scope="col">Turns</th>}
        </tr>
      </thead>
      <tbody>
        {weeks.map((w) => {
          const [a, b] = values(w, measure);
          return (
            <tr key={w.start}>
              <td>{shortDate(w.start)}</td>
              <td>{show(a, measure)}</td>
              <td>{show(b, measure)}</td>
              {measure === "cost" && <td>{num(w.turns)}</td>}
            </tr>
          );
        })}
      </tbody>
    </table>
  );
}

/** The width of an element's box, 640 until it is measured. */
function useBoxWidth() {
  const ref = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(640);
  useEffect(() => {
    const el = ref.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => el.clientWidth > 0 && setWidth(el.clientWidth));
    observer.observe(el);
    return () => observer.disconnect();
  }, []);
  return { ref, width };
}

export function WeekChart({ weeks, measure, kind }: { weeks: ReportWeek[]; measure: Measure; kind: "line" | "bar" }) {
  const [hover, setHover] = useState<number | null>(null);
  const { ref, width } = useBoxWidth();
  const left = kind === "bar" ? 44 : 8;
  const right = 8;
  const top = 12;
  const bottom = 26;
  const plotW = Math.max(1, width - left - right);
  const plotH = H - top - bottom;
  const largest = Math.max(0, ...weeks.flatMap((w) => values(w, measure)));
  const scale = chartScale(largest);
  const band = weeks.length ? plotW / weeks.length : plotW;
  const y = (v: number) => top + plotH - (v / scale.top) * plotH;
  const barW = Math.min(18, Math.max(4, (band - 12) / 2));
  const everyLabel = band >= 34;
  const last = weeks.length - 1;
  const line = (agent: 0 | 1) => weeks.map((w, i) => `${left + band * i + band / 2},${y(values(w, measure)[agent])}`).join(" ");
  const shown = hover ?? null;
  const unit = measure === "cost" ? "USD" : "turns";
  return (
    <div className="week-chart" ref={ref}>
      <svg width={width} height={H} role="img" aria-label={`${measure === "cost" ? "Agent cost" : "Turns"} per week, ${unit}, by coding agent`} onMouseLeave={() => setHover(null)}>
        {kind === "bar" &&
          [0, scale.top / 2, scale.top].map((v) => (
            <g key={v}>
              <line className="grid" x1={left} x2={left + plotW} y1={y(v)} y2={y(v)} />
              <text className="axis" x={left - 6} y={y(v) + 4} textAnchor="end">
                {measure === "cost" ? money(v) : Number(v.toPrecision(6))}
              </text>
            </g>
          ))}
        {weeks.map((w, i) => {
          const x0 = left + band * i;
          const [a, b] = values(w, measure);
          const label = everyLabel || (last - i) % 2 === 0;
          return (
            <g key={w.start} onMouseEnter={() => setHover(i)}>
              <rect className="band" x={x0} y={top} width={band} height={plotH} fill="transparent" />
              {kind === "bar" &&
                [a, b].map((v, k) => {
                  const h = Math.max(0, top + plotH - y(v));
                  const x = x0 + band / 2 - barW - 1 + k * (barW + 2);
                  return <rect key={k} className={`bar s${k}`} x={x} y={top + plotH - h} width={barW} height={h} rx={Math.min(4, barW / 2)} />;
                })}
              {label && (
                <text className="axis" x={x0 + band / 2} y={H - 8} textAnchor="middle">
                  W{isoWeek(w.start)}
                </text>
              )}
            </g>
          );
        })}
        {kind === "line" &&
          ([0, 1] as const).map((k) => (
            <g key={k}>
              {weeks.length > 0 && (
                <polygon
                  className={`area s${k}`}
                  points={`${left + band / 2},${top + plotH} ${line(k)} ${left + band * last + band / 2},${top + plotH}`}
                />
              )}
              <polyline className={`line s${k}`} points={line(k)} fill="none" />
              {weeks.map((w, i) =>
                i === last || i === hover ? <circle key={i} className={`dot s${k}`} cx={left + band * i + band / 2} cy={y(values(w, measure)[k])} r={3} /> : null,
              )}
            </g>
          ))}
      </svg>
      {shown !== null && weeks[shown] && (
        <div className="chart-tip" role="status">
          <div>Week of {shortDate(weeks[shown].start)}</div>
          <div>Claude Code {show(values(weeks[shown], measure)[0], measure)}</div>
          <div>Codex {show(values(weeks[shown], measure)[1], measure)}</div>
          {measure === "cost" && (
            <div>
              {num(weeks[shown].turns)} turn{num(weeks[shown].turns) === 1 ? "" : "s"}
            </div>
          )}
        </div>
      )}
    </div>
  );
}

/** A small line of one value per week; heights against the largest (at least 0.0001). */
export function Sparkline({ values: vs, width = 80, height = 20, label }: { values: number[]; width?: number; height?: number; label: string }) {
  const max = Math.max(0.0001, ...vs.map(num));
  const step = vs.length > 1 ? width / (vs.length - 1) : 0;
  const points = vs.map((v, i) => `${vs.length > 1 ? i * step : width / 2},${height - 1 - (num(v) / max) * (height - 2)}`).join(" ");
  return (
    <svg className="sparkline" width={width} height={height} role="img" aria-label={label}>
      <polyline points={points} fill="none" />
    </svg>
  );
}
