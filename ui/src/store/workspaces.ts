// Workspaces: the overview of the person's workspaces, the focus and the muted notifications.
import { type WsPrefs, writeWsPrefs } from "../lib/storage";
import type { WorkspacesOverview } from "../types";
import { StoreCore } from "./core";
import { projectWorkspace, startOfMonth, startOfToday, workspaceMode } from "./selectors";

export abstract class WorkspacesSlice extends StoreCore {
  abstract stop: (id: string) => Promise<void>;

  setWsPrefs = (changes: Partial<WsPrefs>) => {
    const before = this.state.wsPrefs;
    const prefs: WsPrefs = { ...before, ...changes };
    if ("focus" in changes) prefs.focusChosen = true;
    writeWsPrefs(prefs);
    this.set({ wsPrefs: prefs });
    if ("focus" in changes && changes.focus != null && !prefs.keepRunning) {
      for (const thread of this.state.threads) {
        if (thread.status === "running" && this.outsideFocus(thread.project_id, prefs.focus)) void this.stop(thread.id);
      }
    }
    if (("focus" in changes && changes.focus !== before.focus) || ("notifyOthers" in changes && changes.notifyOthers !== before.notifyOthers)) {
      void this.syncNotify();
    }
  };

  private outsideFocus(projectId: string, focus: string | null): boolean {
    if (focus === null) return false;
    return (projectWorkspace(this.state.ws, projectId) ?? "machine") !== focus;
  }

  /** The projects whose desktop notifications are muted. */
  mutedProjects(): string[] {
    const s = this.state;
    if (s.wsPrefs.notifyOthers || !s.wsPrefs.focus || !workspaceMode(s.ws)) return [];
    return s.projects.filter((p) => this.outsideFocus(p.id, s.wsPrefs.focus)).map((p) => p.id);
  }

  syncNotify = async () => {
    try {
      await this.api.notifyMuted(this.mutedProjects());
    } catch {
      // ignored
    }
  };

  refreshWorkspaces = async () => {
    const now = new Date(this.now());
    let ws: WorkspacesOverview;
    try {
      ws = await this.api.workspacesOverview(startOfToday(now), startOfMonth(now));
    } catch {
      return;
    }
    if (!ws || typeof ws !== "object") return;
    const prefs = this.state.wsPrefs;
    const list = Array.isArray(ws.workspaces) ? ws.workspaces : [];
    let focus = prefs.focus;
    const keeps = prefs.focusChosen && (focus === null || focus === "machine" || list.some((w) => w.slug === focus));
    if (!keeps) focus = list.length < 2 ? null : (list.find((w) => w.state === "signed_in")?.slug ?? null);
    this.set({ ws, wsPrefs: focus === prefs.focus ? prefs : { ...prefs, focus } });
    await this.syncNotify();
  };
}
