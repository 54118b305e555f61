// The ask view: a teammate's agent asks the person, in a role, through the cloud, and waits.
import { useState } from "react";
import { obj, str } from "../lib/items";
import { waitMinutes } from "../lib/turn";
import { type AskKind as Kind, useAsk } from "./useTurn";

const GONE = "This ask is no longer open: it was answered, or taken back.";

export function AskView({ id }: { id: string }) {
  const { store, ask, gitlab, send } = useAsk(id);
  const [box, setBox] = useState("");
  const [busy, setBusy] = useState(false);
  const [notice, setNotice] = useState<string | null>(null);

  if (!ask) {
    return (
      <div className="screen turn-view">
        <p className="turn-over">{notice ?? GONE}</p>
        <button className="button" onClick={() => store.goHome()}>
          Back home
        </button>
      </div>
    );
  }

  const user = str(gitlab?.username) || str(gitlab?.name);
  const face = user ? user.slice(0, 2).toUpperCase() : "YO";
  const from = str(ask.from?.name) || "A teammate";
  const role = str(ask.role) || "you";
  const created = Date.parse(str(ask.createdAt));
  const minutes = waitMinutes(Number.isFinite(created) ? created : Date.now(), Date.now());
  const context = (Array.isArray(ask.context) ? ask.context : []).map((c) => str(obj(c).label)).filter(Boolean);
  const drafts = (Array.isArray(ask.drafts) ? ask.drafts : []).filter((d): d is string => typeof d === "string");
  const threadTitle = str(ask.threadTitle);
  const empty = box.trim() === "";

  const answer = async (kind: Kind) => {
    setBusy(true);
    if (!(await send(kind, box.trim()))) {
      setBusy(false);
      return;
    }
    setNotice(
      kind === "answer"
        ? `Returned to ${from}'s agent.`
        : kind === "question"
          ? `Your question went to ${from}'s agent.`
          : `Handed back: ${from}'s agent decides it itself.`,
    );
    setBusy(false);
    await store.refreshAsks();
  };

  return (
    <div className="screen turn-view">
      <header className="turn-head">
        <span className="face large" aria-hidden>
          {face}
        </span>
        <div>
          <h1>{role} — your turn</h1>
          <p className="quiet">
            You play a sub-agent of {from}'s agent{threadTitle ? ` · in ${threadTitle}` : ""}
          </p>
        </div>
        <span className="state-pill needs">
          {from}'s agent waits · {minutes} min
        </span>
        <button className="button" disabled={busy} onClick={() => void answer("hand_back")}>
          Hand to an agent instead
        </button>
      </header>
      <section className="card turn-card" aria-label={`${from}'s agent asks you, as ${role}`}>
        <div className="turn-card-head">
          <strong>
            {from}'s agent asks you, as {role}
          </strong>
          <span className="quiet">1 of 1</span>
        </div>
        <p className="turn-question">{str(ask.question)}</p>
        {context.length > 0 && (
          <div className="pills">
            {context.map((label) => (
              <span key={label} className="chip small">
                {label}
              </span>
            ))}
          </div>
        )}
        {drafts.length > 0 && (
          <div className="drafts" role="group" aria-label="The agent's drafts">
            <div className="quiet">The agent's drafts</div>
            {drafts.map((d) => (
              <button key={d} className={`chip draft${box === d ? " active" : ""}`} aria-pressed={box === d} onClick={() => setBox(d)}>
                {d}
              </button>
            ))}
          </div>
        )}
      </section>
      <p className="quiet">
        The agent receives your answer as {role}'s result, signed {user || "you"} · {role}.
      </p>
      <label className="field">
        <span className="sr-only">Your answer, as {role}</span>
        <textarea
          rows={3}
          aria-label={`Your answer, as ${role}`}
          placeholder="Reply as the role: the answer, and one line on why"
          value={box}
          onChange={(e) => setBox(e.target.value)}
        />
      </label>
      <div className="turn-actions">
        <button className="button" disabled={busy || empty} onClick={() => void answer("question")}>
          Ask {from}'s agent a question
        </button>
        <button className="button primary" disabled={busy || empty} onClick={() => void answer("answer")}>
          Return to {from}'s agent
        </button>
      </div>
    </div>
  );
}
