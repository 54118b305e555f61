// The turn view: an agent of this machine handed a part to the person through ask_person; the
// question waits as a pending approval item of its thread. An answer that could not be sent keeps
// the view open with the person's text in the box.
import { ChartColumn, Diamond, File, LayoutTemplate, Plus } from "lucide-react";
import { useState } from "react";
import { errorText } from "../bridge/bridge";
import { agentInitials, agentName, personFirst, personInitials } from "../lib/format";
import { data, input, isPendingApproval, str } from "../lib/items";
import { draftMarked, pillKind, quotedDraft, type TurnAction, turnAnswer, waitMinutes, withFile } from "../lib/turn";
import type { ThreadItem } from "../types";
import { useTurn } from "./useTurn";

const texts = (value: unknown): string[] => (Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : []);

function isPersonQuestion(item: ThreadItem): boolean {
  return item.kind === "approval" && str(data(item).tool) === "ask_person";
}

const PILL_ICONS = { ticket: Diamond, layout: LayoutTemplate, chart: ChartColumn, file: File };

export function TurnView({ thread: threadId, item: itemId }: { thread: string; item: number }) {
  const { store, thread, items, persona, gitlab, answerQuestion } = useTurn(threadId);
  const [box, setBox] = useState("");
  const [asRole, setAsRole] = useState(true);
  const [busy, setBusy] = useState(false);

  const gitlabName = str(gitlab?.name) || str(gitlab?.username);
  const first = personFirst(gitlabName);
  const agent = agentName(persona, first);
  const item = items?.find((i) => i.id === itemId);

  if (!item) {
    return (
      <div className="screen turn-view">
        <p className="quiet">Reading the thread…</p>
      </div>
    );
  }
  if (!isPendingApproval(item)) {
    return (
      <div className="screen turn-view">
        <p className="turn-over">This turn is over: the answer went back to {agent}.</p>
        <button className="button" onClick={() => void store.openThread(threadId)}>
          Back to the thread
        </button>
      </div>
    );
  }

  const inp = input(item);
  const role = str(inp.role) || "you";
  const pending = (items ?? []).filter((i) => isPersonQuestion(i) && isPendingApproval(i));
  const at = Math.max(1, pending.findIndex((i) => i.id === item.id) + 1);
  const of = Math.max(1, pending.length);
  const minutes = waitMinutes(item.created_at, Date.now());
  const empty = box.trim() === "";
  const context = texts(inp.context);
  const drafts = texts(inp.drafts);

  const send = async (action: TurnAction) => {
    const answer = turnAnswer(action, { text: box, role, asRole, first });
    setBusy(true);
    if (!(await answerQuestion(str(data(item).request_id), answer))) {
      setBusy(false);
      return;
    }
    setBusy(false);
    await store.openThread(threadId);
  };

  const addFile = async () => {
    let path: string | null = null;
    try {
      path = await store.shell.openDialog({ directory: false, title: "A file for the agent to read" });
    } catch (failure) {
      store.fail(errorText(failure));
      return;
    }
    if (path) setBox((b) => withFile(b, path!));
  };

  return (
    <div className="screen turn-view">
      <header className="turn-head">
        <span className="face large" aria-hidden>
          {personInitials(gitlabName) || "YO"}
        </span>
        <div>
          <h1>{role} — your turn</h1>
          <p className="quiet">
            You play a sub-agent of{" "}
            <span className="face small" aria-hidden>
              {agentInitials(agent, personInitials(gitlabName))}
            </span>{" "}
            {agent} · in {thread?.title || "its thread"}
          </p>
        </div>
        <span className="state-pill needs">
          {agent} waits · {minutes} min
        </span>
        <button className="button" title={`${agent} decides it itself`} disabled={busy} onClick={() => void send("handBack")}>
          Hand to an agent instead
        </button>
      </header>
      <section className="card turn-card" aria-label={`${agent} asks you, as ${role}`}>
        <div className="turn-card-head">
          <strong>
            {agent} asks you, as {role}
          </strong>
          <span className="quiet">
            {at} of {of}
          </span>
        </div>
        <p className="turn-question">{str(inp.question)}</p>
        {context.length > 0 && (
          <div className="pills">
            {context.map((text) => {
              const Icon = PILL_ICONS[pillKind(text)];
              return (
                <span key={text} className="chip small" data-kind={pillKind(text)}>
                  <Icon size={12} aria-hidden /> {text}
                </span>
              );
            })}
          </div>
        )}
        {drafts.length > 0 && (
          <div className="drafts" role="group" aria-label="Your agent's drafts">
            <div className="quiet">Your agent's drafts</div>
            {drafts.map((d) => {
              const marked = draftMarked(box, d);
              return (
                <button key={d} className={`chip draft${marked ? " active" : ""}`} aria-pressed={marked} onClick={() => setBox(quotedDraft(d))}>
                  {d}
                </button>
              );
            })}
          </div>
        )}
        <p className="quiet">
          <strong>Return to your agent</strong> the final wording, and one line on why
        </p>
      </section>
      <p className="quiet">
        Your agent receives your answer as the sub-agent's result{first ? `, signed ${first} · ${role}` : `, as ${role}`}
      </p>
      <textarea
        className="turn-box"
        rows={4}
        aria-label={`Your answer, as ${role}`}
        placeholder="Your answer, and one line on why — or a question for the agent"
        value={box}
        onChange={(e) => setBox(e.target.value)}
      />
      <div className="turn-actions">
        <button className="icon-button" aria-label="Add a file" title="Name a file for the agent (@)" onClick={() => void addFile()}>
          <Plus size={14} />
        </button>
        <div className="segmented" role="radiogroup" aria-label="Reply as">
          <button role="radio" aria-checked={asRole} className={asRole ? "on" : ""} onClick={() => setAsRole(true)}>
            Reply as {role}
          </button>
          <button role="radio" aria-checked={!asRole} className={!asRole ? "on" : ""} onClick={() => setAsRole(false)}>
            Reply as {first || "yourself"}
          </button>
        </div>
        <button className="button" disabled={busy || empty} onClick={() => void send("question")}>
          Ask {agent} a question
        </button>
        <button className="button primary" disabled={busy || empty} onClick={() => void send("return")}>
          Return to {agent}
        </button>
      </div>
    </div>
  );
}
