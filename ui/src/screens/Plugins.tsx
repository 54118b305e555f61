// Plugins & skills: what the coding agents find on this machine and in its projects, the Claude
// Code marketplaces to browse, and reviewing a skill or plug-in before it is installed.
import * as Dialog from "@radix-ui/react-dialog";
import { type KeyboardEvent, useCallback, useEffect, useMemo, useState } from "react";
import { errorText } from "../bridge/bridge";
import {
  type AgentExtra,
  type AgentFilter,
  agentChecked,
  agentsLabel,
  agentWord,
  capCards,
  categories,
  categoryLabel,
  type ExtraGroup,
  extraPlace,
  groupExtras,
  groupSkills,
  type InstalledSkill,
  isSkillListing,
  isWebAddress,
  kindWord,
  matchesAgent,
  networkLine,
  newerWarning,
  type PluginListing,
  type PluginReview,
  reviewReadLine,
  reviewSummary,
  runsLine,
  type SkillGroup,
  type SkillReview,
  type SkillUpdateCheck,
  searchMatches,
  skillReadLine,
  toggleAgent,
  withoutScheme,
  type WorkspacePlugin,
  type WorkspacePlugins,
  missingHere,
  isHere,
  workspaceKind,
  workspaceStatusLine,
} from "../lib/plugins";
import { useStore, useStoreObject } from "../store/react";

type Tab = "installed" | "browse" | "sources";
const TABS: Tab[] = ["installed", "browse", "sources"];
type Kind = "all" | "plugin" | "skill" | "mcp";
const KINDS: [Kind, string][] = [
  ["all", "All"],
  ["plugin", "Plugins"],
  ["skill", "Skills"],
  ["mcp", "MCP servers"],
];
const list = <T,>(v: unknown): T[] => (Array.isArray(v) ? (v as T[]) : []);
const version = (v: string) => (v ? ` · v${v}` : "");
// The Browse chip of the listings that have a workspace entry (no category has this name).
const PELKO = "\u0000pelko";

export function Plugins() {
  const store = useStoreObject();
  const projects = useStore((s) => s.projects);
  const updates = useStore((s) => s.updates);
  const connected = useStore((s) => Boolean(s.pelko?.connected));
  const [skills, setSkills] = useState<InstalledSkill[]>([]);
  const [extras, setExtras] = useState<AgentExtra[]>([]);
  const [listings, setListings] = useState<PluginListing[]>([]);
  const [read, setRead] = useState(false);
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
  const [workspace, setWorkspace] = useState<WorkspacePlugins | null>(null);
  const [bulk, setBulk] = useState(false);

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

  const shownWorkspace = connected ? workspace : null;
  const missing = missingHere(shownWorkspace, skills, extras);
  const entries = shownWorkspace?.plugins ?? [];
  const approvedNotHere = entries.filter((p) => p.status === "approved" && !isHere(p, skills, extras));
  const approvedHere = (kindOf: string, name: string) =>
    entries.some((p) => p.status === "approved" && workspaceKind(p) === kindOf && p.name === name);
  const [installingOne, setInstallingOne] = useState<string | null>(null);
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
  const skillGroups = useMemo(() => groupSkills(skills, projects), [skills, projects]);
  const extraGroups = useMemo(() => groupExtras(extras), [extras]);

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

  const chosenExtra = extraGroups.find((g) => g.key === selectedExtra) ?? null;
  const chosenSkill =
    skillGroups.find((g) => g.key === selectedSkill) ?? (chosenExtra ? null : rows.find((r) => r.skill)?.skill ?? null);

  const toggleExtra = async (group: ExtraGroup, on: boolean) => {
    const item = group.items.find((i) => typeof i.enabled === "boolean") ?? group.items[0];
    try {
      await store.api.pluginsSetEnabled(item.source, item.name, on);
    } catch (failure) {
      store.fail(errorText(failure));
    }
    await load();
  };

  const browseShown = listings
    .filter((l) =>
      category === null
        ? true
        : category === PELKO
          ? entries.some((p) => p.name === l.name && p.marketplace === l.marketplace)
          : l.category === category,
    )
    .filter((l) => searchMatches(search, `${l.name} ${l.description} ${l.author} ${l.marketplace}`));
  const { shown: cards, more } = capCards(browseShown);
  const marketplaces = [...new Set(listings.map((l) => l.marketplace))];
  const listingMark = (l: PluginListing) => {
    const status = entries.find((p) => p.name === l.name && p.marketplace === l.marketplace)?.status;
    if (status === "approved") return "On Pelko";
    if (status === "requested") return "Asked";
    return isSkillListing(l) ? "Skill" : "Plugin";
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
            <ExtraDetail group={chosenExtra} place={extraPlace(chosenExtra, projects)} listings={listings} onChanged={load} />
          )}
          {!chosenExtra && chosenSkill && <SkillDetail key={chosenSkill.key} group={chosenSkill} onChanged={load} />}
        </section>
      )}

      {tab === "browse" && (
        <section className="plugins-browse" id="plugins-panel-browse" role="tabpanel" aria-labelledby="plugins-tab-browse">
          <div className="filters">
            <button className="chip" aria-pressed={category === null} onClick={() => setCategory(null)}>
              All
            </button>
            {shownWorkspace && (
              <button className="chip" aria-pressed={category === PELKO} onClick={() => setCategory(PELKO)}>
                Pelko
              </button>
            )}
            {categories(listings).map((c) => (
              <button key={c} className="chip" aria-pressed={category === c} onClick={() => setCategory(c)}>
                {categoryLabel(c)}
              </button>
            ))}
          </div>
          {(marketplaces.length > 0 || shownWorkspace) && (
            <p className="quiet" title="The workspace's plugins on Pelko, and the marketplaces Claude Code knows on this machine (/plugin marketplace add).">
              Sources: {[...(shownWorkspace ? [`Pelko · ${shownWorkspace.workspace}`] : []), ...marketplaces].join(" · ")}
            </p>
          )}
          {!read && <p className="quiet">Reading the marketplaces…</p>}
          {read && listings.length === 0 && (
            <p className="quiet">No marketplace on this machine yet. Add one in Claude Code with /plugin marketplace add.</p>
          )}
          {read && listings.length > 0 && browseShown.length === 0 && <p className="quiet">No plugin matches.</p>}
          <ul className="plugin-cards">
            {cards.map((l, i) => (
              <li key={`${l.marketplace}/${l.name}`} aria-label={l.name} className="card">
                <strong>{l.name}</strong>
                <span className="quiet"> {l.author ? `${l.author} · ${l.marketplace}` : l.marketplace}</span>
                <span className="badge"> {listingMark(l)}</span>
                <p>{l.description || "No description."}</p>
                {l.installed ? (
                  <span className="place-mark">Installed</span>
                ) : (
                  <div className="card-actions">
                    <button className="button" onClick={() => setReviewing(l)}>
                      Read the source
                    </button>
                    <button className={i === 0 ? "button primary" : "button"} onClick={() => setReviewing(l)}>
                      Install
                    </button>
                  </div>
                )}
              </li>
            ))}
          </ul>
          {more > 0 && <p className="quiet">{more} more: search to narrow them.</p>}
        </section>
      )}

      {tab === "sources" && (
        <section className="plugins-sources" id="plugins-panel-sources" role="tabpanel" aria-labelledby="plugins-tab-sources">
          <ul>
            {shownWorkspace && (
              <li>
                <strong>Pelko · {shownWorkspace.workspace}</strong>{" "}
                <span className="quiet">
                  {entries.filter((p) => p.status === "approved").length} installed for the workspace,{" "}
                  {entries.filter((p) => p.status === "requested").length} waiting for the owner
                </span>
              </li>
            )}
            {marketplaces.map((m) => (
              <li key={m}>
                <strong>{m}</strong>{" "}
                <span className="quiet">{listings.filter((l) => l.marketplace === m).length} plugins · known to Claude Code on this machine</span>
              </li>
            ))}
          </ul>
          <p className="quiet">
            A marketplace is added in Claude Code: <code>/plugin marketplace add owner/repo</code>. A skill comes from git or a folder:{" "}
            <button className="link" onClick={() => setAdding(true)}>
              Add from git or a folder
            </button>
            .
          </p>
        </section>
      )}

      {bulk && (
        <BulkInstallDialog
          entries={missing}
          onClose={(done) => {
            setBulk(false);
            if (done) void load();
          }}
        />
      )}
      {adding && (
        <AddSkillDialog
          onClose={(installed) => {
            setAdding(false);
            if (installed) void load();
          }}
        />
      )}
      {reviewing && (
        <PluginReviewDialog
          listing={reviewing}
          connected={connected}
          workspace={shownWorkspace}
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

function ExtraRow(props: {
  group: ExtraGroup;
  place: string;
  update?: string;
  onSelect: () => void;
  onToggle: (on: boolean) => void;
}) {
  const { group } = props;
  const switchable = group.items.find((i) => typeof i.enabled === "boolean");
  const on = Boolean(switchable?.enabled);
  const line = group.description || group.source;
  const tail = group.description && group.source ? `${group.source}${version(group.version)}` : group.version ? `v${group.version}` : "";
  return (
    <li>
      <button className="row" onClick={props.onSelect}>
        <strong>{group.name}</strong> <span className="badge">{kindWord(group.kind)}</span>
        <span className="quiet"> {line}</span>
        {tail && <span className="quiet"> {tail}</span>}
        <span className="place-mark"> {props.place}</span>
        <span className="agents"> {agentsLabel(group.agents)}</span>
        {group.kind === "plugin" && props.update && (
          <span className="badge warn">
            {" "}
            Update {group.version} → {props.update}
          </span>
        )}
      </button>
      {switchable && (
        <input
          type="checkbox"
          role="switch"
          aria-label={`${group.name}: ${on ? "on" : "off"}`}
          title={on ? "On: Claude Code loads it" : "Off: installed, not loaded"}
          checked={on}
          onChange={() => props.onToggle(!on)}
        />
      )}
    </li>
  );
}

function ExtraDetail(props: { group: ExtraGroup; place: string; listings: PluginListing[]; onChanged: () => Promise<void> }) {
  const store = useStoreObject();
  const { group } = props;
  const [busy, setBusy] = useState(false);
  const listing = props.listings.find((l) => l.name === group.name && l.marketplace === group.source);
  const newer = group.kind === "plugin" && listing && listing.version && listing.version !== group.version ? listing.version : null;
  const where = group.project ? props.place : "this machine";
  const codex = group.agents.includes("codex");
  const set =
    codex && group.agents.includes("claude")
      ? "Set in Claude Code's settings and Codex's config.toml."
      : codex
        ? "Set in Codex's config.toml."
        : group.kind === "plugin"
          ? "Managed by Claude Code: /plugin to update or remove it."
          : "Set in Claude Code's settings (claude mcp).";
  const update = async () => {
    setBusy(true);
    try {
      await store.api.pluginsUpdate(group.source, group.name);
    } catch (failure) {
      store.fail(errorText(failure));
    }
    setBusy(false);
    await props.onChanged();
  };
  return (
    <aside className="detail" aria-label={group.name}>
      <h2>{group.name}</h2>
      <p className="quiet">
        {kindWord(group.kind)}
        {version(group.version)}
        {group.source ? ` · ${group.source}` : ""}
      </p>
      {group.description && <p>{group.description}</p>}
      <h3>Enabled for</h3>
      <p>
        {group.agents.map(agentWord).join(", ")} · {where}
      </p>
      {newer && (
        <button className="button" disabled={busy} onClick={() => void update()}>
          {busy ? "Updating…" : `Update ${group.version} → ${newer}`}
        </button>
      )}
      <p className="quiet">{set} The app lists it; it does not change it.</p>
    </aside>
  );
}

function SkillDetail(props: { group: SkillGroup; onChanged: () => Promise<void> }) {
  const store = useStoreObject();
  const { group } = props;
  const first = group.skills[0];
  const pending = useStore((s) => s.updates[first.dir]);
  const [busy, setBusy] = useState(false);
  const [asking, setAsking] = useState(false);
  const [state, setState] = useState<"idle" | "reading" | "current" | "found" | "updating" | "updated">(pending ? "found" : "idle");
  const [check, setCheck] = useState<SkillUpdateCheck | null>((pending?.skill as SkillUpdateCheck | undefined) ?? null);
  const [error, setError] = useState<string | null>(null);
  const machine = first.scope === "machine";
  const warns = first.scripts.length > 0 || first.network.length > 0;

  const uninstallAll = async () => {
    for (const skill of group.skills) {
      try {
        await store.api.skillsUninstall(skill.dir);
      } catch (failure) {
        store.fail(errorText(failure));
      }
    }
    setAsking(false);
    await props.onChanged();
  };
  const switchAgent = async (agent: string, on: boolean) => {
    const copy = group.skills.find((s) => s.agent === agent);
    if (!on && copy && group.skills.length === 1) {
      setAsking(true);
      return;
    }
    setBusy(true);
    try {
      if (on && !copy) await store.api.skillsInstall(first.dir, first.name, "machine", undefined, [agent], first.from);
      if (!on && copy) await store.api.skillsUninstall(copy.dir);
    } catch (failure) {
      store.fail(errorText(failure));
    }
    setBusy(false);
    await props.onChanged();
  };
  const checkUpdate = async () => {
    setState("reading");
    setError(null);
    try {
      const answer = (await store.api.skillsCheckUpdate(first.dir)) as SkillUpdateCheck | null;
      setCheck(answer);
      setState(answer ? "found" : "current");
    } catch (failure) {
      setError(errorText(failure));
      setState("idle");
    }
  };
  const applyUpdate = async () => {
    if (!check) return;
    setState("updating");
    setError(null);
    try {
      for (const skill of group.skills) {
        await store.api.skillsApplyUpdate(skill.dir, check.review.dir);
        store.forgetUpdate(skill.dir);
      }
      setState("updated");
      await props.onChanged();
    } catch (failure) {
      setError(errorText(failure));
      setState("found");
    }
  };

  return (
    <aside className="detail" aria-label={group.name}>
      <h2>{group.name}</h2>
      <p className="quiet">
        Skill{version(group.version)}
        {first.source ? ` · ${first.source}` : ""}
      </p>
      {group.description && <p>{group.description}</p>}
      <h3>Source read before install</h3>
      <p className={warns ? "warn" : "quiet"}>{skillReadLine(first)}</p>
      <h3>Contains</h3>
      <ul className="files">
        {first.files.map((f) => (
          <li key={f}>{f}</li>
        ))}
      </ul>
      <h3>Enabled for</h3>
      {machine ? (
        (["claude", "codex"] as const).map((agent) => (
          <label key={agent} className="check">
            <input
              type="checkbox"
              role="switch"
              aria-label={`Enabled for ${agentWord(agent)}`}
              disabled={busy}
              checked={group.agents.includes(agent)}
              onChange={(e) => void switchAgent(agent, e.target.checked)}
            />
            {agentWord(agent)}
          </label>
        ))
      ) : (
        <p>
          {group.agents.map(agentWord).join(", ")} · {group.place}
        </p>
      )}
      <p className="quiet">
        {first.from ? `${group.place} · installed from ${withoutScheme(first.from)}` : `${group.place} · installed outside the app`}
      </p>
      <div className="update-box">
        {!first.from && <p className="quiet">Installed outside the app: it cannot be checked for updates here.</p>}
        {first.from && state === "idle" && (
          <button className="button" onClick={() => void checkUpdate()}>
            Check for an update
          </button>
        )}
        {first.from && state === "reading" && <p className="quiet">Reading {first.from}…</p>}
        {first.from && state === "current" && <p className="quiet">Up to date with {first.from}.</p>}
        {first.from && state === "updated" && <p className="quiet">Updated to {check?.review.version || "the latest"}.</p>}
        {first.from && (state === "found" || state === "updating") && check && (
          <>
            <button
              className="button primary"
              disabled={state === "updating"}
              title={`Update ${group.version || "this"} → ${check.review.version || "the latest"}`}
              onClick={() => void applyUpdate()}
            >
              {state === "updating" ? "Updating…" : `Update to ${check.review.version || "the latest"}`}
            </button>
            <h3>What changed</h3>
            <ul className="files">
              {check.added.map((f) => (
                <li key={`+${f}`}>+ {f}</li>
              ))}
              {check.changed.map((f) => (
                <li key={`~${f}`}>~ {f}</li>
              ))}
              {check.removed.map((f) => (
                <li key={`-${f}`}>− {f}</li>
              ))}
            </ul>
            {newerWarning(check.review) && <p className="warn">{newerWarning(check.review)}</p>}
          </>
        )}
        {error && (
          <p className="error-line" role="alert">
            {error}
          </p>
        )}
      </div>
      <button className="button danger" onClick={() => setAsking(true)}>
        Uninstall
      </button>
      <Dialog.Root open={asking} onOpenChange={setAsking}>
        <Dialog.Portal>
          <Dialog.Overlay className="scrim" />
          <Dialog.Content className="dialog plugins-dialog">
            <Dialog.Title>Uninstall {group.name}?</Dialog.Title>
            <Dialog.Description className="dialog-description">
              Its folder is removed ({group.skills.map((s) => s.dir).join(", ")}). The agents no longer find it.
            </Dialog.Description>
            <div className="dialog-actions">
              <button className="button" onClick={() => setAsking(false)}>
                Keep it
              </button>
              <button className="button danger" onClick={() => void uninstallAll()}>
                Uninstall
              </button>
            </div>
          </Dialog.Content>
        </Dialog.Portal>
      </Dialog.Root>
    </aside>
  );
}

function AddSkillDialog(props: { onClose: (installed: boolean) => void }) {
  const store = useStoreObject();
  const projects = useStore((s) => s.projects);
  const [from, setFrom] = useState("");
  const [review, setReview] = useState<SkillReview | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [scope, setScope] = useState<"machine" | "project">("machine");
  const [projectId, setProjectId] = useState(projects[0]?.id ?? "");
  const [agents, setAgents] = useState<string[]>(["claude"]);

  const readSource = async () => {
    setBusy(true);
    setError(null);
    try {
      setReview((await store.api.skillsReview(from)) as SkillReview);
    } catch (failure) {
      setError(errorText(failure));
    }
    setBusy(false);
  };
  const install = async () => {
    if (!review) return;
    setBusy(true);
    setError(null);
    try {
      await store.api.skillsInstall(review.dir, review.name, scope, scope === "project" ? projectId : undefined, agents, from.trim());
      props.onClose(true);
    } catch (failure) {
      setError(errorText(failure));
      setBusy(false);
    }
  };
  const toggle = (agent: string) => setAgents((a) => (a.includes(agent) ? a.filter((x) => x !== agent) : [...a, agent]));

  return (
    <Dialog.Root open onOpenChange={(o) => !o && !busy && props.onClose(false)}>
      <Dialog.Portal>
        <Dialog.Overlay className="scrim" />
        <Dialog.Content className="dialog plugins-dialog">
          <Dialog.Title>{review ? `Install ${review.name}` : "Add a skill from git or a folder"}</Dialog.Title>
          <Dialog.Description className="dialog-description">
            {review
              ? `Skill${version(review.version)}${review.source ? ` · ${review.source}` : ""}`
              : "Its source is read before anything is installed. Nothing of it runs here."}
          </Dialog.Description>
          <label className="field">
            Git address or folder
            <input
              value={from}
              placeholder="https://github.com/owner/skill.git or /home/you/skills/my-skill"
              onChange={(e) => {
                setFrom(e.target.value);
                setReview(null);
              }}
            />
          </label>
          <button className="button" disabled={busy || from.trim() === ""} onClick={() => void readSource()}>
            {busy && !review ? "Reading…" : "Read the source"}
          </button>
          {review && (
            <>
              <h3>What it adds</h3>
              <p>{review.description || "No description."}</p>
              <ul className="files">
                {review.files.map((f) => (
                  <li key={f}>{f}</li>
                ))}
              </ul>
              <h3>What it can do</h3>
              <p className={review.scripts.length ? "warn" : "quiet"}>
                {review.scripts.length ? `Holds scripts an agent may run: ${review.scripts.join(", ")}` : "Runs no commands: instructions only"}
              </p>
              <p className={review.network.length ? "warn" : "quiet"}>
                {review.network.length ? `Names the network: ${review.network.join(", ")}` : "Names no address on the network"}
              </p>
              {review.skipped && review.skipped.length > 0 && (
                <p className="warn">Links that lead out of the skill, left out: {review.skipped.join(", ")}</p>
              )}
              {review.unscanned && review.unscanned.length > 0 && (
                <p className="warn">Too large or not plain files, not read for network addresses: {review.unscanned.join(", ")}</p>
              )}
              <fieldset className="choices" aria-label="Install for">
                <legend>Install for</legend>
                <label className="check">
                  <input type="radio" name="scope" checked={scope === "machine"} onChange={() => setScope("machine")} />
                  This machine
                </label>
                <label className="check">
                  <input
                    type="radio"
                    name="scope"
                    disabled={projects.length === 0}
                    checked={scope === "project"}
                    onChange={() => setScope("project")}
                  />
                  A project
                </label>
                {scope === "project" && (
                  <select aria-label="Project" value={projectId} onChange={(e) => setProjectId(e.target.value)}>
                    {projects.map((p) => (
                      <option key={p.id} value={p.id}>
                        {p.name}
                      </option>
                    ))}
                  </select>
                )}
              </fieldset>
              {scope === "machine" && (
                <div className="check-row" role="group" aria-label="For">
                  For
                  {(["claude", "codex"] as const).map((agent) => (
                    <label key={agent} className="check">
                      <input type="checkbox" checked={agents.includes(agent)} onChange={() => toggle(agent)} />
                      {agentWord(agent)}
                    </label>
                  ))}
                </div>
              )}
              <p className="quiet">The whole workspace's plugins and skills are installed through Pelko, where the owner approves them.</p>
            </>
          )}
          {error && (
            <p className="error-line" role="alert">
              {error}
            </p>
          )}
          <div className="dialog-actions">
            <button className="button" disabled={busy} onClick={() => props.onClose(false)}>
              Cancel
            </button>
            {review && (
              <button
                className="button primary"
                disabled={busy || (scope === "machine" && agents.length === 0)}
                onClick={() => void install()}
              >
                Install
              </button>
            )}
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

type Outcome = { name: string; asked: boolean } | null;

function PluginReviewDialog(props: {
  listing: PluginListing;
  connected: boolean;
  workspace: WorkspacePlugins | null;
  onClose: (outcome: Outcome) => void;
}) {
  const store = useStoreObject();
  const projects = useStore((s) => s.projects);
  const { listing, workspace } = props;
  const [review, setReview] = useState<PluginReview | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const entry = workspace?.plugins.find((p) => p.name === listing.name && p.marketplace === listing.marketplace);
  const workspacePossible = props.connected && workspace !== null && entry?.status !== "approved" && entry?.status !== "requested";
  const [picked, setPicked] = useState<"workspace" | "machine" | "project" | null>(null);
  const scope = picked === "workspace" && !workspacePossible ? "machine" : (picked ?? (workspacePossible ? "workspace" : "machine"));
  const setScope = (s: "workspace" | "machine" | "project") => setPicked(s);
  const [projectId, setProjectId] = useState(projects[0]?.id ?? "");

  useEffect(() => {
    let live = true;
    store.api
      .pluginsReview(listing.marketplace, listing.name)
      .then((r: unknown) => live && setReview(r as PluginReview))
      .catch((failure: unknown) => live && setError(errorText(failure)));
    return () => {
      live = false;
    };
  }, [store, listing]);

  const install = async () => {
    if (!review) return;
    setBusy(true);
    setError(null);
    try {
      if (scope === "workspace") {
        await store.api.workspacePluginRequest({
          name: listing.name,
          kind: "plugin",
          marketplace: listing.marketplace,
          source: listing.source,
          version: review.version || listing.version,
          description: review.description || listing.description,
          adds: review.parts,
          summary: `Read by Pelko Desktop: ${reviewSummary(review)}`,
        });
        props.onClose({ name: listing.name, asked: true });
        return;
      }
      await store.api.pluginsInstall(listing.marketplace, listing.name, scope, scope === "project" ? projectId : undefined);
      props.onClose({ name: listing.name, asked: false });
    } catch (failure) {
      setError(errorText(failure));
      setBusy(false);
    }
  };
  const openSource = async () => {
    if (!review) return;
    const url = isWebAddress(review.source) ? review.source : `file://${review.dir}`;
    try {
      await store.api.openUrl(url);
    } catch (failure) {
      store.fail(errorText(failure));
    }
  };
  const where = listing.source && listing.source !== "local" ? listing.source : listing.marketplace;
  const projectName = projects.find((p) => p.id === projectId)?.name ?? projects[0]?.name;

  return (
    <Dialog.Root open onOpenChange={(o) => !o && !busy && props.onClose(null)}>
      <Dialog.Portal>
        <Dialog.Overlay className="scrim" />
        <Dialog.Content className="dialog plugins-dialog">
          <Dialog.Title>Install {listing.name}</Dialog.Title>
          <Dialog.Description className="dialog-description">
            Plugin{version(review?.version || listing.version)} · {where}
            {review?.commit ? ` @ ${review.commit}` : ""}
          </Dialog.Description>
          {!review && !error && <p className="quiet">Reading the source…</p>}
          {review && (
            <>
              <h3>What it adds</h3>
              {review.parts.length ? (
                <ul className="parts">
                  {review.parts.map((p) => (
                    <li key={`${p.kind}/${p.name}`}>
                      <span className="badge">{p.kind}</span> <strong>{p.name}</strong> <span className="quiet">{p.what}</span>
                    </li>
                  ))}
                </ul>
              ) : (
                <p>{review.description || "Nothing this app can name: read its files."}</p>
              )}
              <h3>What it can do</h3>
              <ul>
                <li>Read files of the project</li>
                <li>{networkLine(review.network)}</li>
                <li className={review.scripts.length ? "warn" : ""}>{runsLine(review.scripts)}</li>
              </ul>
              <p className="quiet" title={review.dir}>
                {reviewReadLine(review)}{" "}
                {review.scripts.length === 0 && (
                  <button className="link" title={review.dir} onClick={() => void openSource()}>
                    Summary ↗
                  </button>
                )}
              </p>
              <fieldset className="choices" aria-label="Install for">
                <legend>Install for</legend>
                <label className="check">
                  <input type="radio" name="plugin-scope" checked={scope === "machine"} onChange={() => setScope("machine")} />
                  This machine <span className="quiet">Every thread of Claude Code on this computer</span>
                </label>
                <label className="check">
                  <input
                    type="radio"
                    name="plugin-scope"
                    disabled={!workspacePossible}
                    checked={scope === "workspace"}
                    onChange={() => setScope("workspace")}
                  />
                  {workspace ? `Workspace ${workspace.workspace}` : "The workspace"}{" "}
                  <span className="quiet">
                    {!props.connected
                      ? "Sign in to Pelko to install it for the whole workspace"
                      : entry?.status === "approved"
                        ? `Already installed on Pelko for ${workspace?.workspace}`
                        : entry?.status === "requested"
                          ? "Already asked: waiting for the owner"
                          : "Every machine and runner of the team — the owner approves first"}
                  </span>
                </label>
                <label className="check">
                  <input
                    type="radio"
                    name="plugin-scope"
                    disabled={projects.length === 0}
                    checked={scope === "project"}
                    onChange={() => setScope("project")}
                  />
                  {projects.length ? `Project ${projectName}` : "A project"} <span className="quiet">Only threads of this project</span>
                </label>
                {scope === "project" && (
                  <select aria-label="Project" value={projectId} onChange={(e) => setProjectId(e.target.value)}>
                    {projects.map((p) => (
                      <option key={p.id} value={p.id}>
                        {p.name}
                      </option>
                    ))}
                  </select>
                )}
              </fieldset>
              <div className="check-row" role="group" aria-label="For">
                For{" "}
                <label className="check">
                  <input type="checkbox" checked disabled /> Claude Code
                </label>
                <label
                  className="check"
                  title={scope === "workspace" ? "The cloud gives the plugin to every runner of the workspace, Codex too" : "Codex has no plugins"}
                >
                  <input type="checkbox" checked={scope === "workspace"} disabled /> Codex
                </label>
              </div>
              <p className="quiet">
                {scope === "workspace"
                  ? "The cloud keeps the request and what was read here; the owner approves it in the Pelko web app, and every machine of the workspace then installs it."
                  : "For Claude Code: installed with its own claude plugin install. Codex has no plugins."}
              </p>
            </>
          )}
          {error && (
            <p className="error-line" role="alert">
              {error}
            </p>
          )}
          <div className="dialog-actions">
            {review && (
              <button className="button" title={review.dir} onClick={() => void openSource()}>
                Read the source
              </button>
            )}
            <button className="button" disabled={busy} onClick={() => props.onClose(null)}>
              Cancel
            </button>
            {review && (scope === "workspace" || !listing.installed) && (
              <button className="button primary" disabled={busy || (scope === "project" && !projectId)} onClick={() => void install()}>
                {scope === "workspace" ? (busy ? "Asking…" : "Ask the owner to install") : busy ? "Installing…" : "Install"}
              </button>
            )}
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

/** Installing several workspace plug-ins: each one's review first, then one confirmation. */
function BulkInstallDialog(props: { entries: WorkspacePlugin[]; onClose: (changed: boolean) => void }) {
  const store = useStoreObject();
  const [reviews, setReviews] = useState<Record<string, PluginReview | string>>({});
  const [running, setRunning] = useState<string | null>(null);
  const [done, setDone] = useState<string[]>([]);
  const [failure, setFailure] = useState<string | null>(null);
  const [finished, setFinished] = useState(false);

  useEffect(() => {
    let live = true;
    for (const entry of props.entries) {
      store.api
        .pluginsReview(entry.marketplace, entry.name)
        .then((r: unknown) => live && setReviews((all) => ({ ...all, [entry.id]: r as PluginReview })))
        .catch((e: unknown) => live && setReviews((all) => ({ ...all, [entry.id]: errorText(e) })));
    }
    return () => {
      live = false;
    };
  }, [store, props.entries]);

  const allRead = props.entries.every((e) => typeof reviews[e.id] === "object");
  const installAll = async () => {
    const names: string[] = [];
    for (const entry of props.entries) {
      setRunning(entry.id);
      try {
        await store.api.pluginsInstall(entry.marketplace, entry.name, "machine", undefined);
        names.push(entry.name);
        setDone([...names]);
      } catch (e) {
        setFailure(`${entry.name}: ${errorText(e)}`);
        break;
      }
    }
    setRunning(null);
    setFinished(true);
  };

  return (
    <Dialog.Root open onOpenChange={(o) => !o && running === null && props.onClose(finished)}>
      <Dialog.Portal>
        <Dialog.Overlay className="scrim" />
        <Dialog.Content className="dialog plugins-dialog">
          <Dialog.Title>Install {props.entries.length} plugins on this machine</Dialog.Title>
          <Dialog.Description className="dialog-description">Each one's source is read here first; nothing is installed until you confirm.</Dialog.Description>
          <ul className="plugin-rows">
            {props.entries.map((entry) => {
              const r = reviews[entry.id];
              return (
                <li key={entry.id} aria-label={entry.name}>
                  <strong>{entry.name}</strong> <span className="quiet">{entry.marketplace}</span>{" "}
                  {running === entry.id ? (
                    <span className="quiet">Installing…</span>
                  ) : r === undefined ? (
                    <span className="quiet">Reading the source…</span>
                  ) : typeof r === "string" ? (
                    <span className="error-line">{r}</span>
                  ) : (
                    <span className={r.scripts.length ? "warn" : "quiet"}>{reviewReadLine(r)}</span>
                  )}
                </li>
              );
            })}
          </ul>
          {failure && (
            <p className="error-line" role="alert">
              {failure}
            </p>
          )}
          {done.length > 0 && <p className="note">Installed on this machine: {done.join(", ")}.</p>}
          <div className="dialog-actions">
            <button className="button" disabled={running !== null} onClick={() => props.onClose(finished)}>
              {finished ? "Close" : "Cancel"}
            </button>
            {!finished && (
              <button className="button primary" disabled={!allRead || running !== null} onClick={() => void installAll()}>
                {running !== null ? "Installing…" : "Install all"}
              </button>
            )}
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
