// The left column: the brand or the workspace switcher, the app's entries, what needs the person,
// the threads by project or workspace, the update banner and the default agent.
import { Bot, CalendarClock, FolderPlus, Home as HomeIcon, PanelLeftClose, Plus, Puzzle, Search, Target } from "lucide-react";
import { useStore, useStoreObject } from "../../store/react";
import { projectGroups } from "../../store/derive";
import { workspaceMode } from "../../store/store";
import { Mark } from "../Marks";
import { onDragRegion } from "../WindowFrame";
import { NeedsYou } from "./NeedsYou";
import { ProjectGroupView } from "./ProjectGroup";
import { SidebarFooter, UpdateBanner } from "./SidebarFooter";
import { useClock } from "./useSidebar";
import { lazyModule, useLazyModule } from "../../lazyScreen";

// The workspace switcher and the threads by workspace show only in workspace mode: their code
// (and the popovers') loads when the mode begins.
const workspaceParts = lazyModule(() =>
  Promise.all([import("./WorkspaceSwitcher"), import("./WorkspaceThreads")]).then(([switcher, threads]) => ({
    WorkspaceSwitcher: switcher.WorkspaceSwitcher,
    WorkspaceThreads: threads.WorkspaceThreads,
  })),
);

export function Sidebar() {
  const store = useStoreObject();
  const s = useStore((x) => x);
  const now = useClock(30_000, s.threads.length > 0);
  const mode = workspaceMode(s.ws);
  // Until their code is in, the brand and the projects' threads show as outside the mode.
  const parts = useLazyModule(workspaceParts, mode);
  const view = s.view;
  return (
    <nav className="sidebar" aria-label="Threads and navigation">
      {parts ? (
        <parts.WorkspaceSwitcher />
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
        {parts ? <parts.WorkspaceThreads s={s} now={now} /> : projectGroups(s).map((g) => <ProjectGroupView key={g.project.id} group={g} s={s} now={now} nested={false} />)}
      </div>
      <UpdateBanner s={s} />
      <SidebarFooter s={s} />
    </nav>
  );
}
