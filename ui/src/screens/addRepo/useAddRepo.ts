// The data of adding a repository: the repositories of the person's cloud projects, the folder
// chosen and its inspection, the workspace it goes to with that workspace's plug-ins, and the clone
// or link that adds it.
import { useEffect, useMemo, useState } from "react";
import { errorText } from "../../bridge/bridge";
import { agentName, personFirst, personName } from "../../lib/format";
import { obj, str } from "../../lib/items";
import { workspaceGroups } from "../../store/derive";
import { useStore, useStoreObject } from "../../store/react";
import { workspaceMode } from "../../store/store";
import type { Project } from "../../types";
import { listOf, useAnswer } from "../useLoad";
import { candidateId, type Choice, type CloudProject, FOLDER_DIALOG_TITLE, homeOf, type Inspection, repoId } from "./model";

export function useAddRepo(path: string | null, workspace: string | null) {
  const store = useStoreObject();
  const state = useStore((s) => s);
  const ws = state.ws;
  const projects = state.projects;
  const signedIn = ws?.signed_in === true;
  const [choice, setChoice] = useState<"pelko" | "folder" | null>(null);
  const [folder, setFolder] = useState<string | null>(path);
  const [inspection, setInspection] = useState<Inspection | null>(null);
  const [inspectError, setInspectError] = useState<string | null>(null);
  const [cloud, setCloud] = useState<CloudProject[] | null>(null);
  const [cloudError, setCloudError] = useState<string | null>(null);
  const [picked, setPicked] = useState<string | null>(null);
  const [candidate, setCandidate] = useState<string>("machine");
  const [plugins, setPlugins] = useState<unknown[] | null>(null);
  const [progress, setProgress] = useState<string | null>(null);
  const [cloneError, setCloneError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [folderHint, setFolderHint] = useState(false);
  const fallback = state.personas.find((p) => p.is_default) ?? null;
  const first = personFirst(personName({ account: state.pelko?.me?.account, gitlab: state.pelko?.me?.gitlab, gitUser: state.gitUser }));
  const runner = fallback ? agentName(fallback, first) : null;
  const groups = useMemo(() => workspaceGroups(state), [state]);

  useEffect(() => {
    setFolder(path);
    setChoice(null);
  }, [path]);

  const source = choice ?? (path !== null || !signedIn ? "folder" : "pelko");

  useAnswer(
    () => {
      if (source !== "pelko") return;
      setCloudError(null);
      setCloud(null);
      return store.api.pelkoWorkspaceRepositories(workspace ?? "");
    },
    [source, workspace, projects.length, store],
    (answer: unknown) => setCloud(listOf<CloudProject>(answer)),
    (failure) => setCloudError(errorText(failure)),
  );

  useAnswer(
    () => {
      setInspection(null);
      setInspectError(null);
      if (source === "folder" && folder) return store.api.repoInspect(folder);
    },
    [source, folder, workspace, store],
    (answer: Inspection) => {
      const found = obj(answer) as Inspection;
      setInspection(found);
      const list = Array.isArray(found.candidates) ? found.candidates : [];
      const inView = list.find((c) => c.workspace === workspace);
      setCandidate(inView ? candidateId(inView) : list[0] ? candidateId(list[0]) : "machine");
    },
    (failure) => setInspectError(errorText(failure)),
  );

  const choices: Choice[] = (cloud ?? []).flatMap((p) => (Array.isArray(p.repos) ? p.repos : []).map((r) => ({ id: repoId(p, r), cloud: p, repo: r })));
  const fallbackChoice = choices.find((c) => c.repo.state === "clone" || c.repo.state === "folder") ?? choices[0];
  const chosen = choices.find((c) => c.id === picked) ?? fallbackChoice ?? null;
  const candidates = inspection && Array.isArray(inspection.candidates) ? inspection.candidates : [];
  const chosenCandidate = candidates.find((c) => candidateId(c) === candidate) ?? null;

  const target = source === "pelko" ? (chosen?.cloud.workspace ?? null) : (chosenCandidate?.workspace ?? null);
  const overviewName = (slug: string | null) => (slug ? ws?.workspaces.find((w) => w.slug === slug)?.name : undefined);
  const targetName =
    overviewName(target) ?? (source === "pelko" ? chosen?.cloud.workspace_name : chosenCandidate?.workspace_name) ?? target ?? "";
  const named = workspace ? (overviewName(workspace) ?? workspace) : null;

  useAnswer(
    () => {
      setPlugins(null);
      if (target) return store.api.workspacePluginsOf(target);
    },
    [target, store],
    (answer: unknown) => setPlugins(listOf(answer)),
    () => setPlugins([]),
  );

  const firstCloudFolder = choices.map((c) => c.repo.folder || c.repo.dir).find(Boolean);
  const home = homeOf(folder) ?? homeOf(projects[0]?.path) ?? homeOf(firstCloudFolder);
  const close = () => (workspaceMode(ws) ? store.goOverview() : store.goHome());

  const choose = async () => {
    let picked: string | null = null;
    try {
      picked = await store.shell.openDialog({ directory: true, title: FOLDER_DIALOG_TITLE });
    } catch (failure) {
      store.fail(errorText(failure));
      return;
    }
    if (!picked) return;
    setChoice("folder");
    setFolder(picked);
  };

  const addFolder = async () => {
    if (!folder) return;
    setBusy(true);
    const project =
      !inspection?.signed_in && !chosenCandidate
        ? await store.addProject(folder)
        : await store.linkRepo(folder, chosenCandidate?.workspace ?? "", chosenCandidate?.project ?? "");
    setBusy(false);
    if (project) store.goHome({ projectId: project.id });
  };

  const addCloud = async () => {
    if (!chosen) return;
    const { cloud: p, repo } = chosen;
    if (repo.state === "project" && repo.folder) {
      setBusy(true);
      const project = await store.linkRepo(repo.folder, p.workspace, p.project);
      setBusy(false);
      if (project) store.goHome({ projectId: project.id });
      return;
    }
    setBusy(true);
    setCloneError(null);
    setProgress(repo.state === "folder" ? "Adding the folder…" : "Starting…");
    const unlisten = await store.bridge.listen("pelko-clone", (payload) => {
      const event = obj(payload);
      if (str(event.path) === repo.path) setProgress(`${str(event.step)}…`);
    });
    let project: Project | null = null;
    try {
      project = await store.api.pelkoClone(repo.path, p.workspace, p.project);
    } catch (failure) {
      setCloneError(errorText(failure));
    }
    unlisten();
    setProgress(null);
    setBusy(false);
    if (!project || typeof project !== "object") return;
    store.projectAdded(project);
    await store.refreshWorkspaces();
    store.goHome({ projectId: project.id });
  };

  const openProjectPage = async (p: CloudProject) => {
    try {
      await store.api.openUrl(await store.api.pelkoPageUrl(p.project, ""));
    } catch {
      await store.guard(() => store.api.openUrl(`${ws?.host ?? ""}/dashboard/w/${p.workspace}`));
    }
  };

  const group = groups.find((g) => g.slug === target);
  const access = fallback?.access || "edit";
  const approved = (plugins ?? []).filter((e) => obj(e).status === "approved").length;
  const chosenState = chosen?.repo.state;
  const cloudButton = !chosen
    ? "Clone and link"
    : chosenState === "project"
      ? `Open in ${targetName}`
      : chosenState === "folder"
        ? `Add and link to ${targetName}`
        : `Clone and link to ${targetName}`;
  const wsIndex = (slug: string) => ws?.workspaces.findIndex((w) => w.slug === slug) ?? -1;

  return {
    workspace,
    state,
    signedIn,
    setChoice,
    folder,
    setFolder,
    inspection,
    inspectError,
    cloud,
    cloudError,
    setPicked,
    candidate,
    setCandidate,
    plugins,
    progress,
    cloneError,
    busy,
    folderHint,
    setFolderHint,
    fallback,
    first,
    runner,
    source,
    choices,
    chosen,
    candidates,
    chosenCandidate,
    target,
    targetName,
    named,
    home,
    close,
    choose,
    addFolder,
    addCloud,
    openProjectPage,
    group,
    access,
    approved,
    chosenState,
    cloudButton,
    wsIndex,
  };
}

export type AddRepoData = ReturnType<typeof useAddRepo>;
