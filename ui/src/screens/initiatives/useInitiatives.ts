// The Initiatives view's reads and writes in Pelko: the workspaces' layout (read once per
// connection), a project's plan and its pieces, its repositories and their clone, and the switch
// for work launched in Pelko.
import { useEffect, useState } from "react";
import { errorText } from "../../bridge/bridge";
import { agentName, personFirst, personName } from "../../lib/format";
import type { Initiative, Piece } from "../../lib/plan";
import { useStore, useStoreObject } from "../../store/react";
import type { Store } from "../../store/store";
import type { Project } from "../../types";
import { useRead } from "../useLoad";

export interface LayoutWorkspace {
  slug: string;
  name?: string;
  projects?: { key: string; name?: string }[];
}

interface CloudRepo {
  path: string;
  dir?: string;
  project_id?: string | null;
}

// The layout is read once per connection: kept until the status says signed out; a failed read is
// tried again the next time the view opens.
const layouts = new WeakMap<Store, { read: Promise<LayoutWorkspace[]> | null }>();

function layoutOf(store: Store): Promise<LayoutWorkspace[]> {
  let entry = layouts.get(store);
  if (!entry) {
    const fresh: { read: Promise<LayoutWorkspace[]> | null } = { read: null };
    store.subscribe(() => {
      if (!store.get().pelko?.connected) fresh.read = null;
    });
    layouts.set(store, fresh);
    entry = fresh;
  }
  if (entry.read) return entry.read;
  const read: Promise<LayoutWorkspace[]> = store.api.pelkoLayout();
  const held = entry;
  held.read = read;
  read.catch(() => {
    if (held.read === read) held.read = null;
  });
  return read;
}

/** The default agent's display name (the default persona, else the person's agent). */
export function useDefaultAgent(): string {
  const persona = useStore((s) => s.personas.find((p) => p.is_default) ?? null);
  const pelko = useStore((s) => s.pelko);
  const gitUser = useStore((s) => s.gitUser);
  return agentName(persona, personFirst(personName({ account: pelko?.me?.account, gitlab: pelko?.me?.gitlab, gitUser })));
}

export interface Launched {
  mode: string;
  thread: string | null;
}

export function useLayout() {
  const store = useStoreObject();
  return useRead<LayoutWorkspace[]>(() => layoutOf(store), [store]);
}

/** The commands that open the cloud's pages in the person's browser. */
export function useCloudPages() {
  const store = useStoreObject();
  return {
    openUrl: (url: string) => store.api.openUrl(url) as Promise<unknown>,
    openProject: async (project: string) => {
      const url = await store.api.pelkoPageUrl(project, "");
      await store.api.openUrl(url);
    },
  };
}

export function usePlan(project: string) {
  const store = useStoreObject();
  return useRead<{ initiatives?: Initiative[] }>(() => store.api.pelkoPlan(project), [store, project]);
}

export function usePieces(project: string, initiative: string) {
  const store = useStoreObject();
  return useRead<Piece[]>(() => store.api.pelkoWorkItems(project, initiative), [store, project, initiative]);
}

/** The project's repositories, read again when a project is added here, and one clone at a time. */
export function useRepositories(project: string) {
  const store = useStoreObject();
  const count = useStore((s) => s.projects.length);
  const read = useRead<CloudRepo[]>(() => store.api.pelkoRepositories(project), [store, project, count]);
  const [cloning, setCloning] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const repos = read.state === "done" && Array.isArray(read.value) ? read.value : [];

  const clone = async (path: string) => {
    setCloning(path);
    setError(null);
    try {
      const added: Project = await store.api.pelkoClone(path);
      if (added && typeof added === "object") store.projectAdded(added);
    } catch (failure) {
      setError(errorText(failure));
    }
    setCloning(null);
  };
  return { repos, cloning, error, clone };
}

/** The launched-work switch, read every two seconds; a change shows at once. */
export function useLaunchedWork() {
  const store = useStoreObject();
  const [work, setWork] = useState<Launched | null>(null);
  useEffect(() => {
    let gone = false;
    const read = () =>
      store.api.launchedWork().then(
        (answer: Launched) => {
          if (!gone && answer && typeof answer === "object") setWork(answer);
        },
        () => {},
      );
    void read();
    const timer = setInterval(() => void read(), 2000);
    return () => {
      gone = true;
      clearInterval(timer);
    };
  }, [store]);

  const set = (mode: string) => {
    setWork((w) => (w ? { ...w, mode } : w));
    void store.guard(() => store.api.setLaunchedWork(mode));
  };
  return { work, set };
}
