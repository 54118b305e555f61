// One thread's data for its screen: the thread and its items from the store, its sub-agents, the
// repositories of a namespace, the summary of what changed and where its branch started. The only
// place the thread screen's header, timeline and box call the core.
import { useEffect, useMemo, useState } from "react";
import { type NamespaceRepository as Repository, isNamespaceProject } from "../../lib/changes";
import { agentInitials, agentName, personFirst, personInitials, personName, providerLabel } from "../../lib/format";
import { toolStatus } from "../../lib/items";
import { shapeTimeline } from "../../lib/timeline";
import { useStore, useStoreObject } from "../../store/react";
import { needsPerson } from "../../store/store";
import type { Subagent, ThreadItem } from "../../types";
import { useChangesRead, useStartBranch } from "./changes/useChanges";
import type { TimelineContext } from "./timeline/view";

const EMPTY: ThreadItem[] = [];

export type ThreadModel = ReturnType<typeof useThread>;

export function useThread(id: string) {
  const store = useStoreObject();
  const thread = useStore((s) => s.threads.find((t) => t.id === id)!);
  const items = useStore((s) => s.items[id] ?? EMPTY);
  const loaded = useStore((s) => !!s.loaded[id]);
  const live = useStore((s) => s.live[id] ?? "");
  const projects = useStore((s) => s.projects);
  const personas = useStore((s) => s.personas);
  const waiting = useStore((s) => !!s.waiting[id]);
  const needs = useStore((s) => needsPerson(s, id));
  const showChanges = useStore((s) => s.showChanges);
  const pelko = useStore((s) => s.pelko);
  const gitUser = useStore((s) => s.gitUser);

  const [subagents, setSubagents] = useState<Subagent[]>([]);
  const [repos, setRepos] = useState<Repository[]>([]);
  const [repo, setRepo] = useState<string | null>(null);

  const project = projects.find((p) => p.id === thread.project_id);
  const persona = personas.find((p) => p.id === thread.persona_id) ?? null;
  const person = personName({ account: pelko?.me?.account, gitlab: pelko?.me?.gitlab, gitUser });
  const agent = agentName(persona, personFirst(person));
  const running = thread.status === "running";
  const namespace = isNamespaceProject(project);
  const finishedTools = items.filter((i) => i.kind === "tool" && toolStatus(i) !== "running").length;

  useEffect(() => {
    if (!persona) return setSubagents([]);
    let gone = false;
    store.api.subagents(persona.id).then(
      (list: unknown) => !gone && setSubagents(Array.isArray(list) ? list : []),
      () => !gone && setSubagents([]),
    );
    return () => {
      gone = true;
    };
  }, [store, persona?.id]);

  // Namespace repositories, the changes summary and the start of the branch.
  useEffect(() => {
    if (!namespace) return;
    let gone = false;
    store.api.repositories(id).then(
      (list: unknown) => {
        if (gone) return;
        const readyRepos = (Array.isArray(list) ? list : []).filter((r: Repository) => r?.ready === true);
        setRepos(readyRepos);
        // The core takes the chosen repository by its folder.
        setRepo((current) => (current && readyRepos.some((r: Repository) => r.dir === current) ? current : (readyRepos[0]?.dir ?? null)));
      },
      () => !gone && (setRepos([]), setRepo(null)),
    );
    return () => {
      gone = true;
    };
  }, [store, id, namespace, thread.status, finishedTools]);

  const summary = useChangesRead(id, null, repo, 500, `${finishedTools}:${thread.status}:${showChanges}`);
  const files = summary.error ? [] : (summary.changes?.files ?? []);
  const summaryBranch = summary.error ? "" : (summary.changes?.branch ?? "");
  const startBranch = useStartBranch(id, repo, thread.branch || repo ? thread.branch : null);

  const entries = useMemo(
    () => shapeTimeline({ thread, items, live, waiting, needsPerson: needs }),
    [thread, items, live, waiting, needs],
  );
  const model = thread.model ? store.models.label(thread.provider, thread.model) : "";
  const ctx: TimelineContext = {
    thread,
    persona,
    subagents,
    agent,
    agentInitials: agentInitials(agent, personInitials(person)),
    personInitials: personInitials(pelko?.me?.gitlab?.name ?? ""),
    personFirst: personFirst(person),
    meta: `${providerLabel(thread.provider)}${model ? ` · ${model}` : ""}`,
    items,
    hasTasks: entries.some((e) => e.type === "tasks"),
  };

  const openFolder = () => void store.guard(() => store.api.openFolder(id));

  return {
    id,
    thread,
    items,
    loaded,
    live,
    project,
    persona,
    agent,
    running,
    namespace,
    finishedTools,
    repos,
    repo,
    setRepo,
    files,
    summaryBranch,
    startBranch,
    entries,
    ctx,
    openFolder,
  };
}
