// The Updates section: the version running, a newer one on its way or ready, and its restart.
import { Boxes } from "lucide-react";
import { Mark } from "../../components/Marks";
import { useStore, useStoreObject } from "../../store/react";
import { Head } from "./rows";
import { updateButton, updateLead, updateStateLine } from "./updates";

export function Updates() {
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
