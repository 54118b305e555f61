// The workspaces' sections: each workspace of the account with its state and spend, what works
// across them, and the budgets.
import { useEffect, useMemo, useState } from "react";
import { WorkspaceMark } from "../../components/Marks";
import { useOpenUrl } from "../../components/useOpenUrl";
import { agentName, formatMoney, personFirst, personName, plural } from "../../lib/format";
import { workspaceGroups } from "../../store/derive";
import { useStore, useStoreObject } from "../../store/react";
import { type SignInTarget, SignInDialog } from "../SignIn";
import { Head, Row } from "./rows";

export function Budgets() {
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

export function Workspaces() {
  const store = useStoreObject();
  const openPage = useOpenUrl().told;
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
          <button className="button" onClick={() => openPage(`${ws.host}/dashboard`)}>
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
                <button className="button" onClick={() => openPage(`${ws.host}/dashboard/w/${w.slug}`)}>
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
