import { Maximize2, Minimize2, Minus, PanelLeftOpen, X } from "lucide-react";
import { errorText } from "../bridge/bridge";
import { useStore, useStoreObject } from "../store/react";
import type { State } from "../store/store";
import { onDragRegion } from "./WindowFrame";

const SETTINGS_LABELS: Record<string, string> = {
  general: "General",
  models: "Models & keys",
  permissions: "Permissions",
  budgets: "Budgets",
  workspaces: "Workspaces",
  skills: "Plugins & skills",
  plugins: "Plugins & skills",
  shortcuts: "Shortcuts",
  updates: "Updates",
};

export function breadcrumb(s: State): string[] {
  const view = s.view;
  const threadParts = (id: string) => {
    const thread = s.threads.find((t) => t.id === id);
    const project = s.projects.find((p) => p.id === thread?.project_id);
    return [project?.name ?? "", thread?.title || "New thread"];
  };
  switch (view.kind) {
    case "thread":
      return s.openTask ? threadParts(view.id) : [];
    case "turn": {
      const item = s.items[view.thread]?.find((i) => i.id === view.item);
      const role = (item?.data as { input?: { role?: unknown } } | null)?.input?.role;
      return [...threadParts(view.thread), typeof role === "string" && role ? role : "Your turn"];
    }
    case "schedules":
      return ["Schedules"];
    case "agents":
      return [s.crumb ?? "Agents"];
    case "overview":
    case "addRepo":
      return ["Home"];
    case "settings":
      return ["Settings", SETTINGS_LABELS[view.section] ?? view.section];
    case "ux":
      return s.crumb ? [s.crumb] : [];
    default:
      return [];
  }
}

export function WindowStrip({ maximized }: { maximized: boolean }) {
  const store = useStoreObject();
  const sidebarHidden = useStore((s) => s.sidebarHidden);
  const crumb = useStore((s) => breadcrumb(s).filter(Boolean).join(" / "));
  const run = (op: () => Promise<unknown>) => op().catch((f) => store.fail(errorText(f)));
  return (
    <div className="window-strip" data-drag-region onPointerDown={onDragRegion(store)}>
      {sidebarHidden && (
        <button className="icon-button" aria-label="Show the left column" title="Show the left column" onClick={store.toggleSidebar}>
          <PanelLeftOpen size={15} />
        </button>
      )}
      <span className="crumb">{crumb}</span>
      <span className="strip-spacer" />
      <button className="window-button" aria-label="Minimize the window" title="Minimize" onClick={() => run(() => store.shell.minimize())}>
        <Minus size={14} />
      </button>
      <button
        className="window-button"
        aria-label={maximized ? "Restore the window" : "Maximize the window"}
        title={maximized ? "Restore" : "Maximize"}
        onClick={() => run(() => store.shell.toggleMaximize())}
      >
        {maximized ? <Minimize2 size={13} /> : <Maximize2 size={13} />}
      </button>
      <button
        className="window-button close"
        aria-label="Close the window"
        title="Close window · keep running in background"
        onClick={() => run(() => store.shell.close())}
      >
        <X size={14} />
      </button>
    </div>
  );
}
