// The workspace overview: a home across the person's workspaces, or the focused one, with running
// agents, what needs the person, today's spend and the threads at work. It reads only the store,
// besides the GitLab merge count of the focused home.
import { Plus } from "lucide-react";
import { useEffect, useMemo, useState } from "react";
import { WorkspaceMark } from "../components/Marks";
import { agentName, formatCost, formatMoney, personFirst, personName, plural, providerLabel } from "../lib/format";
import { agentsRunning, mergedCount, testsRed, threadsAtWork } from "../lib/overview";
import { writeKey } from "../lib/storage";
import { type WorkspaceGroup, workspaceGroups } from "../store/derive";
import { useStore, useStoreObject } from "../store/react";
import { needsPerson, projectWorkspace, type State, threadState } from "../store/store";
import type { Thread } from "../types";
import { PAGES_WORKSPACE_KEY } from "./usePages";

const WEEK = 7 * 24 * 3600 * 1000;

const STATE_LABEL: Record<string, string> = {
  needs: "Needs you",
  running: "Working",
  failed: "Failed",
  done: "Done",
};

/** A group's threads that need the person, by the store's rule. */
function needsOf(s: State, g: WorkspaceGroup): Thread[] {
  return g.projects.flatMap((p) => p.threads).filter((t) => needsPerson(s, t.id));
}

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

/** Merge requests merged in the last week in the signed-in workspaces' projects, or null. */
function useMergedCount(s: State): number | null {
  const store = useStoreObject();
  const [count, setCount] = useState<number | null>(null);
  const ws = s.ws;
  const keys = useMemo(() => {
    if (!ws?.signed_in) return [];
    const signed = new Set(ws.workspaces.filter((w) => w.state === "signed_in").map((w) => w.slug));
    return [...new Set(ws.assignments.filter((a) => signed.has(a.workspace) && a.project).map((a) => a.project))].sort();
  }, [ws]);
  const joined = keys.join("\n");
  useEffect(() => {
    setCount(null);
    if (!keys.length) return;
    let gone = false;
    const since = Date.now() - WEEK;
    const sinceText = new Date(since).toISOString();
    Promise.all(keys.map((key) => store.api.sourceGitlab(key, sinceText))).then(
      (answers: unknown[]) => !gone && setCount(mergedCount(answers, since)),
      () => !gone && setCount(null),
    );
    return () => {
      gone = true;
    };
  }, [store, joined]);
  return count;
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

function AtWork({ s, threads }: { s: State; threads: Thread[] }) {
  const list = threadsAtWork(threads, (t) => needsPerson(s, t.id), s.archived);
  if (!list.length) return <p className="quiet">Nothing at work here.</p>;
  return (
    <div className="thread-rows">
      {list.map((t) => (
        <OverviewRow key={t.id} s={s} thread={t} />
      ))}
    </div>
  );
}

function ProjectCards({ s }: { s: State }) {
  const list = s.ws?.workspaces ?? [];
  return (
    <>
      {s.projects.map((p) => {
        const slug = projectWorkspace(s.ws, p.id);
        const index = list.findIndex((w) => w.slug === slug);
        const ws = index >= 0 ? list[index] : null;
        return (
          <section className="card ws-card" key={p.id} aria-label={p.name}>
            <div className="ws-card-head">
              <WorkspaceMark name={ws?.name ?? ""} index={index} machine={!ws} />
              <strong>{p.name}</strong>
              <span className="quiet">{ws?.name ?? "This machine only"}</span>
            </div>
            <AtWork s={s} threads={s.threads.filter((t) => t.project_id === p.id)} />
          </section>
        );
      })}
    </>
  );
}

function StatusCards({ s }: { s: State }) {
  const live = s.threads.filter((t) => !s.archived[t.id]).sort((a, b) => b.updated_at - a.updated_at);
  const needs = live.filter((t) => needsPerson(s, t.id));
  const working = live.filter((t) => !needsPerson(s, t.id) && t.status === "running");
  const rest = live.filter((t) => !needs.includes(t) && !working.includes(t));
  const cards: [string, Thread[]][] = [
    ["Needs you", needs],
    ["Working", working],
    ["Done", rest],
  ];
  return (
    <>
      {cards.map(([title, list]) => (
        <section className="card ws-card" key={title} aria-label={title}>
          <div className="ws-card-head">
            <strong>{title}</strong>
            <span className="quiet">{plural(list.length, "thread")}</span>
          </div>
          <div className="thread-rows">
            {list.slice(0, 8).map((t) => (
              <OverviewRow key={t.id} s={s} thread={t} />
            ))}
          </div>
        </section>
      ))}
    </>
  );
}

function WorkspaceCards({ s, groups }: { s: State; groups: WorkspaceGroup[] }) {
  const prefs = s.wsPrefs;
  const shown = groups.filter((g) => {
    if (prefs.hideSignedOut && (g.state === "signed_out" || g.state === "gone")) return false;
    if (g.slug !== null) return true;
    if (!g.projects.length) return false;
    const idle = g.running.length === 0 && needsOf(s, g).length === 0;
    return !(prefs.collapseIdle && idle);
  });
  return (
    <>
      {shown.map((g) => (g.state === "signed_out" || g.state === "gone" ? <SignedOutCard key={g.slug} g={g} /> : <WorkspaceCard key={g.slug ?? "machine"} s={s} g={g} />))}
    </>
  );
}

function SignedOutCard({ g }: { g: WorkspaceGroup }) {
  const store = useStoreObject();
  const gone = g.state === "gone";
  const running = g.running.length;
  return (
    <section
      className="card ws-card signed-out"
      aria-label={g.name}
      title={gone ? "The account signed in here no longer lists it: sign in with the account that has it" : "No key on this machine"}
    >
      <div className="ws-card-head">
        <WorkspaceMark name={g.name} index={g.index} />
        <strong>{g.name}</strong>
        <span className="quiet">
          {g.slug} · {running ? `${running} running` : "nothing running"} · {gone ? "no longer in this account" : "signed out"}
        </span>
        <button className="button" onClick={() => store.goSettings("workspaces")}>
          Sign in again
        </button>
      </div>
    </section>
  );
}

function WorkspaceCard({ s, g }: { s: State; g: WorkspaceGroup }) {
  const store = useStoreObject();
  const machine = g.slug === null;
  const cloudProject = g.projects.map((p) => s.ws?.assignments.find((a) => a.project_id === p.project.id)?.project).find(Boolean);
  const signedIn = !machine && g.state === "signed_in" && s.ws?.signed_in;
  const repos = plural(g.projects.length, "repo");
  return (
    <section className="card ws-card" aria-label={g.name}>
      <div className="ws-card-head">
        <WorkspaceMark name={g.name} index={g.index} machine={machine} />
        <strong>{g.name}</strong>
        <span className="quiet">{machine ? repos : `${g.slug} · ${g.role} · ${repos}`}</span>
        <span className="quiet" title="What the turns of this workspace's threads cost today, as the agents reported it">
          {formatMoney(g.today)} today
        </span>
        {signedIn && (
          <span className="ws-card-actions">
            <button
              className="button small"
              onClick={() => {
                writeKey(PAGES_WORKSPACE_KEY, g.slug);
                store.goDocs();
              }}
            >
              Docs
            </button>
            <button
              className="button small"
              onClick={() => {
                writeKey(PAGES_WORKSPACE_KEY, g.slug);
                store.goUx();
              }}
            >
              UX
            </button>
            <button className="button small" onClick={() => store.goPelko(cloudProject ?? undefined)}>
              Initiatives
            </button>
          </span>
        )}
      </div>
      <AtWork s={s} threads={g.projects.flatMap((p) => p.threads)} />
    </section>
  );
}

function OverviewRow({ s, thread, mark }: { s: State; thread: Thread; mark?: boolean }) {
  const store = useStoreObject();
  const state = threadState(s, thread);
  const items = s.items[thread.id];
  const red = thread.status === "failed" && testsRed(items);
  useEffect(() => {
    if (thread.status === "failed" && !s.loaded[thread.id]) void store.loadItems(thread.id);
  }, [store, thread.status, thread.id, s.loaded[thread.id]]);
  const project = s.projects.find((p) => p.id === thread.project_id);
  const persona = s.personas.find((p) => p.id === thread.persona_id);
  const person = personFirst(personName({ account: s.pelko?.me?.account, gitlab: s.pelko?.me?.gitlab, gitUser: s.gitUser }));
  const agent = persona ? agentName(persona, person) : providerLabel(thread.provider);
  const list = s.ws?.workspaces ?? [];
  const slug = projectWorkspace(s.ws, thread.project_id);
  const index = list.findIndex((w) => w.slug === slug);
  const label = red ? "Tests red" : (STATE_LABEL[state] ?? (thread.status === "stopped" ? "Stopped" : ""));
  const cost = formatCost(thread.cost_usd);
  return (
    <button className="overview-row" onClick={() => void store.openThread(thread.id)}>
      {mark ? <WorkspaceMark name={index >= 0 ? list[index].name : ""} index={index} machine={index < 0} /> : <span className={`dot ${state === "needs" ? "needs" : state}`} aria-hidden />}
      <span className="overview-row-title">{thread.title || "New thread"}</span>
      <span className="quiet">
        {project?.name ?? "?"} · {agent}
      </span>
      {cost && <span className="quiet">{cost}</span>}
      {label && (
        <span className={`state-pill ${red ? "failed" : state}`} title={red ? "The thread's last command ran the tests, and they failed" : undefined}>
          {label}
        </span>
      )}
    </button>
  );
}
