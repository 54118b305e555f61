// The cards of the overview across workspaces: its threads grouped by workspace, by project or by
// status.
import { WorkspaceMark } from "../../components/Marks";
import { formatMoney, plural } from "../../lib/format";
import { threadsAtWork } from "../../lib/overview";
import { writeKey } from "../../lib/storage";
import type { WorkspaceGroup } from "../../store/derive";
import { useStoreObject } from "../../store/react";
import { needsPerson, projectWorkspace, type State } from "../../store/store";
import type { Thread } from "../../types";
import { PAGES_WORKSPACE_KEY } from "../usePages";
import { needsOf, OverviewRow } from "./OverviewRow";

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

export function ProjectCards({ s }: { s: State }) {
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

export function StatusCards({ s }: { s: State }) {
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

export function WorkspaceCards({ s, groups }: { s: State; groups: WorkspaceGroup[] }) {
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
