// Settings: the look of the app, the agents' models, new threads' access, spend, workspaces,
// shortcuts and the application's updates.
import { Building2, Cpu, Download, Keyboard, Palette as PaletteIcon, Puzzle, ShieldCheck, Wallet } from "lucide-react";
import type { ReactNode } from "react";
import { useStoreObject } from "../../store/react";
import { General } from "./General";
import { Models, Permissions } from "./Models";
import { Head, Row } from "./rows";
import { Updates } from "./Updates";
import { Budgets, Workspaces } from "./Workspaces";

export const SECTIONS: { id: string; label: string; icon: ReactNode }[] = [
  { id: "general", label: "General", icon: <PaletteIcon size={15} aria-hidden /> },
  { id: "models", label: "Models & keys", icon: <Cpu size={15} aria-hidden /> },
  { id: "permissions", label: "Permissions", icon: <ShieldCheck size={15} aria-hidden /> },
  { id: "budgets", label: "Budgets", icon: <Wallet size={15} aria-hidden /> },
  { id: "workspaces", label: "Workspaces", icon: <Building2 size={15} aria-hidden /> },
  { id: "plugins", label: "Plugins & skills", icon: <Puzzle size={15} aria-hidden /> },
  { id: "shortcuts", label: "Shortcuts", icon: <Keyboard size={15} aria-hidden /> },
  { id: "updates", label: "Updates", icon: <Download size={15} aria-hidden /> },
];

export const SHORTCUTS: [string, string][] = [
  ["Ctrl N", "New thread"],
  ["Ctrl K", "Search threads and commands"],
  ["Ctrl ⇧ W", "Find a workspace"],
  ["Ctrl 0", "Show all workspaces"],
  ["Ctrl 1 – 9", "Focus on a workspace"],
  ["Ctrl ⇧ G", "What changed in the thread"],
  ["Ctrl Alt A", "Change the theme"],
  ["Ctrl +", "Larger text"],
  ["Ctrl −", "Smaller text"],
];

export function Settings({ section }: { section: string }) {
  const store = useStoreObject();
  const current = SECTIONS.some((s) => s.id === section) ? section : "updates";
  return (
    <div className="screen settings">
      <nav className="settings-nav" aria-label="Settings">
        <div className="settings-nav-title">Settings</div>
        {SECTIONS.map((s) => (
          <button
            key={s.id}
            className={`side-row${s.id === current ? " active" : ""}`}
            aria-current={s.id === current ? "page" : undefined}
            onClick={() => store.goSettings(s.id)}
          >
            {s.icon} <span className="side-label">{s.label}</span>
          </button>
        ))}
      </nav>
      <section className="settings-body">
        {current === "general" && <General />}
        {current === "models" && <Models />}
        {current === "permissions" && <Permissions />}
        {current === "budgets" && <Budgets />}
        {current === "workspaces" && <Workspaces />}
        {current === "plugins" && (
          <Head
            title="Plugins & skills"
            lead="What the agents of this machine can use, and what the workspace offers."
            action={
              <button className="button" onClick={store.goSkills}>
                Open Plugins &amp; skills
              </button>
            }
          />
        )}
        {current === "shortcuts" && (
          <>
            <Head title="Shortcuts" lead="Ctrl is ⌘ on a Mac." />
            {SHORTCUTS.map(([keys, text]) => (
              <Row key={keys} title={text}>
                <kbd>{keys}</kbd>
              </Row>
            ))}
          </>
        )}
        {current === "updates" && <Updates />}
      </section>
    </div>
  );
}
