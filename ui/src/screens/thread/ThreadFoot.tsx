import { Archive, ChevronDown, Folder, GitBranch, Reply, X } from "lucide-react";
import { useEffect, useState } from "react";
import { AccessChooser, MessageBox, PlanSwitch, ProviderChooser, useDraft } from "../../components/MessageBox";
import { ModelPicker } from "../../components/ModelPicker";
import { formatCost, formatDuration } from "../../lib/format";
import { useStore, useStoreObject } from "../../store/react";
import type { ThreadModel } from "./useThread";

/** Puts a message back into the box: before what is typed, a blank line between. */
export function putBack(box: string, text: string): string {
  return box.trim() === "" ? text : `${text}\n\n${box}`;
}

/** Under the timeline: the archived and queued notes, and the message box with the thread's facts and choices. */
export function ThreadFoot({ model, onSend }: { model: ThreadModel; onSend: () => void }) {
  const { id, thread, running, agent, items } = model;
  const store = useStoreObject();
  const archived = useStore((s) => !!s.archived[id]);
  const queued = useStore((s) => s.queued[id]);
  const steering = useStore((s) => !!s.steering[id]);
  const returned = useStore((s) => s.returned[id]);
  const mention = useStore((s) => s.mention);
  const message = useDraft();
  const [sending, setSending] = useState(false);

  // The message box takes back what the store hands it, and files chosen in the palette.
  useEffect(() => {
    if (returned === undefined) return;
    message.update((box) => putBack(box, returned));
    store.takeReturned(id);
  }, [returned, id, store, message]);
  useEffect(() => {
    if (!mention || mention.threadId !== id) return;
    const m = store.takeMention();
    if (m) message.update((box) => `${box}${box === "" || box.endsWith(" ") ? "" : " "}@${m.path} `);
  }, [mention, id, store, message]);

  const send = async () => {
    setSending(true);
    onSend();
    const ok = await store.send(id, message.text);
    setSending(false);
    if (ok) message.set("");
  };

  // The status beside the box counts the turn's time while it runs.
  const [, setTick] = useState(0);
  useEffect(() => {
    if (!running) return;
    const timer = setInterval(() => setTick((n) => n + 1), 1000);
    return () => clearInterval(timer);
  }, [running]);

  const lastUser = [...items].reverse().find((i) => i.kind === "user");
  const cost = formatCost(thread.cost_usd);
  const status = running
    ? `${formatDuration(Date.now() - (lastUser?.created_at ?? thread.updated_at))}${cost ? ` · ${cost}` : ""}`
    : cost;

  return (
    <div className="thread-foot">
      {archived && (
        <div className="foot-note">
          <Archive size={14} aria-hidden /> This thread is archived. Sending a message brings it back.
          <button className="button" onClick={() => void store.archive(id, false)}>
            Unarchive
          </button>
        </div>
      )}
      {queued !== undefined && (
        <div className="foot-note queued">
          <Reply size={14} aria-hidden />
          <span className="quiet-note">{steering ? "Stopping the agent to send it now…" : "Sent when the agent has finished"}</span>
          <span className="queued-text">{queued}</span>
          {running && !steering && (
            <button
              className="button"
              title="Stop the agent's turn and send this now, in the same conversation"
              onClick={() => void store.steer(id, "")}
            >
              Steer now
            </button>
          )}
          <button className="button" title="Edit it: it comes back to the box" aria-label="Edit the queued message" onClick={() => store.unqueue(id)}>
            Edit
          </button>
          <button className="icon-button" title="Take this message back" aria-label="Take the queued message back" onClick={() => store.unqueue(id)}>
            <X size={13} />
          </button>
        </div>
      )}
      <MessageBox
        draft={message}
        onSend={() => void send()}
        onStop={() => void store.stop(id)}
        onQueue={() => {
          store.queue(id, message.text);
          message.set("");
        }}
        running={running}
        busy={sending}
        autoFocus
        placeholder={`Ask ${agent}, or type / for skills and @ for files`}
        status={status}
        context={<BoxFacts model={model} />}
        chips={<BoxChips model={model} />}
      />
    </div>
  );
}

/** Where the thread works: its project, its worktree or folder and the branch it started from. */
function BoxFacts({ model }: { model: ThreadModel }) {
  const { thread, project, summaryBranch, startBranch } = model;
  return (
    <>
      <span className="fact">
        <Folder size={13} aria-hidden /> {project?.name ?? "Project"}
      </span>
      <span className="fact">
        <GitBranch size={13} aria-hidden />
        {thread.branch ? `New worktree · ${thread.branch}` : summaryBranch ? `Your folder · ${summaryBranch}` : "Your folder"}
      </span>
      {startBranch && (
        <span className="fact" title={`The branch started from ${startBranch}`}>
          from {startBranch}
        </span>
      )}
    </>
  );
}

/** The thread's agent, model and access, each a choice where the thread allows one. */
function BoxChips({ model }: { model: ThreadModel }) {
  const { id, thread, persona, agent } = model;
  const store = useStoreObject();
  const providers = useStore((s) => s.providers);
  return (
    <>
      {persona ? (
        <span className="chip" title={`The agent of this thread: ${agent}`}>
          {agent} <ChevronDown size={12} aria-hidden />
        </span>
      ) : (
        <ProviderChooser providers={providers} provider={thread.provider} disabled />
      )}
      <ModelPicker
        providers={providers}
        fixedProvider
        currentSession
        value={{ provider: thread.provider, model: thread.model, effort: thread.effort }}
        onChoose={(c) => void store.configure(id, c.model, thread.access, c.effort)}
      />
      <AccessChooser access={thread.access} onChange={(access) => void store.configure(id, thread.model, access)} />
      <PlanSwitch access={thread.access} onChange={(access) => void store.configure(id, thread.model, access)} />
    </>
  );
}
