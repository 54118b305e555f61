// The workspace overview: a home across the person's workspaces, or the focused one, with running
// agents, what needs the person, today's spend and the threads at work. It reads only the store,
// besides the GitLab merge count of the focused home.
import { Plus } from "lucide-react";
import { useMemo } from "react";
import { formatMoney } from "../../lib/format";
import { agentsRunning } from "../../lib/overview";
import { type WorkspaceGroup, workspaceGroups } from "../../store/derive";
import { useStore, useStoreObject } from "../../store/react";
import type { State } from "../../store/store";
import { ProjectCards, StatusCards, WorkspaceCards } from "./cards";
import { needsOf, OverviewRow } from "./OverviewRow";
import { useMergedCount, WEEK } from "./useOverview";

function othersLine(groups: WorkspaceGroup[], focused: WorkspaceGroup, count: (g: WorkspaceGroup) => number, word = (g: WorkspaceGroup) => g.name) {
  return groups
    .filter((g) => g !== focused && count(g) > 0)
    .map((g) => ` · ${count(g)} in ${word(g)}`)
    .join("");
}

export function Overview() {
  const s = useStore((st) => st);
  const groups = useMemo(() => workspaceGroups(s), [s]);
  if (!s.ws) return <div className="screen overview"><p className="quiet">Reading your workspaces…</p></div>;
  const focus = s.wsPrefs.focus;
  const focused = focus ? groups.find((g) => (focus === "machine" ? g.slug === null : g.slug === focus)) : undefined;
  return (
    <div className="screen overview">{focused ? <FocusedHome s={s} groups={groups} focused={focused} /> : <AllHome s={s} groups={groups} />}</div>
  );
}

function NewThreadButton() {
  const store = useStoreObject();
  return (
    <button className="button primary" onClick={() => store.goHome()}>
      <Plus size={14} aria-hidden /> New thread <kbd>Ctrl N</kbd>
    </button>
  );
}

function FocusedHome({ s, groups, focused }: { s: State; groups: WorkspaceGroup[]; focused: WorkspaceGroup }) {
  const merged = useMergedCount(s);
  const needs = (g: WorkspaceGroup) => needsOf(s, g).length;
  const running = (g: WorkspaceGroup) => g.running.length;
  const allRunning = groups.reduce((n, g) => n + running(g), 0);
  const allNeeds = groups.reduce((n, g) => n + needs(g), 0);
  const allToday = groups.reduce((n, g) => n + g.today, 0);
  const weekAgo = Date.now() - WEEK;
  const doneWeek = s.threads.filter((t) => t.status === "done" && t.updated_at >= weekAgo).length;
  const live = s.threads
    .filter((t) => t.status === "running" && !s.archived[t.id])
    .sort((a, b) => b.updated_at - a.updated_at);
  const more = groups
    .filter((g) => g !== focused && running(g) > 0)
    .map((g) => ` · ${running(g)} more in ${g.name}`)
    .join("");
  return (
    <>
      <header className="screen-head overview-head">
        <div>
          <h1>Home · {focused.name}</h1>
          <p className="screen-lead">
            {agentsRunning(running(focused))} in {focused.slug ?? "this machine"}
            {more}
          </p>
        </div>
        <NewThreadButton />
      </header>
      <div className="tiles">
        <Tile title="Running" value={String(allRunning)} note={`${running(focused)} here${othersLine(groups, focused, running)}`} />
        <Tile title="Needs you" value={String(allNeeds)} note={`${needs(focused)} here${othersLine(groups, focused, needs)}`} />
        <Tile
          title="Spent today"
          value={formatMoney(allToday)}
          note={`${formatMoney(focused.today)} here${groups
            .filter((g) => g !== focused && g.today > 0)
            .map((g) => ` · ${formatMoney(g.today)} ${g.name.split(/\s+/)[0]}`)
            .join("")}`}
        />
        {merged !== null ? (
          <Tile
            title="Merged this week"
            value={String(merged)}
            note="all workspaces"
            hint="Merge requests merged in the last 7 days in the GitLab repositories of your workspaces' projects"
          />
        ) : (
          <Tile title="Done this week" value={String(doneWeek)} note="all workspaces" hint="Threads of this machine done in the last 7 days" />
        )}
      </div>
      <section className="overview-section" aria-label="Running now">
        <h2>Running now</h2>
        {live.length ? (
          <div className="thread-rows">
            {live.map((t) => (
              <OverviewRow key={t.id} s={s} thread={t} mark />
            ))}
          </div>
        ) : (
          <p className="quiet">No agent is at work.</p>
        )}
      </section>
    </>
  );
}

function Tile({ title, value, note, hint }: { title: string; value: string; note: string; hint?: string }) {
  return (
    <div className="tile" title={hint}>
      <div className="tile-title">{title}</div>
      <div className="tile-value">{value}</div>
      <div className="quiet">{note}</div>
    </div>
  );
}

const GROUPINGS: [State["wsPrefs"]["group"], string][] = [
  ["workspace", "Workspace"],
  ["project", "Project"],
  ["status", "Status"],
];

function AllHome({ s, groups }: { s: State; groups: WorkspaceGroup[] }) {
  const store = useStoreObject();
  const running = groups.reduce((n, g) => n + g.running.length, 0);
  const where = groups.filter((g) => g.running.length > 0).length;
  const today = groups.reduce((n, g) => n + g.today, 0);
  const grouping = s.wsPrefs.group;
  return (
    <>
      <header className="screen-head overview-head">
        <div>
          <h1>Home</h1>
          <p className="screen-lead">
            {agentsRunning(running)} in {where} workspace{where === 1 ? "" : "s"} · {formatMoney(today)} today
          </p>
        </div>
        <div className="segmented" role="radiogroup" aria-label="Group threads by">
          {GROUPINGS.map(([id, label]) => (
            <button key={id} role="radio" aria-checked={grouping === id} className={grouping === id ? "on" : ""} onClick={() => store.setWsPrefs({ group: id })}>
              {label}
            </button>
          ))}
        </div>
        <NewThreadButton />
      </header>
      <div className="overview-cards">
        {grouping === "project" && <ProjectCards s={s} />}
        {grouping === "status" && <StatusCards s={s} />}
        {grouping !== "project" && grouping !== "status" && <WorkspaceCards s={s} groups={groups} />}
      </div>
    </>
  );
}
