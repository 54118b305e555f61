import { useState } from "react";
import { data, obj, str } from "../../../lib/items";
import { useStoreObject } from "../../../store/react";
import type { ThreadItem } from "../../../types";
import { useWithdrawAsk } from "./useTimeline";
import type { EntryView } from "./view";

export function AskPersonCard({ item, ctx }: { item: ThreadItem; ctx: EntryView }) {
  const store = useStoreObject();
  const withdraw = useWithdrawAsk();
  const d = data(item);
  const inp = obj(d.input);
  const role = str(inp.role) || "you";
  const question = str(inp.question);
  const teammateValue = d.teammate;
  const teammate = typeof teammateValue === "string" ? teammateValue : str(obj(teammateValue).name);
  const [taken, setTaken] = useState(false);
  const minutes = Math.max(1, Math.round((Date.now() - item.created_at) / 60000));
  const status = str(d.status);

  if (status !== "pending") {
    const answers = obj(d.answers);
    const answer = str(answers.answer);
    const by = str(answers.by) || str(answers.name);
    return (
      <div className="card ask answered">
        <div className="card-head">
          {ctx.agent} asked you, as {role}
        </div>
        <p>{question}</p>
        {answer ? (
          <p>
            {by ? `${by} returned:` : "You returned:"} <strong>{answer}</strong>
          </p>
        ) : (
          <p className="quiet-note">Not answered: the turn ended first.</p>
        )}
      </div>
    );
  }
  if (teammate && !taken) {
    const askId = str(d.ask_id);
    return (
      <div className="card ask">
        <div className="card-head">
          {ctx.agent} asks {teammate}, as {role}
          <span className="chip small">{askId ? `waits on ${teammate}` : "sending to Pelko…"} · {minutes} min</span>
        </div>
        <p>{question}</p>
        <p className="quiet-note">
          Sent to {teammate} through Pelko: they answer from their Pelko Desktop or {store.get().pelko?.host ?? ""}, and {ctx.agent} goes on
          by itself.
        </p>
        <div className="card-actions">
          <button className="button" disabled={!askId} onClick={() => withdraw(askId)}>
            Withdraw
          </button>
          <button
            className="button"
            onClick={() => {
              setTaken(true);
              store.openTurn(item.thread_id, item.id);
            }}
          >
            Answer it myself
          </button>
        </div>
      </div>
    );
  }
  return (
    <div className="card ask compact">
      <span className="face">{ctx.agentInitials}</span>
      <span>
        {ctx.agent} asks you, as {role}
      </span>
      <span className="ask-question">{question}</span>
      <span className="chip small">Your turn · {minutes} min</span>
      <button className="button" onClick={() => store.openTurn(item.thread_id, item.id)}>
        Answer
      </button>
    </div>
  );
}
