import { ChevronDown, ChevronRight, Circle, FileText, Pencil, Search, SquareTerminal } from "lucide-react";
import { type ReactNode, useState } from "react";
import { HtmlView } from "../../../components/Markdown";
import { plural } from "../../../lib/format";
import {
  commandLabel,
  commandOutcome,
  data,
  input,
  lineCounts,
  str,
  stripShellWrapper,
  toolCommand,
  toolLabel,
  toolName,
  toolOutput,
  toolStatus,
  toolSummary,
} from "../../../lib/items";
import { type Family, groupSummary } from "../../../lib/timeline";
import type { ThreadItem } from "../../../types";
import { type EntryView, withoutParent } from "./view";

/** The head of a row that folds open: its chevron, then what the row names. */
export function FoldHead({ open, onToggle, children }: { open: boolean; onToggle: () => void; children: ReactNode }) {
  return (
    <button className="fold-head" aria-expanded={open} onClick={onToggle}>
      {open ? <ChevronDown size={13} /> : <ChevronRight size={13} />}
      {children}
    </button>
  );
}

const FILE_TOOLS = new Set(["Read", "Edit", "Write", "MultiEdit", "NotebookEdit", "Edit files"]);
const SEARCH_TOOLS = new Set(["Grep", "Glob", "WebSearch", "Web search", "WebFetch", "ToolSearch"]);

export function ToolIcon({ name, status }: { name: string; status: string }) {
  if (name === "Write" && status === "done") return <Pencil size={14} aria-hidden />;
  if (name === "Bash" || name === "Shell") return <SquareTerminal size={14} aria-hidden />;
  if (FILE_TOOLS.has(name)) return <FileText size={14} aria-hidden />;
  if (SEARCH_TOOLS.has(name)) return <Search size={14} aria-hidden />;
  return <Circle size={8} aria-hidden />;
}

const BADGES: Record<string, string> = { running: "Running", error: "Failed", stopped: "Stopped" };

/** The badge of a tool row, or none: the person's answer to the call speaks first. */
export function toolBadge(status: string, answer: string): { text: string; tone: string } | null {
  if (answer === "pending") return { text: "Waits for your answer", tone: "waiting" };
  if (answer === "refused") return { text: "Refused", tone: "error" };
  if (status === "done") return null;
  return { text: BADGES[status] ?? status, tone: status };
}

function isHtmlFile(path: string) {
  return /\.(x?html?|xhtm)$/i.test(path);
}

export function ToolRow({ item, approval }: { item: ThreadItem; approval?: ThreadItem }) {
  const [open, setOpen] = useState(false);
  const name = toolName(item);
  const status = toolStatus(item);
  const inp = input(item);
  const command = toolCommand(item);
  const output = toolOutput(item);
  const badge = toolBadge(status, approval ? str(data(approval).status) : "");
  const wrote = name === "Write" && status === "done";
  const title = command !== null ? commandLabel(command) : wrote ? "Wrote" : toolLabel(name);
  const outcome = command !== null ? commandOutcome(output) : "";
  const summary = command !== null ? outcome : toolSummary(inp);
  const added = wrote ? lineCounts("Write", inp).added : 0;

  let body: ReactNode = null;
  if (open) {
    if (command !== null) {
      const lines = output.split("\n");
      const trimmed = lines.filter((l) => l.trim() !== "");
      const lastIsOutcome = trimmed.length > 1 && outcome && trimmed[trimmed.length - 1].trim().startsWith(outcome);
      const shown = lastIsOutcome ? output.replace(/\s*[^\n]*\s*$/, "") : output;
      body = (
        <pre className="code-block">
          $ {stripShellWrapper(command)}
          {"\n"}
          {output === "" && status === "done" ? "(no output)" : shown}
        </pre>
      );
    } else if (name === "Write" && isHtmlFile(str(inp.file_path)) && typeof inp.content === "string") {
      body = (
        <>
          <HtmlView title={str(inp.file_path).split("/").pop() ?? "HTML"} source={inp.content} />
          {status === "error" && (
            <>
              <div className="fold-label">Error</div>
              <pre className="code-block">{output}</pre>
            </>
          )}
        </>
      );
    } else {
      body = (
        <>
          <div className="fold-label">Input</div>
          <pre className="code-block">{JSON.stringify(withoutParent(inp), null, 2)}</pre>
          {output ? (
            <>
              <div className="fold-label">{status === "error" ? "Error" : "Output"}</div>
              <pre className="code-block">{output}</pre>
            </>
          ) : (
            status === "done" && <div className="fold-label">No output</div>
          )}
        </>
      );
    }
  }
  return (
    <div className={`fold-row tool${typeof inp._parent === "string" ? " sub" : ""}`}>
      <FoldHead open={open} onToggle={() => setOpen(!open)}>
        <ToolIcon name={name} status={status} />
        <span className="tool-name">{title}</span>
        <span className="tool-summary">{summary}</span>
        {wrote && <span className="added">+{added}</span>}
        {badge && <span className={`badge ${badge.tone}`}>{badge.text}</span>}
      </FoldHead>
      {body && <div className="fold-body">{body}</div>}
    </div>
  );
}

export function GroupRow({ family, items, ctx }: { family: Family; items: ThreadItem[]; ctx: EntryView }) {
  const [open, setOpen] = useState(false);
  const summaries = new Set(items.map((i) => toolSummary(input(i))).filter(Boolean));
  const n = summaries.size || items.length;
  const verb = family === "edit" ? "Edited" : "Explored";
  const text = ctx.hasTasks ? `${ctx.agent} ${verb.toLowerCase()} ${plural(n, "file")}` : `${verb} ${plural(n, "file")}`;
  const counts = items.reduce(
    (sum, i) => {
      const c = lineCounts(toolName(i), input(i));
      return { added: sum.added + c.added, removed: sum.removed + c.removed };
    },
    { added: 0, removed: 0 },
  );
  return (
    <div className="fold-row group">
      <FoldHead open={open} onToggle={() => setOpen(!open)}>
        {family === "edit" ? <Pencil size={14} aria-hidden /> : <Search size={14} aria-hidden />}
        <span className="tool-name">{text}</span>
        <span className="tool-summary">{groupSummary(family, items)}</span>
        {family === "edit" && (
          <span className="added">
            +{counts.added} −{counts.removed}
          </span>
        )}
      </FoldHead>
      {open && (
        <div className="fold-body">
          {items.map((i) => (
            <ToolRow key={i.id} item={i} />
          ))}
        </div>
      )}
    </div>
  );
}
