// A thread's row of the left column: its state or workspace, its title and its age.
import { formatShortAge } from "../../lib/format";
import { threadWorkspace } from "../../store/derive";
import { useStoreObject } from "../../store/react";
import { type State, threadState } from "../../store/store";
import type { Thread } from "../../types";
import { WorkspaceMark } from "../Marks";

export function ThreadWorkspaceMark({ s, thread }: { s: State; thread: Thread }) {
  const slug = threadWorkspace(s, thread);
  const index = s.ws?.workspaces.findIndex((w) => w.slug === slug) ?? -1;
  const ws = index >= 0 ? s.ws!.workspaces[index] : null;
  return <WorkspaceMark name={ws?.name ?? ""} index={index} machine={!ws} />;
}

const STATE_TEXT: Record<string, string> = {
  idle: "Not started",
  running: "The agent is working",
  done: "Done",
  failed: "Failed",
  stopped: "Stopped",
};

export function ThreadRow({ thread, s, now, dim, mark }: { thread: Thread; s: State; now: number; dim?: boolean; mark?: boolean }) {
  const store = useStoreObject();
  const state = threadState(s, thread);
  const dot = state === "needs" ? "needs" : thread.status === "running" ? "running" : thread.status === "failed" ? "failed" : thread.unread ? "unread" : "quiet";
  const stateText = state === "needs" ? "The agent waits for your answer" : (STATE_TEXT[thread.status] ?? thread.status);
  const active = !dim && s.view.kind === "thread" && s.view.id === thread.id;
  const title = thread.title || "New thread";
  return (
    <button
      className={`side-row thread-row${active ? " active" : ""}${dim ? " dim" : ""}`}
      title={`${title} — ${stateText}`}
      onClick={() => void store.openThread(thread.id)}
    >
      {mark ? <ThreadWorkspaceMark s={s} thread={thread} /> : <span className={`dot ${dot}`} />}
      <span className="side-label">{title}</span>
      <span className="age">{thread.status === "running" && state !== "needs" ? "now" : formatShortAge(thread.updated_at, now)}</span>
    </button>
  );
}
