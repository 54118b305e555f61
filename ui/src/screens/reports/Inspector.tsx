// The chart's block inspector: where its numbers come from, how often they refresh and where the
// published report is shared, how it is drawn, and how publishing works.
import { useState } from "react";
import { ago, type Published, type Scope, shortDate } from "../../lib/report";
import type { ChartKind, Measure } from "./Chart";

export interface Sharing {
  slack?: { channel?: string | null; connected?: boolean; weekly?: boolean; lastPostedAt?: string | number | null } | null;
  publicUrl?: string | null;
}

export interface SharingRead {
  value: Sharing | null;
  error: string | null;
}

interface Props {
  signedIn: boolean;
  scope: Scope;
  setScope: (s: Scope) => void;
  blocks: string[];
  addBlock: (id: string) => void;
  chart: { kind: ChartKind; measure: Measure };
  setChart: (c: { kind: ChartKind; measure: Measure }) => void;
  hourly: boolean;
  setHourly: (on: boolean) => void;
  refreshedAt: number;
  now: number;
  refresh: () => void;
  published: Published | null;
  sharing: SharingRead;
  checkSharing: () => void;
  openUrl: (url: string) => void;
  docAddress: string | null;
}

type Tab = "data" | "style" | "publish";

export function Inspector(p: Props) {
  const [tab, setTab] = useState<Tab>("data");
  const tabs: [Tab, string][] = [
    ["data", "Data"],
    ["style", "Style"],
    ["publish", "Publish"],
  ];
  return (
    <aside className="inspector" aria-label="Block inspector">
      <div role="tablist" aria-label="Block inspector" className="chart-kind">
        {tabs.map(([id, label]) => (
          <button key={id} role="tab" id={`inspector-${id}`} aria-selected={tab === id} aria-controls="inspector-panel" onClick={() => setTab(id)}>
            {label}
          </button>
        ))}
      </div>
      <div role="tabpanel" id="inspector-panel" aria-labelledby={`inspector-${tab}`}>
        {tab === "data" && <DataTab {...p} />}
        {tab === "style" && (
          <div>
            <h3>Show as</h3>
            <div className="source-list" role="radiogroup" aria-label="Show as">
              {(
                [
                  ["bar", "Bar chart", "compare"],
                  ["line", "Line chart", "time series"],
                  ["table", "Table", "rows & columns"],
                ] as const
              ).map(([kind, name, what]) => (
                <button key={kind} role="radio" aria-checked={p.chart.kind === kind} onClick={() => p.setChart({ ...p.chart, kind })}>
                  <strong>{name}</strong> <span className="muted">{what}</span>
                </button>
              ))}
            </div>
            <p className="muted">Series colours keep their order: Claude Code, then Codex.</p>
          </div>
        )}
        {tab === "publish" && (
          <p className="muted">
            Publish at the top of the page saves the report as a document of Pelko Docs; a person shares it in the cloud web app. Its public link and
            Slack post show under Refresh &amp; delivery.
          </p>
        )}
      </div>
    </aside>
  );
}

function DataTab(p: Props) {
  const signInText = "sign in to Pelko to read them";
  const sources: { name: string; what: string; chosen: boolean; choose: (() => void) | null; adds?: string }[] = [
    {
      name: "Pelko runs · every runner",
      what: p.signedIn ? "the workspace's runs, from Pelko" : signInText,
      chosen: p.scope === "workspace" && p.signedIn,
      choose: p.signedIn ? () => p.setScope("workspace") : null,
    },
    {
      name: "Pelko runs · this machine",
      what: "cost, turns, duration per turn",
      chosen: p.scope === "machine" || !p.signedIn,
      choose: () => p.setScope("machine"),
    },
    { name: "Initiatives & gates", what: p.signedIn ? "stages, waits, owners" : signInText, chosen: false, choose: null },
    { name: "GitLab", what: "merge requests, per week", chosen: p.blocks.includes("gitlab"), choose: null, adds: "gitlab" },
    { name: "ClickHouse", what: "your warehouse, read only", chosen: p.blocks.includes("data"), choose: null, adds: "data" },
    { name: "CSV or sheet", what: "a file of this machine, read once", chosen: p.blocks.includes("data"), choose: null, adds: "data" },
  ];
  return (
    <div>
      <h3>Source</h3>
      <ul className="source-list">
        {sources.map((s) => {
          const add = s.adds && !s.chosen ? s.adds : null;
          const run = add ? () => p.addBlock(add) : s.choose;
          return (
            <li key={s.name}>
              <button
                aria-pressed={s.chosen}
                disabled={!run}
                aria-label={add ? `${s.name} ${s.what} · Add ${s.name} as a block` : undefined}
                title={add ? "Add as a block" : undefined}
                onClick={() => run?.()}
              >
                <strong>{s.name}</strong> <span className="muted">{s.what}</span>
              </button>
            </li>
          );
        })}
      </ul>
      <h3>Fields</h3>
      <dl className="fields">
        <dt>X</dt>
        <dd>week</dd>
        <dt>Series</dt>
        <dd>agent</dd>
        <dt>
          <label htmlFor="inspector-measure">Y</label>
        </dt>
        <dd>
          <select id="inspector-measure" value={p.chart.measure} onChange={(e) => p.setChart({ ...p.chart, measure: e.target.value === "turns" ? "turns" : "cost" })}>
            <option value="cost">sum(cost) · USD</option>
            <option value="turns">count(turns)</option>
          </select>
        </dd>
        <dt>Filter</dt>
        <dd>page filters</dd>
      </dl>
      <h3>Refresh &amp; delivery</h3>
      <label className="switch-row">
        <input type="checkbox" role="switch" checked={p.hourly} onChange={(e) => p.setHourly(e.target.checked)} /> Refresh every hour
      </label>
      <p className="muted">while the page is open · refreshed {ago(p.refreshedAt, p.now)}</p>
      <Delivery {...p} />
      <button className="ghost" onClick={p.refresh}>
        Refresh now
      </button>
    </div>
  );
}

function Delivery(p: Props) {
  if (!p.signedIn) return <p className="muted">Sign in to Pelko to publish this report; then share it from the cloud web app.</p>;
  if (!p.published)
    return <p className="muted">Publish to Pelko Docs first; after that a person turns on the public link and the Slack post in the cloud web app.</p>;
  const s = p.sharing.value;
  const slack = s?.slack ?? null;
  let slackText: string;
  if (!s) slackText = p.sharing.error ? "set in the cloud web app; Pelko did not say" : "reading how it is shared…";
  else if (slack && slack.connected === false) slackText = "Slack is not connected to this workspace";
  else if (slack?.weekly) slackText = "Mondays 9:00 · as a link";
  else {
    const last = slack?.lastPostedAt ? ` · last posted ${shortDate(new Date(slack.lastPostedAt).getTime())}` : "";
    slackText = `off${last} · a person turns it on in the cloud web app`;
  }
  const channel = slack?.channel ? ` #${slack.channel.replace(/^#/, "")}` : "";
  const url = s?.publicUrl ?? null;
  return (
    <div className="delivery">
      <label className="switch-row">
        <input type="checkbox" role="switch" checked={slack?.weekly === true} readOnly disabled /> Post to Slack{channel}
      </label>
      <p className="muted">{slackText}</p>
      <label className="switch-row">
        <input type="checkbox" role="switch" checked={!!url} readOnly disabled /> Public link
      </label>
      <p className="muted">
        {url ? (
          <button className="link" onClick={() => p.openUrl(url)}>
            {url.replace(/^[a-z]+:\/\//i, "")}
          </button>
        ) : (
          "off — workspace members only"
        )}
      </p>
      {p.sharing.error && <p className="danger">{p.sharing.error}</p>}
      <button className="ghost" onClick={p.checkSharing}>
        Check again
      </button>{" "}
      {p.docAddress && (
        <button className="ghost" onClick={() => p.docAddress && p.openUrl(p.docAddress)}>
          Set them in the cloud web app
        </button>
      )}
      <p className="muted">A person turns these on in the cloud web app; the app and its agents only read them.</p>
    </div>
  );
}
