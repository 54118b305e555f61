// The foot of the left column: a ready update's banner and the default agent with the settings.
import { Settings } from "lucide-react";
import { agentInitials, agentName, personFirst, personInitials, personName, providerLabel } from "../../lib/format";
import { useStoreObject } from "../../store/react";
import type { State } from "../../store/store";

export function UpdateBanner({ s }: { s: State }) {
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

export function SidebarFooter({ s }: { s: State }) {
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
