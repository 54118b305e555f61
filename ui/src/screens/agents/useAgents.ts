// The agents screen's data: each agent's count of sub-agents, importing an agent file, and every
// call the screen's parts make to the core.
import { useEffect, useMemo, useState } from "react";
import type { ExtraEntry, SkillEntry } from "../../lib/agents";
import { useStore, useStoreObject } from "../../store/react";
import type { Persona, Subagent } from "../../types";

export const IMPORT_TITLE = "A Claude Code agent file";

const asList = <T,>(v: unknown): T[] => (Array.isArray(v) ? (v as T[]) : []);

export interface Member {
  id: string;
  name: string;
  you?: boolean;
}

/** The core's calls the components make; one object for the screen's life. */
export interface AgentsIo {
  subagents: (personaId: string) => Promise<Subagent[]>;
  /** How often each sub-agent (by its name's slug) was called this week. */
  calls: (personaId: string) => Promise<Record<string, number>>;
  /** Deletes a sub-agent; false when it failed (and the failure was shown). */
  deleteSubagent: (id: string) => Promise<boolean>;
  saveSubagent: (sub: Subagent) => Promise<unknown>;
  members: () => Promise<Member[]>;
  skillsInstalled: () => Promise<SkillEntry[]>;
  skillsExtras: () => Promise<ExtraEntry[]>;
}

export function useAgentsIo(): AgentsIo {
  const store = useStoreObject();
  return useMemo<AgentsIo>(
    () => ({
      subagents: (personaId) => store.api.subagents(personaId).then((list) => asList<Subagent>(list)),
      calls: (personaId) =>
        store.api.subagentCalls(personaId).then((c) => (c && typeof c === "object" ? (c as Record<string, number>) : {})),
      deleteSubagent: async (id) => Boolean(await store.guard(() => store.api.deleteSubagent(id))),
      saveSubagent: (sub) => store.api.saveSubagent(sub),
      members: () =>
        store.api.workspaceMembers().then((list) =>
          asList<Record<string, unknown>>(list).map((m) => ({
            id: String(m.id ?? ""),
            name: String(m.name ?? ""),
            you: m.you === true,
          })),
        ),
      skillsInstalled: () => store.api.skillsInstalled().then((l) => asList<SkillEntry>(l)),
      skillsExtras: () => store.api.skillsExtras().then((l) => asList<ExtraEntry>(l)),
    }),
    [store],
  );
}

/** The skills and the plug-ins and MCP servers found on this machine, read once. */
export function useSkillsAndExtras(io: AgentsIo): { installed: SkillEntry[]; extras: ExtraEntry[]; read: boolean } {
  const [installed, setInstalled] = useState<SkillEntry[] | null>(null);
  const [extras, setExtras] = useState<ExtraEntry[] | null>(null);
  useEffect(() => {
    io.skillsInstalled().then(
      (l) => setInstalled(l),
      () => setInstalled([]),
    );
    io.skillsExtras().then(
      (l) => setExtras(l),
      () => setExtras([]),
    );
  }, [io]);
  return { installed: installed ?? [], extras: extras ?? [], read: installed !== null || extras !== null };
}

export function useAgents() {
  const store = useStoreObject();
  const personas = useStore((s) => s.personas);
  const io = useAgentsIo();
  const [counts, setCounts] = useState<Record<string, number>>({});
  const idsKey = personas.map((p) => p.id).join(",");

  useEffect(() => {
    let live = true;
    Promise.all(
      personas.map((p) =>
        io.subagents(p.id).then(
          (list) => [p.id, list.length] as const,
          () => [p.id, 0] as const,
        ),
      ),
    ).then((pairs) => live && setCounts(Object.fromEntries(pairs)));
    return () => {
      live = false;
    };
  }, [io, idsKey]);

  /** Imports an agent file the person picks; the new agent's id, or null. */
  const importFile = async (): Promise<string | null> => {
    const path = await store.shell.openDialog({
      directory: false,
      title: IMPORT_TITLE,
      filters: [{ name: "Agent", extensions: ["md"] }],
    });
    if (!path) return null;
    const answer = await store.guard(() => store.api.importPersona(path));
    if (!answer) return null;
    await store.refreshPersonas();
    return (answer.value as Persona | null)?.id ?? null;
  };

  return { personas, counts, importFile, io };
}
