// The plugins screen's data: what is installed here, what the marketplaces list, what the Pelko
// workspace holds, and every call the screen and its dialogs make to the core.
import { useCallback, useEffect, useMemo, useState } from "react";
import { errorText } from "../../bridge/bridge";
import type {
  AgentExtra,
  ExtraGroup,
  InstalledSkill,
  PluginListing,
  PluginReview,
  SkillReview,
  SkillUpdateCheck,
  WorkspacePlugin,
  WorkspacePlugins,
} from "../../lib/plugins";
import { useStore, useStoreObject } from "../../store/react";

const list = <T,>(v: unknown): T[] => (Array.isArray(v) ? (v as T[]) : []);

/** What a plug-in request to the workspace carries. */
export interface WorkspaceRequest {
  name: string;
  kind: string;
  marketplace: string;
  source?: string;
  version?: string;
  description?: string;
  adds: PluginReview["parts"];
  summary: string;
}

/** The core's calls the components make; one object for the screen's life. */
export interface PluginIo {
  review: (marketplace: string, name: string) => Promise<PluginReview>;
  install: (marketplace: string, name: string, scope: string, projectId: string | undefined) => Promise<unknown>;
  update: (marketplace: string, name: string) => Promise<unknown>;
  request: (request: WorkspaceRequest) => Promise<unknown>;
  openUrl: (url: string) => Promise<unknown>;
  skillReview: (from: string) => Promise<SkillReview>;
  skillInstall: (dir: string, name: string, scope: string, projectId: string | undefined, agents: string[], from: string | undefined) => Promise<unknown>;
  skillUninstall: (dir: string) => Promise<unknown>;
  skillCheckUpdate: (dir: string) => Promise<SkillUpdateCheck | null>;
  skillApplyUpdate: (dir: string, reviewed: string) => Promise<unknown>;
}

export function usePlugins() {
  const store = useStoreObject();
  const connected = useStore((s) => Boolean(s.pelko?.connected));
  const [skills, setSkills] = useState<InstalledSkill[]>([]);
  const [extras, setExtras] = useState<AgentExtra[]>([]);
  const [listings, setListings] = useState<PluginListing[]>([]);
  const [read, setRead] = useState(false);
  const [workspace, setWorkspace] = useState<WorkspacePlugins | null>(null);
  const [installingOne, setInstallingOne] = useState<string | null>(null);

  const load = useCallback(async () => {
    const [installed, found, browse] = await Promise.all([
      store.api.skillsInstalled().catch((failure: unknown) => {
        store.fail(errorText(failure));
        return [];
      }),
      store.api.skillsExtras().catch(() => []),
      store.api.pluginsBrowse().catch(() => []),
    ]);
    setSkills(list<InstalledSkill>(installed));
    setExtras(list<AgentExtra>(found));
    setListings(list<PluginListing>(browse));
    setRead(true);
    if (!connected) return;
    try {
      const answer = (await store.api.workspacePlugins()) as WorkspacePlugins | null;
      setWorkspace(answer && Array.isArray(answer.plugins) ? answer : null);
    } catch {
      setWorkspace(null);
    }
  }, [store, connected]);

  useEffect(() => {
    void load();
  }, [load]);

  const installOne = async (entry: WorkspacePlugin) => {
    setInstallingOne(entry.id);
    try {
      await store.api.pluginsInstall(entry.marketplace, entry.name, "machine", undefined);
    } catch (failure) {
      store.fail(errorText(failure));
    }
    setInstallingOne(null);
    await load();
  };

  const toggleExtra = async (group: ExtraGroup, on: boolean) => {
    const item = group.items.find((i) => typeof i.enabled === "boolean") ?? group.items[0];
    try {
      await store.api.pluginsSetEnabled(item.source, item.name, on);
    } catch (failure) {
      store.fail(errorText(failure));
    }
    await load();
  };

  const io = useMemo<PluginIo>(
    () => ({
      review: (marketplace, name) => store.api.pluginsReview(marketplace, name) as Promise<PluginReview>,
      install: (marketplace, name, scope, projectId) => store.api.pluginsInstall(marketplace, name, scope, projectId),
      update: (marketplace, name) => store.api.pluginsUpdate(marketplace, name),
      request: (request) => store.api.workspacePluginRequest(request),
      openUrl: (url) => store.api.openUrl(url),
      skillReview: (from) => store.api.skillsReview(from) as Promise<SkillReview>,
      skillInstall: (dir, name, scope, projectId, agents, from) => store.api.skillsInstall(dir, name, scope, projectId, agents, from),
      skillUninstall: (dir) => store.api.skillsUninstall(dir),
      skillCheckUpdate: (dir) => store.api.skillsCheckUpdate(dir) as Promise<SkillUpdateCheck | null>,
      skillApplyUpdate: (dir, reviewed) => store.api.skillsApplyUpdate(dir, reviewed),
    }),
    [store],
  );

  return { connected, skills, extras, listings, read, workspace, load, installingOne, installOne, toggleExtra, io };
}
