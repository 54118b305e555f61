// Settings: the look of the app, the agents' models, new threads' access, spend, workspaces,
// shortcuts and the application's updates.
import * as Dialog from "@radix-ui/react-dialog";
import {
  Boxes,
  Building2,
  Cpu,
  Download,
  Keyboard,
  Palette as PaletteIcon,
  Puzzle,
  ShieldCheck,
  Wallet,
} from "lucide-react";
import { type ReactNode, useEffect, useMemo, useState, useSyncExternalStore } from "react";
import { agentName, formatMoney, personFirst, personName, plural } from "../lib/format";
import { readNewThreadPrefs, writeNewThreadPrefs } from "../lib/storage";
import { onTextSizeChange, onThemeChange, readTextSize, readTheme, setTextSize, setTheme, TEXT_SIZES, type Theme } from "../look";
import { useModels } from "../components/ModelPicker";
import { Mark, WorkspaceMark } from "../components/Marks";
import { workspaceGroups } from "../store/derive";
import { useStore, useStoreObject } from "../store/react";
import { type SignInTarget, SignInDialog } from "./SignIn";
import type { Provider, UpdateStatus } from "../types";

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

const MB = 1_048_576;
const mb = (bytes: number) => (bytes / MB).toFixed(1);

/** "Downloading… 5.0 MB of 10.0 MB", or without a total "Downloading… 5.0 MB". */
export function downloadLine(u: UpdateStatus): string {
  const done = mb(u.downloaded ?? 0);
  return `Downloading… ${u.total ? `${done} MB of ${mb(u.total)} MB` : `${done} MB`}`;
}

function lastChecked(u: UpdateStatus): string {
  return typeof u.checkedAt === "number" ? ` Last checked ${new Date(u.checkedAt).toLocaleString()}.` : "";
}

export function updateLead(u: UpdateStatus | null): string {
  if (!u) return "Looking at the version…";
  switch (u.phase) {
    case "off":
      return `Automatic updates are off: ${u.reason ?? ""}`;
    case "checking":
      return "Asking Pelko for a newer version…";
    case "downloading":
      return "A newer version is being downloaded in the background.";
    case "ready":
      return "A newer version is ready. It is installed when the app restarts — never while an agent works.";
    case "failed":
      return `Pelko could not be asked: ${u.error || "unknown error"}.${lastChecked(u)}`;
    default:
      return `Pelko Desktop is up to date. It looks for a newer version every few hours.${lastChecked(u)}`;
  }
}

/** The line under a ready or downloading version, given how many threads run. */
export function updateStateLine(u: UpdateStatus, running: number): string {
  if (u.phase === "downloading") return downloadLine(u);
  if (u.restartQueued) return running === 1 ? "Restarts when the agent at work is done" : "Restarts when the agents at work are done";
  if (running > 0) {
    return running === 1
      ? "1 agent is working: the app restarts once they are done"
      : `${running} agents are working: the app restarts once they are done`;
  }
  return "Downloaded and checked: restart to install it";
}

/** The ready version's button: its text and which action it runs. */
export function updateButton(u: UpdateStatus, running: number): { text: string; action: "cancel" | "restart" } | null {
  if (u.phase !== "ready") return null;
  if (u.restartQueued) return { text: "Not now", action: "cancel" };
  return { text: running > 0 ? "Restart when done" : "Restart to update", action: "restart" };
}

function useTheme(): Theme {
  return useSyncExternalStore(
    (l) => {
      const off = onThemeChange(l);
      return () => void off();
    },
    readTheme,
  );
}
function useTextSize() {
  return useSyncExternalStore(
    (l) => {
      const off = onTextSizeChange(l);
      return () => void off();
    },
    readTextSize,
  );
}

function Head({ title, lead, action }: { title: string; lead: string; action?: ReactNode }) {
  return (
    <header className="settings-head">
      <div>
        <h2>{title}</h2>
        <p className="screen-lead">{lead}</p>
      </div>
      {action}
    </header>
  );
}

function Row({ title, note, children }: { title: string; note?: string; children?: ReactNode }) {
  return (
    <div className="settings-row">
      <div className="settings-row-text">
        <div className="settings-row-title">{title}</div>
        {note && <div className="quiet">{note}</div>}
      </div>
      <div className="settings-row-control">{children}</div>
    </div>
  );
}

function Choice<T extends string>({ label, value, options, onChange }: { label: string; value: T; options: [T, string][]; onChange: (v: T) => void }) {
  return (
    <div className="segmented" role="radiogroup" aria-label={label}>
      {options.map(([id, text]) => (
        <button key={id} role="radio" aria-checked={value === id} className={value === id ? "on" : ""} onClick={() => onChange(id)}>
          {text}
        </button>
      ))}
    </div>
  );
}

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

function General() {
  const store = useStoreObject();
  const theme = useTheme();
  const size = useTextSize();
  const [quitting, setQuitting] = useState(false);
  return (
    <>
      <Head title="General" lead="How the app looks. Ctrl Alt A goes through the themes too; Ctrl + and Ctrl − change the text size." />
      <Row title="Theme" note="System follows your desktop's light or dark">
        <Choice
          label="Theme"
          value={theme}
          options={[
            ["system", "System"],
            ["light", "Light"],
            ["dark", "Dark"],
          ]}
          onChange={setTheme}
        />
      </Row>
      <Row title="Text size" note="The whole window follows, on this machine · Ctrl + and Ctrl −">
        <Choice label="Text size" value={size} options={TEXT_SIZES.map((t) => [t.id, t.label])} onChange={(v) => setTextSize(store.shell, v)} />
        <button className="button" disabled={size === "default"} onClick={() => setTextSize(store.shell, "default")}>
          Reset
        </button>
      </Row>
      <Row
        title="Run in background"
        note="Closing the window keeps schedules and agents running. Open Desktop again to return. Quitting stops background work."
      >
        <button className="button" onClick={() => setQuitting(true)}>
          Quit Desktop
        </button>
      </Row>
      <Dialog.Root open={quitting} onOpenChange={setQuitting}>
        <Dialog.Portal>
          <Dialog.Overlay className="scrim" />
          <Dialog.Content className="dialog">
            <Dialog.Title>Quit Pelko Desktop?</Dialog.Title>
            <Dialog.Description className="dialog-description">
              Running agents will stop. Schedules will wait until you open Desktop again.
            </Dialog.Description>
            <div className="dialog-actions">
              <button className="button" onClick={() => setQuitting(false)}>
                Keep running
              </button>
              <button
                className="button danger"
                onClick={() => {
                  setQuitting(false);
                  void store.guard(() => store.api.quit());
                }}
              >
                Quit Desktop
              </button>
            </div>
          </Dialog.Content>
        </Dialog.Portal>
      </Dialog.Root>
    </>
  );
}

function Models() {
  const providers = useStore((s) => s.providers);
  return (
    <>
      <Head title="Models & keys" lead="The agents run through their own command line, signed in on this machine: no model key is kept by this app." />
      {providers.map((p) => (
        <ProviderRow key={p.id} provider={p} />
      ))}
    </>
  );
}

function ProviderRow({ provider }: { provider: Provider }) {
  const store = useStoreObject();
  const entry = useModels(provider.id);
  let note = "Not installed on this machine";
  if (provider.installed) {
    if (entry.status === "loading") note = "Loading models from the installed agent…";
    else if (entry.status === "error") note = entry.error;
    else {
      const fallback = entry.models.find((m) => m.is_default);
      note = `${entry.models.length} available models${fallback ? ` · Default: ${fallback.label}` : ""}`;
    }
  }
  const loading = entry.status === "loading";
  return (
    <Row title={provider.name} note={note}>
      {provider.installed && (
        <button className="button" aria-label={`Refresh ${provider.name} models`} disabled={loading} onClick={() => void store.models.load(provider.id, true)}>
          {loading ? "Loading…" : "Refresh"}
        </button>
      )}
    </Row>
  );
}

function Permissions() {
  const [access, setAccess] = useState(() => readNewThreadPrefs().access);
  return (
    <>
      <Head title="Permissions" lead="What a new thread may do; each agent and each thread can change it." />
      <Row title="Access of a new thread" note="At Edit files, Claude Code asks before most commands">
        <Choice
          label="Access of a new thread"
          value={access}
          options={[
            ["read", "Read only"],
            ["edit", "Edit files"],
            ["full", "Full access"],
          ]}
          onChange={(v) => {
            setAccess(v);
            writeNewThreadPrefs({ ...readNewThreadPrefs(), access: v });
          }}
        />
      </Row>
    </>
  );
}

function Budgets() {
  const state = useStore((s) => s);
  const groups = useMemo(() => workspaceGroups(state), [state]);
  return (
    <>
      <Head
        title="Budgets"
        lead="What the agents' turns cost on this machine, as they reported it. Caps are set per launch and per initiative in Pelko."
      />
      {groups
        .filter((g) => g.slug !== null || g.projects.length > 0)
        .map((g) => (
          <div className="settings-row" key={g.slug ?? "machine"}>
            <WorkspaceMark name={g.name} index={g.index} machine={g.slug === null} />
            <div className="settings-row-title">{g.name}</div>
            <span className="quiet">{formatMoney(g.today)} today</span>
            <span className="quiet">{formatMoney(g.month)} this month</span>
          </div>
        ))}
    </>
  );
}

function Workspaces() {
  const store = useStoreObject();
  const ws = useStore((s) => s.ws);
  const state = useStore((s) => s);
  const groups = useMemo(() => workspaceGroups(state), [state]);
  const machine = groups.find((g) => g.slug === null)?.projects ?? [];
  const prefs = state.wsPrefs;
  const current =
    prefs.focus && prefs.focus !== "machine" ? prefs.focus : (ws?.workspaces.find((w) => w.state === "signed_in")?.slug ?? null);
  const person = personName({ account: state.pelko?.me?.account, gitlab: state.pelko?.me?.gitlab, gitUser: state.gitUser });
  const agents = state.personas.map((p) => p.name).filter(Boolean).join(", ") || agentName(null, personFirst(person));
  const [signIn, setSignIn] = useState<SignInTarget | null>(null);
  useEffect(() => {
    void store.refreshWorkspaces();
  }, [store]);
  if (!ws) return <p className="quiet">Reading your workspaces…</p>;
  return (
    <>
      <Head
        title="Workspaces"
        lead="Each workspace has its own initiatives, team plugins and budget. Repos and threads stay on this machine."
        action={
          <button className="button" onClick={() => void store.guard(() => store.api.openUrl(`${ws.host}/dashboard`))}>
            Add a workspace
          </button>
        }
      />
      {ws.workspaces.length === 0 && (
        <div className="card">
          {ws.signed_in ? (
            <p>This Pelko account has no workspace yet: make one on {ws.host}.</p>
          ) : (
            <>
              <p>Not signed in to Pelko: sign in to see the workspaces of your account.</p>
              <button className="button primary" onClick={() => setSignIn({ name: "Pelko", gone: false, workspace: false })}>
                Sign in to Pelko
              </button>
            </>
          )}
        </div>
      )}
      {ws.workspaces.map((w, i) => {
        const group = groups.find((g) => g.slug === w.slug);
        const webHost = ws.host.replace(/^https?:\/\//, "");
        return (
          <div className="card ws-card" key={w.slug} aria-label={w.name} role="group">
            <div className="ws-card-head">
              <WorkspaceMark name={w.name} index={i} />
              <strong>{w.name}</strong>
              {w.slug === current && <span className="state-pill">Current</span>}
              <span className="quiet">
                {w.slug} · {w.role}
              </span>
            </div>
            <p className="quiet">
              {w.state === "signed_in" ? "Signed in" : w.state === "gone" ? "Not in this account any more" : "Signed out — no key on this machine"}
            </p>
            <p className="quiet">Repos on this machine: {group?.projects.map((g) => g.project.name).join(", ") || "none yet"}</p>
            <p className="quiet">Agents: {agents}</p>
            <p className="quiet">This month: {formatMoney(group?.month ?? 0)} · no cap</p>
            {w.state === "signed_in" ? (
              <>
                <p className="quiet">
                  {group?.running.length ?? 0} running · {group?.needs.length ?? 0} {group?.needs.length === 1 ? "needs" : "need"} you
                </p>
                <button className="button" onClick={() => void store.guard(() => store.api.openUrl(`${ws.host}/dashboard/w/${w.slug}`))}>
                  Open on {webHost}
                </button>
              </>
            ) : (
              <button className="button" onClick={() => setSignIn({ name: w.name, gone: w.state === "gone", workspace: true })}>
                Sign in again
              </button>
            )}
          </div>
        );
      })}
      <div className="settings-row">
        <WorkspaceMark name="This machine only" index={-1} machine />
        <div className="settings-row-text">
          <div className="settings-row-title">This machine only · {plural(machine.length, "repo")}</div>
          <div className="quiet">
            {machine.length
              ? `${machine.map((g) => g.project.name).join(", ")} — threads run without initiatives or gates`
              : "Every repo of this machine works for a workspace"}
          </div>
        </div>
        {machine.length > 0 && ws.signed_in && (
          <button className="button" onClick={() => store.goAddRepo(machine[0].project.path)}>
            Link to a workspace
          </button>
        )}
      </div>
      <section className="across" aria-label="Across workspaces">
        {(
          [
            ["needsAll", "Needs you shows every workspace", "Questions and gates from all workspaces, tagged by workspace"],
            [
              "keepRunning",
              "Keep agents running when I switch",
              prefs.keepRunning ? "Agents of the other workspaces go on in the background" : "Focusing on a workspace stops the agents of the others",
            ],
            ["notifyOthers", "Notify me for other workspaces", "System notification when an agent there needs you"],
          ] as const
        ).map(([key, title, note]) => (
          <Row key={key} title={title} note={note}>
            <input
              type="checkbox"
              role="switch"
              aria-label={title}
              checked={prefs[key]}
              onChange={(e) => store.setWsPrefs({ [key]: e.target.checked })}
            />
          </Row>
        ))}
      </section>
      {signIn && <SignInDialog target={signIn} host={ws.host} account={accountName(ws.account)} onClose={() => setSignIn(null)} />}
    </>
  );
}

/** The account the overview names: a text, or its display name or e-mail. */
export function accountName(account: unknown): string | null {
  if (typeof account === "string") return account || null;
  if (!account || typeof account !== "object") return null;
  const a = account as { display_name?: unknown; email?: unknown; name?: unknown };
  for (const v of [a.email, a.display_name, a.name]) if (typeof v === "string" && v) return v;
  return null;
}

function Updates() {
  const store = useStoreObject();
  const u = useStore((s) => s.appUpdate);
  const running = useStore((s) => s.threads.filter((t) => t.status === "running").length);
  const phase = u?.phase;
  const showVersion = u && (phase === "downloading" || (phase === "ready" && u.version));
  const button = u ? updateButton(u, running) : null;
  return (
    <>
      <Head
        title="Updates"
        lead={updateLead(u)}
        action={
          u &&
          phase !== "off" &&
          phase !== "ready" && (
            <button className="button" disabled={phase === "checking" || phase === "downloading"} onClick={() => void store.checkAppUpdate()}>
              {phase === "checking" ? "Checking…" : "Check for updates"}
            </button>
          )
        }
      />
      <div className="settings-row">
        <Mark size={28} />
        <div className="settings-row-text">
          <div className="settings-row-title">Pelko Desktop</div>
          <div className="quiet">Version {u?.current ?? "…"} · run and follow coding agents on this machine</div>
        </div>
      </div>
      {showVersion && (
        <div className="settings-row">
          <Boxes size={20} aria-hidden />
          <div className="settings-row-text">
            <div className="settings-row-title">
              Version {u.version}
              {u.date ? ` · ${u.date.slice(0, 10)}` : ""}
            </div>
            <div className="quiet">{updateStateLine(u, running)}</div>
          </div>
          {button && (
            <button
              className={`button${button.action === "restart" ? " primary" : ""}`}
              onClick={() => void (button.action === "cancel" ? store.cancelUpdateRestart() : store.restartToUpdate())}
            >
              {button.text}
            </button>
          )}
        </div>
      )}
      {(phase === "downloading" || phase === "ready") && u?.notes && <p className="update-notes">{u.notes}</p>}
    </>
  );
}
