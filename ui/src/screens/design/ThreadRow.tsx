// One comment thread of the live view, with its suggestion's actions and the messages sent about it.
import { EyeOff } from "lucide-react";
import { type CommentThread, liveAge, nameInitials, parseSuggestion } from "../../lib/design";
import { data, str } from "../../lib/items";
import { applicable, type Exchange } from "./common";
import { SuggestionCard } from "./SuggestionCard";

interface RowProps {
  thread: CommentThread;
  title: string;
  design: string;
  busy: boolean;
  now: number;
  agent: { name: string; initials: string };
  exchanges: Exchange[];
  chosen: boolean;
  onChoose: () => void;
  canUndo: (id: string) => boolean;
  onApply: (t: CommentThread) => void;
  onApplyEverywhere: (t: CommentThread) => void;
  onDismiss: (t: CommentThread) => void;
  onUndo: (id: string) => void;
  onCompare: () => void;
  onUndoRevision: (n: number) => void;
  onHide: () => void;
}

export function ThreadRow(props: RowProps) {
  const { thread, title, design, busy, now, agent, chosen, onChoose, canUndo, onApply, onDismiss, onUndo, onHide } = props;
  const s = thread.suggestion;
  return (
    <li className="comment-thread">
      <b>{thread.number}</b>{" "}
      <button className="link-button" aria-pressed={chosen} title="Reply to this thread" onClick={onChoose}>
        {thread.selector ? `${thread.selector} · ${title}` : title}
      </button>
      <button className="icon-button" aria-label="Hide this thread here, on this machine only"
        title="Hides the thread on this machine only; it stays open in the Pelko web app for everyone: resolve it there" onClick={onHide}>
        <EyeOff size={13} aria-hidden />
      </button>
      {thread.comments.map((c) => (
        <div key={c.id}>
          <p>
            <span className="face" aria-hidden>
              {nameInitials(c.author)}
            </span>{" "}
            <b>{c.author}</b> <span className="quiet">{liveAge(Date.parse(c.createdAt) || 0, now)}</span> {parseSuggestion(c.body).text}
          </p>
          {s && s.comment.id === c.id && (
            <SuggestionCard suggestion={s.suggestion} />
          )}
          {s && s.comment.id === c.id && s.state === "open" && (
            applicable(s.suggestion, design) ? (
              <div className="tool-row">
                <button className="chip small" disabled={busy} onClick={() => onApply(thread)}>Apply</button>
                <button className="chip small" disabled={busy} title="Ask the agent to apply it to every shape like this one" onClick={() => props.onApplyEverywhere(thread)}>
                  Apply everywhere…
                </button>
                <button className="chip small" disabled={busy} onClick={() => onDismiss(thread)}>Dismiss</button>
              </div>
            ) : (
              <p className="quiet">Not applicable here: it changes another design.</p>
            )
          )}
          {s && s.comment.id === c.id && s.state !== "open" && (
            <p className="quiet">
              {s.state === "applied" ? `Applied${s.revision !== null ? ` · revision ${s.revision}` : ""}` : "Dismissed"}
              {s.state === "applied" && (
                <button className="chip small" onClick={props.onCompare}>Compare</button>
              )}
              {s.state === "applied" && canUndo(c.id) && (
                <button className="chip small" disabled={busy} onClick={() => onUndo(c.id)}>Undo</button>
              )}
            </p>
          )}
        </div>
      ))}
      {props.exchanges.map((x) => (
        <div key={x.id} className="thread-exchange">
          <p title={`Sent to ${agent.name}'s thread on this machine — not posted to Pelko; others on the design do not see it`}>
            <b>You</b> <span className="quiet">{liveAge(x.at, now)} · to {agent.name}, not posted to Pelko</span> {x.line}
          </p>
          {x.answer && (
            <div>
              <p>
                <span className="agent-mark" aria-hidden>
                  {agent.initials}
                </span>{" "}
                <b>{agent.name}</b> <span className="quiet">{liveAge(x.answer.created_at, now)}</span> {str(data(x.answer).text)}
              </p>
              {x.changed.length > 0 && (
                <>
                  <p className="quiet">Screens changed</p>
                  <ul className="plain-list">
                    {x.changed.map((name) => (
                      <li key={name}>{name}</li>
                    ))}
                  </ul>
                </>
              )}
              {x.revision !== null && (
                <p className="quiet">
                  Revision {x.revision}{" "}
                  <button className="chip small" onClick={props.onCompare}>Compare</button>
                  <button className="chip small" disabled={busy} title={`Back to the revision before ${x.revision}`} onClick={() => props.onUndoRevision(x.revision!)}>
                    Undo
                  </button>
                </p>
              )}
            </div>
          )}
        </div>
      ))}
    </li>
  );
}
