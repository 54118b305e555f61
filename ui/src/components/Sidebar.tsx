import * as Popover from "@radix-ui/react-popover";
import {
  FolderPlus,
  Bot,
  CalendarClock,
  Check,
  ChevronDown,
  ChevronRight,
  Folder,
  Globe,
  Home as HomeIcon,
  Laptop,
  PanelLeftClose,
  Plus,
  Puzzle,
  Search,
  Settings,
  Target,
  Trash2,
} from "lucide-react";
import { useEffect, useMemo, useState } from "react";
import { agentInitials, agentName, formatShortAge, personFirst, personInitials, personName, plural, providerLabel } from "../lib/format";
import { useStore, useStoreObject } from "../store/react";
import { needsYou, projectGroups, threadWorkspace, type ProjectGroup, type WorkspaceGroup, workspaceGroups } from "../store/derive";
import { type State, threadState, workspaceMode } from "../store/store";
import type { Thread } from "../types";
import { Mark, WorkspaceMark } from "./Marks";
import { onDragRegion } from "./WindowFrame";

function useClock(ms: number) {
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), ms);
    return () => clearInterval(timer);
  }, [ms]);
  return now;
}

export function Sidebar() {
  const store = useStoreObject();
  const s = useStore((x) => x);
  const now = useClock(30_000);
  const mode = workspaceMode(s.ws);
  const view = s.view;
  return (
    <nav className="sidebar" aria-label="Threads and navigation">
      {mode ? (
        <WorkspaceSwitcher />
      ) : (
        <div className="brand-row" data-drag-region onPointerDown={onDragRegion(store)}>
          <Mark />
          <span className="brand-name">Pelko</span>
          <span className="strip-spacer" />
          <button className="icon-button" aria-label="Fold the left column" title="Fold the left column" onClick={store.toggleSidebar}>
            <PanelLeftClose size={15} />
          </button>
        </div>
      )}
      <div className="side-entries">
        <button className={`side-row${view.kind === "home" ? " active" : ""}`} onClick={() => store.goHome()}>
          <Plus size={15} /> <span className="side-label">New thread</span> <kbd>Ctrl N</kbd>
        </button>
        <button className="side-row" aria-label="Search threads and commands" onClick={store.openPalette}>
          <Search size={15} /> <span className="side-label">Search</span> <kbd className="keys" data-keys="Ctrl K" aria-hidden />
        </button>
        <button className={`side-row${view.kind === "addRepo" ? " active" : ""}`} onClick={() => store.goAddRepo()}>
          <FolderPlus size={15} /> <span className="side-label">Add a repository</span>
        </button>
      </div>
      <div className="side-entries">
        <button
          className={`side-row${view.kind === "overview" || view.kind === "addRepo" ? " active" : ""}`}
          onClick={() => (mode ? store.goOverview() : store.goHome())}
        >
          <HomeIcon size={15} /> <span className="side-label">Home</span>
        </button>
        <button className={`side-row${view.kind === "pelko" ? " active" : ""}`} onClick={() => store.goPelko()}>
          <Target size={15} /> <span className="side-label">Initiatives</span>
          {s.initiativeCount > 0 && <span className="count">{s.initiativeCount}</span>}
        </button>
        <button className={`side-row${view.kind === "schedules" ? " active" : ""}`} onClick={store.goSchedules}>
          <CalendarClock size={15} /> <span className="side-label">Schedules</span>
        </button>
        <button className={`side-row${view.kind === "agents" ? " active" : ""}`} onClick={store.goAgents}>
          <Bot size={15} /> <span className="side-label">Agents</span>
        </button>
        <button className={`side-row${view.kind === "skills" ? " active" : ""}`} onClick={store.goSkills}>
          <Puzzle size={15} /> <span className="side-label">Plugins &amp; skills</span>
          {Object.keys(s.updates).length > 0 && <span className="dot attention" aria-label="Something to look at" />}
        </button>
      </div>
      <div className="side-scroll">
        <NeedsYou s={s} mode={mode} />
        {mode ? <WorkspaceThreads s={s} now={now} /> : projectGroups(s).map((g) => <ProjectGroupView key={g.project.id} group={g} s={s} now={now} nested={false} />)}
      </div>
      <UpdateBanner s={s} />
      <SidebarFooter s={s} />
    </nav>
  );
}

function NeedsYou({ s, mode }: { s: State; mode: boolean }) {
  const store = useStoreObject();
  const [expanded, setExpanded] = useState(false);
  const { asks, threads, others } = useMemo(() => needsYou(s), [s]);
  const rows = [
    ...asks.map((ask) => (
      <button
        key={`ask-${ask.id}`}
        className={`side-row thread-row${s.view.kind === "ask" && s.view.id === ask.id ? " active" : ""}`}
        title={`${ask.from?.name ?? ""}'s agent asks you, as ${ask.role ?? ""}`}
        onClick={() => store.openAsk(ask.id)}
      >
        <span className="dot needs" />
        <span className="side-label">
          {ask.role} · {ask.from?.name}
        </span>
        <span className="reason">ask</span>
      </button>
    )),
    ...threads.map(({ thread, reason }) => (
      <button
        key={`needs-${thread.id}`}
        className={`side-row thread-row${s.view.kind === "thread" && s.view.id === thread.id ? " active" : ""}`}
        onClick={() => void store.openThread(thread.id)}
      >
        {mode ? <ThreadWorkspaceMark s={s} thread={thread} /> : <span className="dot needs" />}
        <span className="side-label">{thread.title || "New thread"}</span>
        <span className="reason">{reason}</span>
      </button>
    )),
  ];
  const limit = mode && !expanded ? 2 : rows.length;
  return (
    <>
      {rows.length > 0 && (
        <section className="side-section">
          <h2 className="side-heading">
            Needs you <span className="count">{rows.length}</span>
          </h2>
          {rows.slice(0, limit)}
          {rows.length > limit && (
            <button className="side-more" onClick={() => setExpanded(true)}>
              +{rows.length - limit} more
            </button>
          )}
        </section>
      )}
      {others.length > 0 && (
        <section className="side-section">
          <h2 className="side-heading">
            Waiting on others <span className="count">{others.length}</span>
          </h2>
          {others.map(({ thread, teammate }) => (
            <button
              key={thread.id}
              className={`side-row thread-row${s.view.kind === "thread" && s.view.id === thread.id ? " active" : ""}`}
              onClick={() => void store.openThread(thread.id)}
            >
              <span className="dot quiet" />
              <span className="side-label">{thread.title || "New thread"}</span>
              <span className="reason">waits on {teammate || "a teammate"}</span>
            </button>
          ))}
        </section>
      )}
    </>
  );
}

function ThreadWorkspaceMark({ s, thread }: { s: State; thread: Thread }) {
  const slug = threadWorkspace(s, thread);
  const index = s.ws?.workspaces.findIndex((w) => w.slug === slug) ?? -1;
  const ws = index >= 0 ? s.ws!.workspaces[index] : null;
  return <WorkspaceMark name={ws?.name ?? ""} index={index} machine={!ws} />;
}

const STATE_TEXT: Record<string, string> = {
  idle: "Not started",
  running: "The agent is working",
  done: "Done",
  failed: "Failed",
  stopped: "Stopped",
};

function ThreadRow({ thread, s, now, dim, mark }: { thread: Thread; s: State; now: number; dim?: boolean; mark?: boolean }) {
  const store = useStoreObject();
  const state = threadState(s, thread);
  const dot = state === "needs" ? "needs" : thread.status === "running" ? "running" : thread.status === "failed" ? "failed" : thread.unread ? "unread" : "quiet";
  const stateText = state === "needs" ? "The agent waits for your answer" : (STATE_TEXT[thread.status] ?? thread.status);
  const active = !dim && s.view.kind === "thread" && s.view.id === thread.id;
  const title = thread.title || "New thread";
  return (
    <button
      className={`side-row thread-row${active ? " active" : ""}${dim ? " dim" : ""}`}
      title={`${title} — ${stateText}`}
      onClick={() => void store.openThread(thread.id)}
    >
      {mark ? <ThreadWorkspaceMark s={s} thread={thread} /> : <span className={`dot ${dot}`} />}
      <span className="side-label">{title}</span>
      <span className="age">{thread.status === "running" && state !== "needs" ? "now" : formatShortAge(thread.updated_at, now)}</span>
    </button>
  );
}

function ProjectGroupView({ group, s, now, nested }: { group: ProjectGroup; s: State; now: number; nested: boolean }) {
  const store = useStoreObject();
  const [showArchived, setShowArchived] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const { project, threads } = group;
  const onScreen = s.view.kind === "thread" ? s.view.id : null;
  const shown = threads.filter((t) => !s.archived[t.id] || t.id === onScreen);
  const archived = threads.filter((t) => s.archived[t.id] && t.id !== onScreen);
  const link = s.links[project.id];
  return (
    <section className={`project-group${nested ? " nested" : ""}`}>
      <div className="project-head" title={project.path}>
        {project.namespace ? <Globe size={14} /> : <Folder size={14} />}
        <span className="side-label">{project.name}</span>
        {link && (
          <button
            className="chip small"
            title={`Pelko project ${link.name} (${link.workspace}): see its initiatives`}
            onClick={() => store.goPelko(link.key)}
          >
            {link.key}
          </button>
        )}
        <button
          className="icon-button"
          title={`New thread across ${project.name}'s namespace`}
          aria-label={`New thread in ${project.name}`}
          onClick={() => store.goHome({ projectId: project.id })}
        >
          <Plus size={13} />
        </button>
        <button
          className="icon-button"
          title="Remove this project from Pelko Desktop"
          aria-label={`Remove ${project.name}`}
          onClick={() => setConfirming(true)}
        >
          <Trash2 size={13} />
        </button>
      </div>
      {confirming && (
        <div className="confirm-inline">
          <p>
            Remove {project.name} and its {plural(threads.length, "thread")} from the app? The folder stays on disk.
          </p>
          <button className="button" onClick={() => setConfirming(false)}>
            Keep
          </button>
          <button
            className="button danger"
            onClick={() => {
              setConfirming(false);
              void store.removeProject(project.id);
            }}
          >
            Remove
          </button>
        </div>
      )}
      {shown.map((t) => (
        <ThreadRow key={t.id} thread={t} s={s} now={now} />
      ))}
      {shown.length === 0 && <p className="side-empty">{threads.length ? "No thread in progress." : "No thread yet."}</p>}
      {archived.length > 0 && (
        <>
          <button className="side-more" onClick={() => setShowArchived(!showArchived)}>
            {showArchived ? `Hide ${archived.length} archived` : `Show ${archived.length} archived`}
          </button>
          {showArchived && archived.map((t) => <ThreadRow key={t.id} thread={t} s={s} now={now} dim />)}
        </>
      )}
    </section>
  );
}

function WorkspaceThreads({ s, now }: { s: State; now: number }) {
  const store = useStoreObject();
  const [folded, setFolded] = useState<Record<string, boolean>>({});
  const prefs = s.wsPrefs;
  const groups = workspaceGroups(s);
  const listed = groups.filter((g) => g.slug !== null);
  const focus = prefs.focus;
  const current = focus && focus !== "machine" ? focus : (listed.find((g) => g.state === "signed_in")?.slug ?? null);

  let body: React.ReactNode;
  if (prefs.group === "project") {
    body = projectGroups(s).map((g) => <ProjectGroupView key={g.project.id} group={g} s={s} now={now} nested={false} />);
  } else if (prefs.group === "status") {
    const onScreen = s.view.kind === "thread" ? s.view.id : null;
    const live = s.threads.filter((t) => !s.archived[t.id] || t.id === onScreen);
    const sections: [string, Thread[]][] = [
      ["Needs you", live.filter((t) => threadState(s, t) === "needs")],
      ["Running", live.filter((t) => threadState(s, t) === "running")],
      ["Done", live.filter((t) => !["needs", "running"].includes(threadState(s, t)))],
    ];
    body = sections
      .filter(([, list]) => list.length)
      .map(([title, list]) => (
        <section key={title} className="side-section">
          <h2 className="side-heading">
            {title} <span className="count">{list.length}</span>
          </h2>
          {list.map((t) => (
            <ThreadRow key={t.id} thread={t} s={s} now={now} mark />
          ))}
        </section>
      ));
  } else {
    const visible = groups.filter((g) => !(prefs.hideSignedOut && (g.state === "signed_out" || g.state === "gone")));
    const focused = focus === null ? visible : visible.filter((g) => (focus === "machine" ? g.slug === null : g.slug === focus));
    const hidden = groups.filter((g) => !focused.includes(g));
    const startsFolded = (g: WorkspaceGroup) =>
      g.state === "signed_out" ||
      g.state === "gone" ||
      (listed.length > 1 && prefs.collapseIdle && !g.running.length && !g.needs.length && g.slug !== focus && !(focus === "machine" && g.slug === null));
    body = (
      <>
        {focused.map((g) => {
          const key = g.slug ?? "machine";
          const isFolded = folded[key] === undefined ? startsFolded(g) : folded[key];
          return (
            <WorkspaceGroupView
              key={key}
              group={g}
              s={s}
              now={now}
              folded={isFolded}
              current={g.slug === current}
              onFold={() => setFolded({ ...folded, [key]: !isFolded })}
            />
          );
        })}
        {focus !== null && hidden.length > 0 && (
          <button className="side-more" title="Show every workspace (Ctrl 0)" onClick={() => store.setWsPrefs({ focus: null })}>
            {plural(hidden.length, "workspace")} hidden · {hidden.reduce((n, g) => n + g.running.length, 0)} running
          </button>
        )}
        {focus !== null && focus !== "machine" && (
          <button className="side-row" onClick={() => store.setWsPrefs({ focus: "machine" })}>
            <Laptop size={14} /> <span className="side-label">This machine only</span>
            <span className="age">{plural(groups[groups.length - 1].projects.length, "repo")}</span>
          </button>
        )}
      </>
    );
  }
  return (
    <section className="side-section">
      <div className="side-heading">
        Threads <GroupByMenu />
      </div>
      {body}
    </section>
  );
}

function WorkspaceGroupView(props: {
  group: WorkspaceGroup;
  s: State;
  now: number;
  folded: boolean;
  current: boolean;
  onFold: () => void;
}) {
  const { group, s, now, folded, current, onFold } = props;
  const store = useStoreObject();
  const chevron = folded ? <ChevronRight size={13} /> : <ChevronDown size={13} />;
  if (group.slug === null) {
    return (
      <section className="workspace-group">
        <button className="workspace-head" onClick={onFold}>
          {chevron}
          <Laptop size={14} /> <span className="side-label">This machine only</span>
          <span className="age">{plural(group.projects.length, "repo")}</span>
        </button>
        {!folded && group.projects.map((g) => <ProjectGroupView key={g.project.id} group={g} s={s} now={now} nested />)}
      </section>
    );
  }
  const signedIn = group.state === "signed_in";
  const pages: [string, () => void, string][] = [
    ["Docs", store.goDocs, "docs"],
    ["UX", store.goUx, "ux"],
    ["Marketing", store.goMarketing, "marketing"],
    ["Artifacts", store.goArtifacts, "artifacts"],
  ];
  return (
    <section className="workspace-group">
      <div className="workspace-head">
        <button className="icon-button" aria-label={`${folded ? "Unfold" : "Fold"} ${group.name}`} onClick={onFold}>
          {chevron}
        </button>
        <WorkspaceMark name={group.name} index={group.index} />
        <span className="side-label">{group.name}</span>
        {!signedIn && (
          <span className="quiet-note">
            <span className="dot failed" /> {group.state === "gone" ? "not in this account" : "signed out"}
          </span>
        )}
        {signedIn && current && (
          <span className="page-buttons">
            {pages.map(([label, go, kind]) => (
              <button
                key={label}
                className={`chip small${s.view.kind === kind ? " active" : ""}`}
                aria-label={`${label} of ${group.slug}`}
                title={`Pelko ${label}`}
                onClick={go}
              >
                {label}
              </button>
            ))}
          </span>
        )}
        {signedIn && <span className="pill">{group.running.length}</span>}
      </div>
      {!folded &&
        (signedIn ? (
          group.projects.length ? (
            group.projects.map((g) => <ProjectGroupView key={g.project.id} group={g} s={s} now={now} nested />)
          ) : (
            <p className="side-empty">No threads yet</p>
          )
        ) : (
          <button className="side-more" onClick={() => store.goSettings("workspaces")}>
            {group.state === "gone" ? "No longer in the account signed in here · Sign in again" : "No key on this machine · Sign in again"}
          </button>
        ))}
    </section>
  );
}

function GroupByMenu() {
  const store = useStoreObject();
  const prefs = useStore((s) => s.wsPrefs);
  const [open, setOpen] = useState(false);
  const options: [WsGroup, string, string][] = [
    ["workspace", "Workspace", "then project"],
    ["project", "Project", "all workspaces mixed"],
    ["status", "Status", "needs you, running, done"],
  ];
  return (
    <Popover.Root open={open} onOpenChange={setOpen}>
      <Popover.Trigger className="chip small">by {prefs.group}</Popover.Trigger>
      <Popover.Portal>
        <Popover.Content className="menu" aria-label="Group threads by" align="end">
          <div className="menu-title">Group threads by</div>
          {options.map(([id, label, hint]) => (
            <button
              key={id}
              className="menu-row"
              onClick={() => {
                store.setWsPrefs({ group: id });
                setOpen(false);
              }}
            >
              <span className="menu-label">{label}</span>
              <span className="menu-hint">{hint}</span>
              {prefs.group === id && <Check size={13} />}
            </button>
          ))}
          <label className="menu-row">
            <input type="checkbox" checked={prefs.hideSignedOut} onChange={(e) => store.setWsPrefs({ hideSignedOut: e.target.checked })} />
            Hide signed-out workspaces
          </label>
          <label className="menu-row">
            <input type="checkbox" checked={prefs.collapseIdle} onChange={(e) => store.setWsPrefs({ collapseIdle: e.target.checked })} />
            Collapse workspaces with nothing running
          </label>
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}
type WsGroup = "workspace" | "project" | "status";

function WorkspaceSwitcher() {
  const store = useStoreObject();
  const s = useStore((x) => x);
  const [query, setQuery] = useState("");
  const groups = workspaceGroups(s);
  const listed = groups.filter((g) => g.slug !== null);
  const machine = groups[groups.length - 1];
  const focus = s.wsPrefs.focus;
  const focused = listed.find((g) => g.slug === focus);
  const q = query.toLowerCase();
  const matching = listed.filter((g) => g.name.toLowerCase().includes(q) || (g.slug ?? "").toLowerCase().includes(q));
  const choose = (value: string | null) => {
    store.setWsPrefs({ focus: value });
    store.openSwitcher(false);
  };
  return (
    <div className="brand-row" data-drag-region onPointerDown={onDragRegion(store)}>
      <Popover.Root
        open={s.switcher}
        onOpenChange={(open) => {
          if (open) setQuery("");
          store.openSwitcher(open);
        }}
      >
        <Popover.Trigger className="switcher-button" title="Workspaces: focus on one or show all (Ctrl ⇧ W)">
          {focused ? <WorkspaceMark name={focused.name} index={focused.index} /> : <Mark />}
          <span className="switcher-text">
            <span className="brand-name">{focused ? focused.name : "Pelko"}</span>
            <span className="quiet-note">
              {focused
                ? `Focused · ${plural(listed.length - 1, "more workspace")}`
                : `${plural(listed.length, "workspace")} · 1 machine`}
            </span>
          </span>
        </Popover.Trigger>
        <Popover.Portal>
          <Popover.Content className="menu switcher-menu" align="start">
            <div className="menu-search">
              <input autoFocus placeholder="Find a workspace" value={query} onChange={(e) => setQuery(e.target.value)} />
              <kbd>Ctrl ⇧ W</kbd>
            </div>
            <div className="menu-title">Show in the sidebar</div>
            {!query && (
              <button className="menu-row" onClick={() => choose(null)}>
                <span className="menu-label">All workspaces</span>
                <span className="menu-hint">Grouped by workspace · the default</span>
                {focus === null ? <Check size={13} /> : <kbd>Ctrl 0</kbd>}
              </button>
            )}
            {matching.map((g) => (
              <button key={g.slug} className="menu-row" onClick={() => choose(g.slug)}>
                <WorkspaceMark name={g.name} index={g.index} />
                <span className="menu-label">{g.name}</span>
                <span className="menu-hint">
                  {g.slug} · {g.state === "signed_in" ? g.role : g.state === "gone" ? "no longer in this account" : "signed out"}
                </span>
                <span className="pill" aria-label={`${g.running.length} running`}>
                  {g.running.length}
                </span>
                <span className="pill needs" aria-label={`${g.needs.length} need you`}>
                  {g.needs.length}
                </span>
                {focus === g.slug ? <Check size={13} /> : g.index < 9 ? <kbd>Ctrl {g.index + 1}</kbd> : null}
              </button>
            ))}
            <button className="menu-row" onClick={() => choose("machine")}>
              <Laptop size={14} />
              <span className="menu-label">This machine only</span>
              <span className="menu-hint">{plural(machine.projects.length, "repo")} with no workspace</span>
              {focus === "machine" && <Check size={13} />}
            </button>
            <button
              className="menu-row"
              onClick={() => {
                store.openSwitcher(false);
                store.api.openUrl(`${s.ws?.host ?? ""}/dashboard`).catch(() => {});
              }}
            >
              Add a workspace
            </button>
            <button className="menu-row" onClick={() => store.goSettings("workspaces")}>
              Manage workspaces
            </button>
            <p className="menu-note">Focus only filters the sidebar · Needs you and agents of hidden workspaces go on</p>
          </Popover.Content>
        </Popover.Portal>
      </Popover.Root>
      <button className="icon-button" aria-label="Fold the left column" title="Fold the left column" onClick={store.toggleSidebar}>
        <PanelLeftClose size={15} />
      </button>
    </div>
  );
}

function UpdateBanner({ s }: { s: State }) {
  const store = useStoreObject();
  const u = s.appUpdate;
  if (!u || u.phase !== "ready" || !u.version) return null;
  return (
    <div className="update-banner">
      <div>
        <strong>Pelko Desktop {u.version}</strong>
        <div className="quiet-note">{u.restartQueued ? "Restarts when the agents are done" : "Downloaded, ready to install"}</div>
      </div>
      {u.restartQueued ? (
        <button className="button" onClick={() => void store.cancelUpdateRestart()}>
          Not now
        </button>
      ) : (
        <button className="button primary" onClick={() => void store.restartToUpdate()}>
          Restart
        </button>
      )}
    </div>
  );
}

function SidebarFooter({ s }: { s: State }) {
  const store = useStoreObject();
  const persona = s.personas.find((p) => p.is_default) ?? null;
  const person = personName({ account: s.pelko?.me?.account, gitlab: s.pelko?.me?.gitlab, gitUser: s.gitUser });
  const name = agentName(persona, personFirst(person));
  const account = s.pelko?.me?.gitlab?.username || "Connected";
  return (
    <div className="sidebar-footer">
      <button className="agent-chip" title="The agent new threads start with" onClick={store.goAgents}>
        <span className="face">{agentInitials(name, personInitials(person))}</span>
        <span className="switcher-text">
          <span className="side-label">{name}</span>
          <span className="quiet-note">Default agent · {providerLabel(persona?.provider ?? "claude")}</span>
        </span>
      </button>
      <button
        className="icon-button"
        title={s.pelko?.connected ? `Pelko: ${account} · ${s.pelko.host ?? ""}` : "Sign in to Pelko"}
        aria-label="Settings"
        onClick={() => store.goSettings("workspaces")}
      >
        <Settings size={15} />
      </button>
    </div>
  );
}
