import { AlertTriangle, Brain, Globe } from "lucide-react";
import { useState } from "react";
import { BrowserPanel } from "../../../components/browser/BrowserPanel";
import { Markdown } from "../../../components/Markdown";
import { formatCost, formatDuration, formatTokens } from "../../../lib/format";
import { data, firstLine, num, str } from "../../../lib/items";
import { useStore } from "../../../store/react";
import type { ThreadItem } from "../../../types";
import { AskPersonCard } from "./AskPersonCard";
import { GateCard, isGate } from "./GateCard";
import { PermissionCard } from "./PermissionCard";
import { QuestionCard } from "./QuestionCard";
import { FoldHead, ToolRow } from "./ToolRow";
import type { EntryView } from "./view";

export function ItemView(props: { item: ThreadItem; nameLine: boolean; approval?: ThreadItem; ctx: EntryView }) {
  const { item, nameLine, ctx } = props;
  const d = data(item);
  switch (item.kind) {
    case "user":
      return <div className="user-bubble">{str(d.text)}</div>;
    case "assistant":
      return (
        <div className={`agent-message${str(d.parent) ? " sub" : ""}`}>
          {nameLine && ctx.persona && (
            <div className="name-line">
              <span className="face">{ctx.agentInitials}</span>
              <strong>{ctx.agent}</strong>
              <span className="quiet-note">{ctx.meta}</span>
            </div>
          )}
          <Markdown text={str(d.text)} />
        </div>
      );
    case "thinking":
      return <ThinkingRow text={str(d.text)} />;
    case "tool":
      if (isGate(item)) return <GateCard item={item} />;
      return <ToolRow item={item} approval={props.approval} />;
    case "notice":
      return (
        <div className={`notice ${d.level === "error" ? "error" : "warn"}`} role="note">
          <AlertTriangle size={14} aria-hidden />
          <span>{str(d.text)}</span>
        </div>
      );
    case "result":
      return <ResultLine item={item} />;
    case "pelko":
      return (
        <div className={`quiet-line${d.recorded === true ? "" : " warn"}`}>
          <span className="mark small" aria-hidden /> {str(d.text)}
        </div>
      );
    case "browser":
      return <BrowserLine item={item} ctx={ctx} />;
    case "approval": {
      const tool = str(d.tool);
      if (tool === "ask_person") return <AskPersonCard item={item} ctx={ctx} />;
      if (tool === "AskUserQuestion") return <QuestionCard item={item} />;
      return <PermissionCard item={item} ctx={ctx} />;
    }
    default:
      return null;
  }
}

function ThinkingRow({ text }: { text: string }) {
  const [open, setOpen] = useState(false);
  return (
    <div className="fold-row">
      <FoldHead open={open} onToggle={() => setOpen(!open)}>
        <Brain size={14} aria-hidden />
        <span className="tool-name">Thought</span>
        <span className="tool-summary">{firstLine(text)}</span>
      </FoldHead>
      {open && (
        <div className="fold-body">
          <Markdown text={text} />
        </div>
      )}
    </div>
  );
}

function ResultLine({ item }: { item: ThreadItem }) {
  const d = data(item);
  const status = str(d.status);
  const lead = status === "done" ? "Done in" : status === "failed" ? "Failed after" : status === "stopped" ? "Stopped after" : "Ended after";
  const parts = [`${lead} ${formatDuration(num(d.duration_ms))}`];
  const cost = formatCost(num(d.cost_usd));
  if (cost) parts.push(cost);
  const tokens = num(d.tokens_in) + num(d.tokens_out);
  if (tokens) parts.push(`${formatTokens(tokens)} tokens`);
  return <div className="quiet-line result">{parts.join(" · ")}</div>;
}

function BrowserLine({ item, ctx }: { item: ThreadItem; ctx: EntryView }) {
  const url = str(data(item).url);
  const beside = useStore((s) => s.showPreview && s.previewTab === "agent" && s.view.kind === "thread" && s.view.id === ctx.threadId);
  if (!beside) return <BrowserPanel threadId={ctx.threadId} start={url} />;
  return (
    <div className="quiet-line browser">
      <Globe size={13} aria-hidden /> {url}
      <span className="quiet-note"> open beside the thread</span>
    </div>
  );
}
