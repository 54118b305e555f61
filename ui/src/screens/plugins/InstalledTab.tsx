// The Installed tab: the workspace's entries, the skills and the found plug-ins and MCP servers, with
// the chosen one's detail.
import {
  type AgentFilter,
  agentChecked,
  agentsLabel,
  agentWord,
  type ExtraGroup,
  extraPlace,
  matchesAgent,
  type PluginListing,
  searchMatches,
  type SkillGroup,
  toggleAgent,
  type WorkspacePlugin,
  isHere,
  kindWord,
  workspaceKind,
  workspaceStatusLine,
  type AgentExtra,
  type InstalledSkill,
} from "../../lib/plugins";
import { useStore } from "../../store/react";
import { ExtraDetail, ExtraRow } from "./extras";
import { type Kind, KINDS } from "./shared";
import { SkillDetail } from "./SkillDetail";
import type { PluginIo } from "./usePlugins";

export interface InstalledFilters {
  kind: Kind;
  setKind: (k: Kind) => void;
  agents: AgentFilter;
  setAgents: (f: (old: AgentFilter) => AgentFilter) => void;
  search: string;
  selectedSkill: string | null;
  setSelectedSkill: (key: string | null) => void;
  selectedExtra: string | null;
  setSelectedExtra: (key: string | null) => void;
}

export function InstalledTab(props: {
  filters: InstalledFilters;
  read: boolean;
  skills: InstalledSkill[];
  extras: AgentExtra[];
  skillGroups: SkillGroup[];
  extraGroups: ExtraGroup[];
  entries: WorkspacePlugin[];
  listings: PluginListing[];
  approvedHere: (kind: string, name: string) => boolean;
  installingOne: string | null;
  installOne: (entry: WorkspacePlugin) => Promise<void>;
  toggleExtra: (group: ExtraGroup, on: boolean) => Promise<void>;
  load: () => Promise<void>;
  io: PluginIo;
}) {
  const projects = useStore((s) => s.projects);
  const updates = useStore((s) => s.updates);
  const { kind, setKind, agents, setAgents, search, selectedSkill, setSelectedSkill, selectedExtra, setSelectedExtra } = props.filters;
  const { read, skills, extras, skillGroups, extraGroups, entries, listings, approvedHere, installingOne, installOne, toggleExtra, load } = props;

  const shownSkills =
    kind === "all" || kind === "skill"
      ? skillGroups
          .filter((g) => matchesAgent(agents, g.agents) && searchMatches(search, `${g.name} ${g.description} ${g.place}`))
          .map((g) => ({ g, rank: approvedHere("skill", g.name) ? 0 : g.place === "This machine" ? 2 : 1 }))
      : [];
  const shownExtras = extraGroups
    .filter((g) => (kind === "all" || kind === g.kind) && matchesAgent(agents, g.agents))
    .filter((g) => searchMatches(search, `${g.name} ${g.description} ${g.source}`))
    .map((g) => ({ g, rank: approvedHere(g.kind, g.name) ? 0 : g.project ? 1 : 2 }));
  const shownEntries = entries
    .filter((p) => !(p.status === "approved" && isHere(p, skills, extras)))
    .filter((p) => kind === "all" || kind === workspaceKind(p))
    .filter((p) => searchMatches(search, `${p.name} ${p.description} ${p.marketplace}`));
  type Row = { skill?: SkillGroup; extra?: ExtraGroup; entry?: WorkspacePlugin; rank: number };
  const rows: Row[] = [
    ...shownEntries.map((entry) => ({ entry, rank: 0 })),
    ...shownSkills.map(({ g, rank }) => ({ skill: g, rank })),
    ...shownExtras.map(({ g, rank }) => ({ extra: g, rank })),
  ].sort((a, b) => a.rank - b.rank);

  const chosenExtra = extraGroups.find((g) => g.key === selectedExtra) ?? null;
  const chosenSkill =
    skillGroups.find((g) => g.key === selectedSkill) ?? (chosenExtra ? null : rows.find((r) => r.skill)?.skill ?? null);

  return (
      <section className="plugins-installed" id="plugins-panel-installed" role="tabpanel" aria-labelledby="plugins-tab-installed">
        <div className="filters">
          {KINDS.map(([id, label]) => (
            <button
              key={id}
              className="chip"
              aria-pressed={kind === id}
              onClick={() => {
                setKind(id);
                setSelectedExtra(null);
              }}
            >
              {label}
            </button>
          ))}
          {(["claude", "codex"] as const).map((a) => (
            <label key={a} className="check">
              <input type="checkbox" checked={agentChecked(agents, a)} onChange={() => setAgents((f) => toggleAgent(f, a))} />
              {agentWord(a)}
            </label>
          ))}
        </div>
        {!read && <p className="quiet">Reading the skills…</p>}
        {read && skillGroups.length === 0 && (kind === "all" || kind === "skill") && (
          <p className="quiet">No skill yet. Add one from git or a folder.</p>
        )}
        <ul className="plugin-rows">
          {rows.map((row) =>
            row.entry ? (
              <li key={`w/${row.entry.id}`} aria-label={row.entry.name}>
                <strong>{row.entry.name}</strong> <span className="badge">{kindWord(workspaceKind(row.entry))}</span>
                <span className="quiet"> {row.entry.description || workspaceStatusLine(row.entry)}</span>
                <span className="place-mark"> Workspace</span>{" "}
                {row.entry.status === "requested" ? (
                  <span className="place-mark">Waiting</span>
                ) : row.entry.status === "rejected" ? (
                  <span className="place-mark">Declined</span>
                ) : workspaceKind(row.entry) === "plugin" && row.entry.marketplace ? (
                  <button className="button" disabled={installingOne !== null} onClick={() => void installOne(row.entry!)}>
                    {installingOne === row.entry.id ? "Installing…" : "Install on this machine"}
                  </button>
                ) : (
                  <span className="quiet">Install it from its source</span>
                )}
              </li>
            ) : row.skill ? (
              <li key={row.skill.key}>
                <button
                  className="row"
                  aria-pressed={chosenSkill?.key === row.skill.key}
                  onClick={() => {
                    setSelectedSkill(row.skill!.key);
                    setSelectedExtra(null);
                  }}
                >
                  <strong>{row.skill.name}</strong> <span className="badge">Skill</span>
                  <span className="quiet"> {row.skill.description} {row.skill.skills[0].source}</span>
                  <span className="place-mark"> {approvedHere("skill", row.skill.name) ? "Workspace" : row.skill.place}</span>
                  <span className="agents"> {agentsLabel(row.skill.agents)}</span>
                  {updates[row.skill.skills[0].dir] && (
                    <span className="badge warn">
                      {" "}
                      Update {row.skill.version || "now"} → {updates[row.skill.skills[0].dir].to}
                    </span>
                  )}
                </button>
              </li>
            ) : (
              <ExtraRow
                key={row.extra!.key}
                group={row.extra!}
                place={approvedHere(row.extra!.kind, row.extra!.name) ? "Workspace" : extraPlace(row.extra!, projects)}
                update={updates[`plugin:${row.extra!.name}`]?.to}
                onSelect={() => {
                  setSelectedExtra(row.extra!.key);
                  setSelectedSkill(null);
                }}
                onToggle={(on) => void toggleExtra(row.extra!, on)}
              />
            ),
          )}
        </ul>
        {chosenExtra && (
          <ExtraDetail group={chosenExtra} place={extraPlace(chosenExtra, projects)} listings={listings} io={props.io} onChanged={load} />
        )}
        {!chosenExtra && chosenSkill && <SkillDetail key={chosenSkill.key} group={chosenSkill} io={props.io} onChanged={load} />}
      </section>
  );
}
