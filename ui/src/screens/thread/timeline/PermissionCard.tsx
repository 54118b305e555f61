import { useEffect, useState } from "react";
import { alwaysWhat, approvalTitle, data, obj, str, toolLabel, toolSummary } from "../../../lib/items";
import type { ThreadItem } from "../../../types";
import { ToolIcon } from "./ToolRow";
import { useAnswer } from "./useTimeline";
import type { EntryView } from "./view";

export function PermissionCard({ item, ctx }: { item: ThreadItem; ctx: EntryView }) {
  const d = data(item);
  const tool = str(d.tool);
  const inp = obj(d.input);
  const status = str(d.status);
  const { busy, approval: answer } = useAnswer(str(d.request_id));
  const [refusing, setRefusing] = useState(false);
  const [reason, setReason] = useState("");
  const pending = status === "pending";

  useEffect(() => {
    if (!pending) return;
    const onKey = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && e.key === "Enter" && !busy) {
        e.preventDefault();
        void answer(true, false, null);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  });

  const summary = toolSummary(inp);
  if (!pending) {
    const badge = status === "allowed" ? "Allowed" : status === "refused" ? "Refused" : status === "unanswered" ? "Not answered" : status;
    return (
      <div className="fold-row answered">
        <div className="fold-head static">
          <ToolIcon name={tool} status="done" />
          <span className="tool-name">{toolLabel(tool)}</span>
          <span className="tool-summary">{summary}</span>
          <span className={`badge ${status}`}>{badge}</span>
        </div>
      </div>
    );
  }
  const what = alwaysWhat(tool, inp);
  return (
    <div className="card approval" role="group" aria-label="The agent asks for your answer">
      <div className="card-head">
        <span className="chip small">{ctx.agent} asks before acting</span>
        <span className="quiet-note">Ctrl ⏎ allow</span>
      </div>
      <h3 className="card-title">{approvalTitle(tool)}</h3>
      {summary ? <pre className="code-block">{summary}</pre> : <pre className="code-block">{JSON.stringify(inp, null, 2)}</pre>}
      <div className="card-actions">
        <button className="button primary" disabled={busy} onClick={() => void answer(true, false, null)}>
          Allow once
        </button>
        <button className="button" disabled={busy} title={`Do not ask again for ${what} in this thread`} onClick={() => void answer(true, true, null)}>
          Always allow {what} here
        </button>
        {!refusing && (
          <button className="button" disabled={busy} onClick={() => setRefusing(true)}>
            Refuse…
          </button>
        )}
      </div>
      {refusing && (
        <div className="card-actions">
          <input
            autoFocus
            aria-label="Why you refuse"
            placeholder={`Tell ${ctx.agent} why (optional)`}
            value={reason}
            onChange={(e) => setReason(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter" && !busy) void answer(false, false, reason);
            }}
          />
          <button className="button danger" disabled={busy} onClick={() => void answer(false, false, reason)}>
            Refuse
          </button>
        </div>
      )}
    </div>
  );
}
