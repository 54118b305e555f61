// The workspace switcher at the top of the left column: focus on one workspace or show all.
import * as Popover from "@radix-ui/react-popover";
import { Check, Laptop, PanelLeftClose } from "lucide-react";
import { useState } from "react";
import { plural } from "../../lib/format";
import { workspaceGroups } from "../../store/derive";
import { useStore, useStoreObject } from "../../store/react";
import { Mark, WorkspaceMark } from "../Marks";
import { useOpenUrl } from "../useOpenUrl";
import { onDragRegion } from "../WindowFrame";

export function WorkspaceSwitcher() {
  const store = useStoreObject();
  const openUrl = useOpenUrl();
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
                openUrl.quiet(`${s.ws?.host ?? ""}/dashboard`);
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
