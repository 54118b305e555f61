// Artifacts: the weekly delivery report of this machine's coding agents, as blocks of key
// figures, weekly budget, cost per week by agent, activity heatmap and the costliest threads.
import { useCallback, useEffect, useState } from "react";
import { errorText } from "../bridge/bridge";
import {
  barWidth,
  budgetPace,
  chartScale,
  labelledBands,
  readBudget,
  reportDate,
  reportDuration,
  reportMoney,
  tileChange,
  type UsageReport,

  weekLabel,
  weekShare,
} from "../lib/report";
import { useStore, useStoreObject } from "../store/react";

const BUDGET_KEY = "pelko-desktop.artifact.budget";
const PERIODS = [4, 8, 12];
const DAYS = ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"];
const CLAUDE = "#d97757";
const CODEX = "#3b82f6";

function storedBudget(): number {
  try {
    return readBudget(localStorage.getItem(BUDGET_KEY) ?? "");
  } catch {
    return 0;
  }
}

export function Reports() {
  const store = useStoreObject();
  const projects = useStore((s) => s.projects);
  const [weeks, setWeeks] = useState(8);
  const [agent, setAgent] = useState("");
  const [project, setProject] = useState("");
  const [report, setReport] = useState<UsageReport | null>(null);
  const [budget, setBudget] = useState(storedBudget);

  const compute = useCallback(async () => {
    const filter = { weeks, agent, project, tz_offset_min: -new Date().getTimezoneOffset() };
    try {
      setReport((await store.api.artifactReport(filter)) as UsageReport);
    } catch (failure) {
      store.fail(errorText(failure));
    }
  }, [store, weeks, agent, project]);

  useEffect(() => {
    void compute();
  }, [compute]);

  const title = `Weekly delivery — ${new Date().toLocaleDateString(undefined, { day: "numeric", month: "long", year: "numeric" })}`;
  return (
    <div className="screen reports" style={{ padding: 24, overflow: "auto", height: "100%" }}>
      <div className="muted">Artifacts / Reporting</div>
      <h1>{title}</h1>
      <p className="muted">What this machine's coding agents did and cost, by week.</p>
      <div role="group" aria-label="Page filters — every block listens" style={{ display: "flex", gap: 8, margin: "12px 0" }}>
        <select aria-label="Period" value={weeks} onChange={(e) => setWeeks(Number(e.target.value))}>
          {PERIODS.map((n) => (
            <option key={n} value={n}>{`Last ${n} weeks`}</option>
          ))}
        </select>
        <select aria-label="Project" value={project} onChange={(e) => setProject(e.target.value)}>
          <option value="">All projects</option>
          {projects.map((p) => (
            <option key={p.id} value={p.id}>
              {p.name}
            </option>
          ))}
        </select>
        <select aria-label="Agent" value={agent} onChange={(e) => setAgent(e.target.value)}>
          <option value="">Agents: all</option>
          <option value="claude">Claude Code</option>
          <option value="codex">Codex</option>
        </select>
        <span className="chip">This machine</span>
      </div>
      {!report ? (
        <p>Computing the report…</p>
      ) : (
        <div style={{ display: "grid", gap: 16 }}>
          <Tiles report={report} />
          <Budget
            report={report}
            budget={budget}
            onBudget={(text) => {
              const value = readBudget(text);
              setBudget(value);
              try {
                localStorage.setItem(BUDGET_KEY, String(value));
              } catch {
                // A page without storage keeps the target for this visit.
              }
            }}
          />
          <CostChart report={report} />
          <Heatmap report={report} />
          <Threads report={report} />
        </div>
      )}
    </div>
  );
}

function Panel({ title, line, children }: { title: string; line: string; children: React.ReactNode }) {
  return (
    <section className="panel report-block" aria-label={title} style={{ border: "1px solid var(--border, #ddd)", borderRadius: 8, padding: 12 }}>
      <h2 style={{ margin: 0, fontSize: 15 }}>{title}</h2>
      <div className="muted" style={{ fontSize: 12, marginBottom: 8 }}>
        {line}
      </div>
      {children}
    </section>
  );
}

function Tiles({ report }: { report: UsageReport }) {
  const tiles = [
    { label: "Turns finished", value: String(report.turns_now), change: tileChange(report.turns_now, report.turns_before, false) },
    { label: "Agent cost", value: reportMoney(report.cost_now), change: tileChange(report.cost_now, report.cost_before, true) },
    {
      label: "Median turn",
      value: report.median_ms ? reportDuration(report.median_ms) : "—",
      change: report.median_before_ms ? tileChange(report.median_ms, report.median_before_ms, true) : null,
    },
  ];
  return (
    <div style={{ display: "flex", gap: 12 }}>
      {tiles.map((t) => (
        <div key={t.label} className="panel kpi" style={{ flex: 1, border: "1px solid var(--border, #ddd)", borderRadius: 8, padding: 12 }}>
          <div className="muted">{t.label}</div>
          <div style={{ fontSize: 24 }}>{t.value}</div>
          {t.change && <div className={`change ${t.change.tone}`}>{t.change.text}</div>}
        </div>
      ))}
    </div>
  );
}

function Budget({ report, budget, onBudget }: { report: UsageReport; budget: number; onBudget: (text: string) => void }) {
  const last = report.weeks[report.weeks.length - 1];
  const cost = (last?.claude_usd ?? 0) + (last?.codex_usd ?? 0);
  const share = weekShare(Date.now(), last?.start ?? Date.now());
  const pace = budgetPace(cost, budget, share);
  return (
    <Panel title="Weekly budget" line="Agent cost this week against your weekly target · set here, on this machine — not a Pelko cap">
      <div>
        {reportMoney(cost)} {budget > 0 ? `of ${reportMoney(budget)}` : "this week"}
      </div>
      <div style={{ position: "relative", height: 8, background: "#eee", borderRadius: 4, margin: "6px 0" }}>
        <div style={{ width: `${Math.min(1, pace.used) * 100}%`, height: "100%", background: pace.over ? "#dc2626" : CLAUDE, borderRadius: 4 }} />
        <div title="Where the week is" style={{ position: "absolute", left: `${share * 100}%`, top: -2, width: 2, height: 12, background: "#333" }} />
      </div>
      <div>{pace.line}</div>
      <label>
        Your target per week{" "}
        <input aria-label="Budget per week in USD" type="number" min={0} step={5} defaultValue={budget || ""} onChange={(e) => onBudget(e.target.value)} />
      </label>
    </Panel>
  );
}

function CostChart({ report }: { report: UsageReport }) {
  const width = 640;
  const height = 200;
  const left = 44;
  const right = 8;
  const top = 12;
  const bottom = 26;
  const weeks = report.weeks;
  const values = weeks.flatMap((w) => [w.claude_usd ?? 0, w.codex_usd ?? 0]);
  const scale = chartScale(Math.max(0, ...values));
  const band = (width - left - right) / Math.max(1, weeks.length);
  const bar = barWidth(band);
  const y = (v: number) => top + (height - top - bottom) * (1 - v / scale.top);
  const labels = labelledBands(weeks.length, band);
  return (
    <Panel title="Agent cost per week" line="USD · by coding agent">
      <div style={{ display: "flex", gap: 12, fontSize: 12 }}>
        <span style={{ color: CLAUDE }}>Claude Code</span>
        <span style={{ color: CODEX }}>Codex</span>
      </div>
      <svg className="report-chart" role="img" aria-label="Agent cost per week" viewBox={`0 0 ${width} ${height}`} width="100%" height={height}>
        {[0, scale.top / 2, scale.top].map((v) => (
          <g key={v}>
            <line x1={left} x2={width - right} y1={y(v)} y2={y(v)} stroke="#e5e5e5" />
            <text x={left - 4} y={y(v) + 4} fontSize={10} textAnchor="end">
              {reportMoney(v)}
            </text>
          </g>
        ))}
        {weeks.map((w, i) => {
          const centre = left + band * i + band / 2;
          const claude = w.claude_usd ?? 0;
          const codex = w.codex_usd ?? 0;
          return (
            <g key={w.start} className="week-band">
              <title>{`Week of ${reportDate(w.start)} · Claude Code ${reportMoney(w.claude_usd)} · Codex ${reportMoney(w.codex_usd)} · ${w.turns} turn${w.turns === 1 ? "" : "s"}`}</title>
              <rect className="bar claude" x={centre - bar - 1} y={y(claude)} width={bar} height={y(0) - y(claude)} rx={Math.min(4, bar / 2)} fill={CLAUDE} />
              <rect className="bar codex" x={centre + 1} y={y(codex)} width={bar} height={y(0) - y(codex)} rx={Math.min(4, bar / 2)} fill={CODEX} />
              {labels[i] && (
                <text x={centre} y={height - 8} fontSize={10} textAnchor="middle">
                  {weekLabel(w.start)}
                </text>
              )}
            </g>
          );
        })}
      </svg>
    </Panel>
  );
}

function Heatmap({ report }: { report: UsageReport }) {
  const largest = Math.max(1, ...report.heatmap.flat());
  const total = report.heatmap.flat().reduce((a, b) => a + b, 0);
  return (
    <Panel title="Activity by day × hour" line="Turns finished, in your time">
      <div role="table" aria-label="Activity by day × hour">
        {report.heatmap.map((row, d) => (
          <div role="row" key={DAYS[d]} style={{ display: "flex", gap: 2, alignItems: "center" }}>
            <span style={{ width: 32, fontSize: 11 }}>{DAYS[d]}</span>
            {row.map((n, h) => (
              <span
                role="cell"
                key={h}
                title={`${DAYS[d]} ${h}:00 — ${n} turn${n === 1 ? "" : "s"}`}
                style={{ width: 14, height: 14, borderRadius: 2, background: CLAUDE, opacity: n ? 0.18 + (0.82 * n) / largest : 0.06 }}
              />
            ))}
          </div>
        ))}
      </div>
      <div className="muted" style={{ fontSize: 12 }}>{`${total} turns in ${report.weeks.length} weeks`}</div>
    </Panel>
  );
}

const STATES: Record<string, string> = { running: "Working", waiting: "Needs you", idle: "Done", stopped: "Stopped", error: "Error" };

function Threads({ report }: { report: UsageReport }) {
  const store = useStoreObject();
  if (!report.threads.length) {
    return (
      <Panel title="Threads that cost most" line="Sortable · state and share of the period's cost">
        <p>No turn in this period.</p>
      </Panel>
    );
  }
  const total = report.threads.reduce((a, t) => a + (t.cost_usd ?? 0), 0);
  return (
    <Panel title="Threads that cost most" line="Sortable · state and share of the period's cost">
      <table className="report-threads" style={{ width: "100%" }}>
        <thead>
          <tr>
            <th>Thread</th>
            <th>State</th>
            <th>Share</th>
            <th>Turns</th>
            <th>Cost</th>
          </tr>
        </thead>
        <tbody>
          {report.threads.map((t) => (
            <tr key={t.id}>
              <td>
                <button type="button" className="link" onClick={() => store.openThread(t.id)}>
                  {t.tag ? `${t.tag} ` : ""}
                  {t.title || "Untitled thread"}
                </button>
              </td>
              <td>{STATES[t.status] ?? t.status}</td>
              <td>
                <div style={{ width: 80, height: 6, background: "#eee" }}>
                  <div style={{ width: `${total > 0 ? ((t.cost_usd ?? 0) / total) * 100 : 0}%`, height: "100%", background: CLAUDE }} />
                </div>
              </td>
              <td>{t.turns}</td>
              <td>{reportMoney(t.cost_usd)}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </Panel>
  );
}
