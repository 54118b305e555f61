// Plugins & skills: what the coding agents find on this machine and in its projects, the Claude
// Code marketplaces to browse, and reviewing a skill or plug-in before it is installed.
import { type KeyboardEvent, useMemo, useState } from "react";
import { type AgentFilter, groupExtras, groupSkills, isHere, missingHere, type PluginListing, workspaceKind } from "../../lib/plugins";
import { useStore } from "../../store/react";
import { AddSkillDialog } from "./AddSkillDialog";
import { BulkInstallDialog } from "./BulkInstallDialog";
import { InstalledTab } from "./InstalledTab";
import { PluginReviewDialog } from "./PluginReviewDialog";
import { type Kind, type Tab, TABS } from "./shared";
import { BrowseTab, SourcesTab } from "./tabs";
import { usePlugins } from "./usePlugins";

export function Plugins() {
  const projects = useStore((s) => s.projects);
  const { connected, skills, extras, listings, read, workspace, load, installingOne, installOne, toggleExtra, io } = usePlugins();
  const [tab, setTab] = useState<Tab>("installed");
  const [kind, setKind] = useState<Kind>("all");
  const [agents, setAgents] = useState<AgentFilter>("all");
  const [search, setSearch] = useState("");
  const [selectedSkill, setSelectedSkill] = useState<string | null>(null);
  const [selectedExtra, setSelectedExtra] = useState<string | null>(null);
  const [adding, setAdding] = useState(false);
  const [reviewing, setReviewing] = useState<PluginListing | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [category, setCategory] = useState<string | null>(null);
  const [bulk, setBulk] = useState(false);

  const shownWorkspace = connected ? workspace : null;
  const missing = missingHere(shownWorkspace, skills, extras);
  const entries = shownWorkspace?.plugins ?? [];
  const approvedNotHere = entries.filter((p) => p.status === "approved" && !isHere(p, skills, extras));
  const approvedHere = (kindOf: string, name: string) =>
    entries.some((p) => p.status === "approved" && workspaceKind(p) === kindOf && p.name === name);
  const skillGroups = useMemo(() => groupSkills(skills, projects), [skills, projects]);
  const extraGroups = useMemo(() => groupExtras(extras), [extras]);

  // The tab list is one stop of the Tab key; the arrows, Home and End move between its tabs.
  const onTabKey = (e: KeyboardEvent<HTMLDivElement>) => {
    const at = TABS.indexOf(tab);
    const to =
      e.key === "ArrowRight" ? (at + 1) % TABS.length
      : e.key === "ArrowLeft" ? (at + TABS.length - 1) % TABS.length
      : e.key === "Home" ? 0
      : e.key === "End" ? TABS.length - 1
      : -1;
    if (to < 0) return;
    e.preventDefault();
    setTab(TABS[to]);
    document.getElementById(`plugins-tab-${TABS[to]}`)?.focus();
  };

  // A dialog that changed what is installed closes, then the lists are read again.
  const closing = (close: () => void) => (changed: boolean) => {
    close();
    if (changed) void load();
  };

  return (
    <div className="screen plugins">
      <header className="screen-head">
        <div>
          <h1>Plugins &amp; skills</h1>
          <p className="screen-lead">
            {connected && workspace
              ? `Installed on Pelko for ${workspace.workspace} — every machine and every runner of the workspace gets them.`
              : "What Claude Code and Codex find on this machine and in its projects. The whole workspace's are installed through Pelko."}
          </p>
        </div>
        {missing.length > 1 && (
          <button className="button" onClick={() => setBulk(true)}>
            Install all {missing.length} here
          </button>
        )}
        <button className="button primary" onClick={() => setAdding(true)}>
          Add from git or a folder
        </button>
      </header>
      {notice && (
        <p className="note" role="status">
          {notice}
        </p>
      )}
      <div className="plugins-bar">
        <div className="tabs" role="tablist" aria-label="Plugins and skills" onKeyDown={onTabKey}>
          {TABS.map((id) => (
            <button
              key={id}
              id={`plugins-tab-${id}`}
              role="tab"
              aria-selected={tab === id}
              aria-controls={`plugins-panel-${id}`}
              tabIndex={tab === id ? 0 : -1}
              className="tab"
              onClick={() => setTab(id)}
            >
              {id === "installed"
                ? `Installed · ${skillGroups.length + extraGroups.length + approvedNotHere.length}`
                : id === "browse"
                  ? "Browse"
                  : "Sources"}
            </button>
          ))}
        </div>
        {tab !== "sources" && (
          <input
            className="search"
            type="search"
            aria-label={tab === "installed" ? "Search skills" : "Search plugins"}
            placeholder="Search plugins, skills, MCP servers"
            value={search}
            onChange={(e) => setSearch(e.target.value)}
          />
        )}
      </div>

      {tab === "installed" && (
        <InstalledTab
          filters={{ kind, setKind, agents, setAgents, search, selectedSkill, setSelectedSkill, selectedExtra, setSelectedExtra }}
          read={read}
          skills={skills}
          extras={extras}
          skillGroups={skillGroups}
          extraGroups={extraGroups}
          entries={entries}
          listings={listings}
          approvedHere={approvedHere}
          installingOne={installingOne}
          installOne={installOne}
          toggleExtra={toggleExtra}
          load={load}
          io={io}
        />
      )}

      {tab === "browse" && (
        <BrowseTab
          read={read}
          listings={listings}
          workspace={shownWorkspace}
          search={search}
          category={category}
          setCategory={setCategory}
          onReview={setReviewing}
        />
      )}

      {tab === "sources" && <SourcesTab listings={listings} workspace={shownWorkspace} onAdd={() => setAdding(true)} />}

      {bulk && (
        <BulkInstallDialog
          entries={missing}
          io={io}
          onClose={closing(() => setBulk(false))}
        />
      )}
      {adding && (
        <AddSkillDialog
          io={io}
          onClose={closing(() => setAdding(false))}
        />
      )}
      {reviewing && (
        <PluginReviewDialog
          listing={reviewing}
          connected={connected}
          workspace={shownWorkspace}
          io={io}
          onClose={(outcome) => {
            setReviewing(null);
            if (outcome) {
              setNotice(
                outcome.asked
                  ? `Asked for ${outcome.name}: the workspace's owner approves it in the Pelko web app.`
                  : `${outcome.name} is installed on this machine.`,
              );
              void load();
            }
          }}
        />
      )}
    </div>
  );
}
