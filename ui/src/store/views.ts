// What the page shows: the view, the panels beside a thread, the overlays and the agent's browser
// window.
import { obj } from "../lib/items";
import { flagged } from "./core";
import { ProjectsSlice } from "./projects";
import type { Draft, State, View } from "./state";

type Panels = Pick<State, "showChanges" | "showPreview" | "showTerminal" | "openTask">;
// The panels beside a thread take turns: opening one closes the others.
const NO_PANEL: Panels = { showChanges: false, showPreview: false, showTerminal: false, openTask: null };

export abstract class ViewsSlice extends ProjectsSlice {
  /** Loads the code of the screen a start opens on; the start shows once it is in. */
  startScreenCode: ((view: View) => Promise<unknown>) | null = null;

  // ---- views -----------------------------------------------------------------------------

  goHome = (draft: Partial<Draft> = {}) =>
    this.set({ view: { kind: "home" }, draft: { projectId: null, text: "", origin: null, ...draft } });
  goSchedules = () => this.set({ view: { kind: "schedules" } });
  goAgents = () => this.set({ view: { kind: "agents" } });
  goDocs = () => this.set({ view: { kind: "docs" } });
  goUx = () => this.set({ view: { kind: "ux" } });
  goMarketing = () => this.set({ view: { kind: "marketing" } });
  goSkills = () => this.set({ view: { kind: "skills" } });
  goArtifacts = () => this.set({ view: { kind: "artifacts" } });
  goOverview = () => {
    this.set({ view: { kind: "overview" }, switcher: false });
    void this.refreshWorkspaces();
  };
  goSettings = (section = "workspaces") => {
    this.set({ view: { kind: "settings", section }, switcher: false });
    if (section === "workspaces" || section === "budgets") void this.refreshWorkspaces();
  };
  goAddRepo = (path: string | null = null, workspace: string | null = null) =>
    this.set({ view: { kind: "addRepo", path, workspace }, switcher: false });
  goPelko = (project?: string) => this.set({ view: { kind: "pelko" }, pelkoProject: project ?? null });
  openAsk = (id: string) => this.set({ view: { kind: "ask", id } });
  openTurn = (thread: string, item: number) => this.set({ view: { kind: "turn", thread, item } });
  setCrumb = (crumb: string | null) => this.set({ crumb });
  openSwitcher = (open = true) => this.set({ switcher: open });

  // ---- the agent's browser ---------------------------------------------------------------

  floatBrowser = (id: string) => this.set({ pip: id });
  dockBrowser = () => this.set({ pip: null });
  popOut = async (id: string) => {
    const answer = await this.guard<{ wayland?: boolean }>(() => this.api.popOut(id));
    if (!answer) return;
    this.set((s) => ({
      popped: { ...s.popped, [id]: obj(answer.value).wayland === true },
      pip: s.pip === id ? null : s.pip,
    }));
  };
  popIn = async (id: string) => {
    await this.guard(() => this.api.popIn(id));
  };
  takeOver = async (id: string, on: boolean) => {
    const answer = await this.guard(() => this.api.takeOver(id, on));
    if (!answer) return;
    this.browserOwnership(id, on && answer.value === true);
  };
  browserOwnership = (id: string, taken: boolean) => {
    if (!!this.state.taken[id] === taken) return;
    this.set((s) => ({ taken: flagged(s.taken, id, taken) }));
  };

  // ---- panels and overlays ---------------------------------------------------------------

  toggleChanges = () => this.set((s) => ({ ...NO_PANEL, showChanges: !s.showChanges }));
  showChangesPanel = () => this.set({ showChanges: true, showPreview: false, showTerminal: false });
  togglePreview = () => this.set((s) => ({ ...NO_PANEL, showPreview: !s.showPreview }));
  openBrowserTab = (tab: "preview" | "agent") =>
    this.set((s) => ({ ...NO_PANEL, showPreview: !(s.showPreview && s.previewTab === tab), previewTab: tab }));
  setPreviewTab = (tab: "preview" | "agent") => this.set({ previewTab: tab });
  toggleTerminal = () => this.set((s) => ({ ...NO_PANEL, showTerminal: !s.showTerminal }));
  openTaskPanel = (toolId: string | null) => this.set({ ...NO_PANEL, openTask: toolId });
  mentionFile = (threadId: string, path: string) => this.set({ mention: { threadId, path } });
  takeMention = () => {
    const mention = this.state.mention;
    this.set({ mention: null });
    return mention;
  };
  toggleSidebar = () => this.set((s) => ({ sidebarHidden: !s.sidebarHidden }));
  openPalette = () => this.set({ palette: true });
  closePalette = () => this.set({ palette: false });
}
