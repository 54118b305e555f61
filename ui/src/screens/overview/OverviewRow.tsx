// A thread's row of the overview: its workspace or state, title, project, agent, cost and state.
import { useEffect } from "react";
import { WorkspaceMark } from "../../components/Marks";
import { agentName, formatCost, personFirst, personName, providerLabel } from "../../lib/format";
import { testsRed } from "../../lib/overview";
import type { WorkspaceGroup } from "../../store/derive";
import { useStoreObject } from "../../store/react";
import { needsPerson, projectWorkspace, type State, threadState } from "../../store/store";
import type { Thread } from "../../types";

const STATE_LABEL: Record<string, string> = {
  needs: "Needs you",
  running: "Working",
  failed: "Failed",
  done: "Done",
};

/** A group's threads that need the person, by the store's rule. */
export function needsOf(s: State, g: WorkspaceGroup): Thread[] {
  return g.projects.flatMap((p) => p.threads).filter((t) => needsPerson(s, t.id));
}

export function OverviewRow({ s, thread, mark }: { s: State; thread: Thread; mark?: boolean }) {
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
