// The words of the application's update: what the Updates section says in each phase.
import type { UpdateStatus } from "../../types";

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
