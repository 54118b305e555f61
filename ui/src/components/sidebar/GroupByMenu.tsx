// The menu that chooses how the left column groups the threads and what it hides.
import * as Popover from "@radix-ui/react-popover";
import { Check } from "lucide-react";
import { useState } from "react";
import { useStore, useStoreObject } from "../../store/react";

export function GroupByMenu() {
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
