// The live data block: a CSV file or a read-only ClickHouse query, its axes, bars and rows.
import { useEffect, useRef, useState } from "react";
import { errorText } from "../../bridge/bridge";
import { num, REPORT_KEYS } from "../../lib/report";
import { readKey, writeKey } from "../../lib/storage";
import { Panel } from "./Panel";
import type { Ctx, MenuItem, Table } from "./types";

interface DataSettings {
  kind: "csv" | "clickhouse";
  path: string;
  url: string;
  user: string;
  query: string;
  x: string;
  y: string;
}

const DEFAULT_QUERY = "SELECT toStartOfWeek(ts) AS week, sum(cost) AS cost FROM runs GROUP BY week ORDER BY week";

function readData(): DataSettings {
  const base: DataSettings = { kind: "csv", path: "", url: "", user: "", query: DEFAULT_QUERY, x: "", y: "" };
  try {
    const v = JSON.parse(readKey(REPORT_KEYS.data) ?? "{}");
    if (!v || typeof v !== "object") return base;
    const text = (k: keyof DataSettings) => (typeof v[k] === "string" ? v[k] : base[k]);
    return { kind: v.kind === "clickhouse" ? "clickhouse" : "csv", path: text("path"), url: text("url"), user: text("user"), query: text("query"), x: text("x"), y: text("y") };
  } catch {
    return base;
  }
}

/** X becomes the first column and Y the first later column of only empty or numeric cells. */
export function chooseAxes(table: Table, x: string, y: string): { x: string; y: string } {
  if (table.columns.includes(x) && (y === "" || table.columns.includes(y))) return { x, y };
  const nx = table.columns[0] ?? "";
  let ny = "";
  if (table.rows.length > 0) {
    for (let c = 1; c < table.columns.length; c++) {
      if (table.rows.every((row) => row[c] === null || row[c] === "" || row[c] === undefined || Number.isFinite(Number(row[c])))) {
        ny = table.columns[c];
        break;
      }
    }
  }
  return { x: nx, y: ny };
}

export function LiveQuery({ ctx, menu }: { ctx: Ctx; menu: MenuItem[] }) {
  const [settings, setSettings] = useState<DataSettings>(readData);
  const [password, setPassword] = useState("");
  const [table, setTable] = useState<Table | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [running, setRunning] = useState(false);
  const settingsRef = useRef(settings);
  settingsRef.current = settings;

  const save = (next: DataSettings) => {
    setSettings(next);
    writeKey(REPORT_KEYS.data, JSON.stringify(next));
  };
  const take = (t: Table) => {
    setTable(t);
    setError(null);
    const s = settingsRef.current;
    const axes = chooseAxes(t, s.x, s.y);
    if (axes.x !== s.x || axes.y !== s.y) save({ ...s, ...axes });
  };
  const readCsv = async (path: string) => {
    try {
      take(await ctx.io.csv(path));
    } catch (f) {
      setError(errorText(f));
    }
  };
  const runQuery = async () => {
    const s = settingsRef.current;
    setRunning(true);
    try {
      take(await ctx.io.clickhouse(s.url, s.user, password, s.query));
    } catch (f) {
      setError(errorText(f));
    } finally {
      setRunning(false);
    }
  };
  useEffect(() => {
    if (settings.kind === "csv" && settings.path) void readCsv(settings.path);
  }, []);
  const seen = useRef(ctx.refreshes);
  useEffect(() => {
    if (seen.current === ctx.refreshes) return;
    seen.current = ctx.refreshes;
    if (!table) return;
    if (settings.kind === "csv" && settings.path) void readCsv(settings.path);
    else if (settings.kind === "clickhouse" && password) void runQuery();
  }, [ctx.refreshes]);

  const choose = async () => {
    const path = await ctx.io.chooseCsv();
    if (!path) return;
    save({ ...settings, path });
    void readCsv(path);
  };
  const fileName = settings.path.split("/").pop() || "no file yet";
  const xi = table ? table.columns.indexOf(settings.x) : -1;
  const yi = table ? table.columns.indexOf(settings.y) : -1;
  const bars = table && xi >= 0 && yi >= 0 && table.rows.length >= 1 && table.rows.length <= 60;
  const yv = (row: unknown[]) => (Number.isFinite(Number(row[yi])) && row[yi] !== null && row[yi] !== "" ? Number(row[yi]) : 0);
  const largest = bars ? Math.max(0.0001, ...table.rows.map(yv)) : 1;
  return (
    <Panel
      id="data"
      title="Data"
      line={settings.kind === "csv" ? `CSV · ${fileName} · read once, refreshed with the page` : `ClickHouse · ${settings.url || "no server yet"} · read only`}
      menu={menu}
    >
      <div className="chart-kind" role="radiogroup" aria-label="Data source">
        {(["csv", "clickhouse"] as const).map((k) => (
          <button
            key={k}
            role="radio"
            aria-checked={settings.kind === k}
            onClick={() => {
              if (settings.kind === k) return;
              setTable(null);
              setError(null);
              save({ ...settings, kind: k });
            }}
          >
            {k === "csv" ? "CSV file" : "ClickHouse"}
          </button>
        ))}
      </div>
      {settings.kind === "csv" ? (
        <button className="ghost" onClick={() => void choose()}>
          {settings.path ? "Choose another file" : "Choose a CSV file"}
        </button>
      ) : (
        <div className="query-form">
          <input aria-label="ClickHouse address" placeholder="https://clickhouse.example.com:8443" value={settings.url} onChange={(e) => save({ ...settings, url: e.target.value })} />
          <input aria-label="User" placeholder="user" value={settings.user} onChange={(e) => save({ ...settings, user: e.target.value })} />
          <input aria-label="Password" type="password" placeholder="password (not kept)" value={password} onChange={(e) => setPassword(e.target.value)} />
          <textarea aria-label="Query" rows={2} value={settings.query} onChange={(e) => save({ ...settings, query: e.target.value })} />
          <button className="primary" disabled={running || !settings.url || !settings.query} onClick={() => void runQuery()}>
            {running ? "Running…" : "Run the query"}
          </button>
        </div>
      )}
      {error && <p className="danger">{error}</p>}
      {table && (
        <div>
          <div className="query-axes">
            <label>
              X{" "}
              <select value={settings.x} onChange={(e) => save({ ...settings, x: e.target.value })}>
                {table.columns.map((c) => (
                  <option key={c}>{c}</option>
                ))}
              </select>
            </label>
            <label>
              Y{" "}
              <select value={settings.y} onChange={(e) => save({ ...settings, y: e.target.value })}>
                <option value="">—</option>
                {table.columns.map((c) => (
                  <option key={c}>{c}</option>
                ))}
              </select>
            </label>
            <span className="muted">
              {table.rows.length} row{table.rows.length === 1 ? "" : "s"}
              {num(table.more) ? ` (+${table.more} left out)` : ""}
            </span>
          </div>
          {bars && (
            <div className="mr-bars">
              {table.rows.map((row, i) => (
                <div key={i} className="mr-col" aria-label={`${String(row[yi] ?? "")} ${String(row[xi] ?? "")}`} role="img">
                  <div className="mr-bar" style={{ height: `${(yv(row) / largest) * 60}px` }} />
                </div>
              ))}
            </div>
          )}
          <table className="report-table">
            <thead>
              <tr>
                {table.columns.map((c) => (
                  <th key={c} scope="col">
                    {c}
                  </th>
                ))}
              </tr>
            </thead>
            <tbody>
              {table.rows.slice(0, 50).map((row, i) => (
                <tr key={i}>
                  {row.map((cell, k) => (
                    <td key={k}>{cell === null || cell === undefined ? "" : String(cell)}</td>
                  ))}
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
    </Panel>
  );
}
