import {
  AlertTriangle,
  Bot,
  Brain,
  ChevronDown,
  ChevronRight,
  Circle,
  Diamond,
  FileText,
  Globe,
  Pencil,
  Search,
  SquareTerminal,
} from "lucide-react";
import { memo, useEffect, useMemo, useState } from "react";
import { errorText } from "../bridge/bridge";
import { formatCost, formatDuration, formatTokens, plural } from "../lib/format";
import {
  alwaysWhat,
  approvalTitle,
  commandLabel,
  commandOutcome,
  data,
  findSubagent,
  firstLine,
  input,
  isTaskTool,
  lineCounts,
  num,
  obj,
  readableGate,
  splitMcpName,
  str,
  stripShellWrapper,
  subagentInitials,
  subagentName,
  taskCost,
  toolCommand,
  toolLabel,
  toolOutput,
  toolStatus,
  toolSummary,
} from "../lib/items";
import { type Entry, type Family, groupSummary } from "../lib/timeline";
import { useStore, useStoreObject } from "../store/react";
import type { Persona, Subagent, Thread, ThreadItem } from "../types";
import { BrowserPanel } from "./browser/BrowserPanel";
import { HtmlView, Markdown } from "./Markdown";

export interface TimelineContext {
  thread: Thread;
  persona: Persona | null;
  subagents: Subagent[];
  agent: string;
  agentInitials: string;
  personInitials: string;
  personFirst: string;
  meta: string;
  items: ThreadItem[];
  hasTasks: boolean;
}

/** What the entries read besides their own items; it stays the same object while only items change. */
export interface EntryView {
  threadId: string;
  persona: Persona | null;
  subagents: Subagent[];
  agent: string;
  agentInitials: string;
  personInitials: string;
  personFirst: string;
  meta: string;
  hasTasks: boolean;
}

interface EntryProps {
  entry: Entry;
  view: EntryView;
  /** A tasks card's tasks' end times. */
  ends?: number[];
  /** The thread's cost, for the working line. */
  cost?: number | null;
}

/** Told of each entry that renders; tests count them. */
export const entryRenders: { seen: ((entry: Entry) => void) | null } = { seen: null };

/**
 * Each entry sits in a box of its own, which the page lays out and paints only near the view. An
 * entry renders again only when what it shows changed, so a push redraws the new entries alone.
 */
export function TimelineEntries({ entries, ctx }: { entries: Entry[]; ctx: TimelineContext }) {
  const { persona, subagents, agent, agentInitials, personInitials, personFirst, meta, hasTasks } = ctx;
  const threadId = ctx.thread.id;
  const view = useMemo<EntryView>(
    () => ({ threadId, persona, subagents, agent, agentInitials, personInitials, personFirst, meta, hasTasks }),
    [threadId, persona, subagents, agent, agentInitials, personInitials, personFirst, meta, hasTasks],
  );
  const ownEnds = useMemo(() => (entries.some((e) => e.type === "tasks") ? lastOwnTimes(ctx.items) : null), [entries, ctx.items]);
  return (
    <>
      {entries.map((entry, i) => (
        <div key={entryKey(entry, i)} className="timeline-entry">
          <TimelineEntry
            entry={entry}
            view={view}
            ends={entry.type === "tasks" && ownEnds ? entry.items.map((t) => ownEnds.get(str(data(t).tool_id)) ?? t.created_at) : undefined}
            cost={entry.type === "working" ? ctx.thread.cost_usd : undefined}
          />
        </div>
      ))}
    </>
  );
}

/** The time of the last item each task's sub-agent made, by the task's tool id. */
function lastOwnTimes(items: ThreadItem[]): Map<string, number> {
  const ends = new Map<string, number>();
  for (const i of items) {
    const parent = str(data(i).parent);
    const inner = str(input(i)._parent);
    if (parent) ends.set(parent, i.created_at);
    if (inner) ends.set(inner, i.created_at);
  }
  return ends;
}

function entryKey(entry: Entry, i: number): string {
  switch (entry.type) {
    case "item":
      return `i${entry.item.id}`;
    case "group":
    case "tasks":
      return `${entry.type}${entry.items[0].id}`;
    case "returned":
      return `r${entry.tasks[0].id}`;
    case "live":
    case "working":
      // One of each at the end: the key stays while entries come before it.
      return entry.type;
    default:
      return `${(entry as Entry).type}${i}`;
  }
}

function sameList<T>(a: readonly T[] | undefined, b: readonly T[] | undefined): boolean {
  if (a === b) return true;
  if (!a || !b || a.length !== b.length) return false;
  for (let n = 0; n < a.length; n++) if (a[n] !== b[n]) return false;
  return true;
}

/** The store keeps an item that did not change the same object, so items compare by identity. */
function sameEntry(a: EntryProps, b: EntryProps): boolean {
  if (a.view !== b.view || a.cost !== b.cost || !sameList(a.ends, b.ends)) return false;
  const x = a.entry;
  const y = b.entry;
  if (x === y) return true;
  switch (x.type) {
    case "item":
      return y.type === "item" && x.item === y.item && x.nameLine === y.nameLine && x.approval === y.approval;
    case "group":
      return y.type === "group" && x.family === y.family && sameList(x.items, y.items);
    case "tasks":
      return y.type === "tasks" && sameList(x.items, y.items) && sameList(x.asks, y.asks);
    case "returned":
      return y.type === "returned" && sameList(x.tasks, y.tasks);
    case "live":
      return y.type === "live" && x.text === y.text;
    case "working":
      return y.type === "working" && x.text === y.text && x.since === y.since;
  }
}

const TimelineEntry = memo(function TimelineEntry({ entry, view, ends, cost }: EntryProps) {
  entryRenders.seen?.(entry);
  switch (entry.type) {
    case "item":
      return <ItemView item={entry.item} nameLine={entry.nameLine} approval={entry.approval} ctx={view} />;
    case "group":
      return <GroupRow family={entry.family} items={entry.items} ctx={view} />;
    case "tasks":
      return <TasksCard tasks={entry.items} asks={entry.asks} ends={ends ?? []} ctx={view} />;
    case "returned":
      return <ReturnedRows tasks={entry.tasks} ctx={view} />;
    case "live":
      return (
        <div className="agent-message live">
          <Markdown text={entry.text} />
        </div>
      );
    case "working":
      return <WorkingLine text={entry.text} since={entry.since} cost={cost ?? null} />;
  }
}, sameEntry);

function WorkingLine({ text, since, cost: spent }: { text: string; since: number; cost: number | null }) {
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, []);
  const cost = formatCost(spent);
  return (
    <div className="working-line" role="status">
      <span className="dot running pulse" />
      <span>{text}</span>
      <span className="quiet-note">
        {formatDuration(now - since)}
        {cost ? ` · ${cost}` : ""}
      </span>
    </div>
  );
}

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
      <button className="fold-head" aria-expanded={open} onClick={() => setOpen(!open)}>
        {open ? <ChevronDown size={13} /> : <ChevronRight size={13} />}
        <Brain size={14} aria-hidden />
        <span className="tool-name">Thought</span>
        <span className="tool-summary">{firstLine(text)}</span>
      </button>
      {open && (
        <div className="fold-body">
          <Markdown text={text} />
        </div>
      )}
    </div>
  );
}

const FILE_TOOLS = new Set(["Read", "Edit", "Write", "MultiEdit", "NotebookEdit", "Edit files"]);
const SEARCH_TOOLS = new Set(["Grep", "Glob", "WebSearch", "Web search", "WebFetch", "ToolSearch"]);

function ToolIcon({ name, status }: { name: string; status: string }) {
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

function withoutParent(inp: Record<string, unknown>) {
  const copy = { ...inp };
  delete copy._parent;
  return copy;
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

  let body: React.ReactNode = null;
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
      <button className="fold-head" aria-expanded={open} onClick={() => setOpen(!open)}>
        {open ? <ChevronDown size={13} /> : <ChevronRight size={13} />}
        <ToolIcon name={name} status={status} />
        <span className="tool-name">{title}</span>
        <span className="tool-summary">{summary}</span>
        {wrote && <span className="added">+{added}</span>}
        {badge && <span className={`badge ${badge.tone}`}>{badge.text}</span>}
      </button>
      {body && <div className="fold-body">{body}</div>}
    </div>
  );
}

function toolName(item: ThreadItem) {
  return str(data(item).name);
}

function GroupRow({ family, items, ctx }: { family: Family; items: ThreadItem[]; ctx: EntryView }) {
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
      <button className="fold-head" aria-expanded={open} onClick={() => setOpen(!open)}>
        {open ? <ChevronDown size={13} /> : <ChevronRight size={13} />}
        {family === "edit" ? <Pencil size={14} aria-hidden /> : <Search size={14} aria-hidden />}
        <span className="tool-name">{text}</span>
        <span className="tool-summary">{groupSummary(family, items)}</span>
        {family === "edit" && (
          <span className="added">
            +{counts.added} −{counts.removed}
          </span>
        )}
      </button>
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

// ---- gates --------------------------------------------------------------------------------

function isGate(item: ThreadItem): boolean {
  if (toolStatus(item) === "error") return false;
  const mcp = splitMcpName(toolName(item));
  if (!mcp || (mcp.tool !== "request_initiative_gate" && mcp.tool !== "request_gate")) return false;
  return !!str(input(item).project);
}

function GateCard({ item }: { item: ThreadItem }) {
  const store = useStoreObject();
  const inp = input(item);
  const initiativeGate = splitMcpName(toolName(item))?.tool === "request_initiative_gate";
  const project = str(inp.project);
  const initiative = initiativeGate ? str(inp.initiativeId) : "";
  const gate = initiativeGate
    ? str(inp.gateKey) || "gate"
    : `${str(inp.kind) || "gate"}${inp.number != null && inp.number !== "" ? ` of ticket #${inp.number}` : ""}`;
  const threads = useStore((s) => s.threads);
  const tagged = threads.find((t) => initiative && str(obj(t.origin).initiativeId) === initiative && str(obj(t.origin).tag));
  const name = (tagged ? str(obj(tagged.origin).tag) : "") || initiative || project;
  const [url, setUrl] = useState<string | null>(null);
  const [failure, setFailure] = useState("");
  useEffect(() => {
    let gone = false;
    store.api.pelkoPageUrl(project, initiative).then(
      (u: unknown) => !gone && typeof u === "string" && setUrl(u),
      (f: unknown) => !gone && setFailure(errorText(f)),
    );
    return () => {
      gone = true;
    };
  }, [store, project, initiative]);
  return (
    <div className="card gate" aria-label="A gate waits in Pelko">
      <div className="card-head">
        <Diamond size={14} aria-hidden /> Gate requested · {readableGate(gate)}
        <span className="chip small">Waiting for a person</span>
      </div>
      <p>Decided in Pelko by the initiative's owner. This app never decides a gate.</p>
      {failure && <p className="quiet-note">{failure}</p>}
      <button className="button" disabled={!url} onClick={() => url && store.api.openUrl(url).catch(() => {})}>
        Open {name} in Pelko ↗
      </button>
    </div>
  );
}

// ---- permission requests and questions ----------------------------------------------------

function PermissionCard({ item, ctx }: { item: ThreadItem; ctx: EntryView }) {
  const store = useStoreObject();
  const d = data(item);
  const tool = str(d.tool);
  const inp = obj(d.input);
  const status = str(d.status);
  const [busy, setBusy] = useState(false);
  const [refusing, setRefusing] = useState(false);
  const [reason, setReason] = useState("");
  const pending = status === "pending";

  const answer = async (allow: boolean, always: boolean, why: string | null) => {
    setBusy(true);
    await store.guard(() => store.api.answerApproval(str(d.request_id), allow, always, why));
    setBusy(false);
  };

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

interface Question {
  question: string;
  header: string;
  multiSelect: boolean;
  options: { label: string; description: string }[];
}

export function readQuestions(inp: Record<string, unknown>): Question[] {
  const list = Array.isArray(inp.questions) ? inp.questions : [];
  const out: Question[] = [];
  for (const entry of list) {
    const q = obj(entry);
    if (typeof q.question !== "string") continue;
    const options = (Array.isArray(q.options) ? q.options : [])
      .map(obj)
      .filter((o) => typeof o.label === "string")
      .map((o) => ({ label: o.label as string, description: str(o.description) }));
    out.push({ question: q.question, header: str(q.header), multiSelect: q.multiSelect === true, options });
  }
  return out;
}

/** A question's answer: the chosen labels, then the person's own words, joined with ", ". */
export function questionAnswer(chosen: string[], own: string): string {
  return [...chosen, own.trim()].filter(Boolean).join(", ");
}

function QuestionCard({ item }: { item: ThreadItem }) {
  const store = useStoreObject();
  const d = data(item);
  const questions = readQuestions(obj(d.input));
  const [chosen, setChosen] = useState<Record<number, string[]>>({});
  const [own, setOwn] = useState<Record<number, string>>({});
  const [busy, setBusy] = useState(false);
  const status = str(d.status);

  if (status !== "pending") {
    const answers = obj(d.answers);
    return (
      <div className="card question answered">
        {questions.map((q, i) => (
          <div key={i} className="question-group">
            <p>{q.question}</p>
            {status === "answered" ? <strong>{str(answers[q.question])}</strong> : <span className="badge unanswered">Not answered</span>}
          </div>
        ))}
      </div>
    );
  }

  const answers = questions.map((_, i) => questionAnswer(chosen[i] ?? [], own[i] ?? ""));
  const complete = questions.length > 0 && answers.every(Boolean);
  const toggle = (i: number, label: string, multi: boolean) => {
    const current = chosen[i] ?? [];
    const next = multi ? (current.includes(label) ? current.filter((l) => l !== label) : [...current, label]) : [label];
    setChosen({ ...chosen, [i]: next });
  };
  const submit = async () => {
    setBusy(true);
    await store.guard(() =>
      store.api.answerQuestion(str(d.request_id), Object.fromEntries(questions.map((q, i) => [q.question, answers[i]]))),
    );
    setBusy(false);
  };
  const skip = async () => {
    setBusy(true);
    await store.guard(() => store.api.answerApproval(str(d.request_id), false, false, null));
    setBusy(false);
  };
  return (
    <div className="card question" role="group" aria-label="The agent asks you a question">
      {questions.map((q, i) => (
        <div key={i} className="question-group">
          {q.header && <span className="chip small">{q.header}</span>}
          <p className="card-title">{q.question}</p>
          <div className="card-actions">
            {q.options.map((o) => (
              <button
                key={o.label}
                className={`button${(chosen[i] ?? []).includes(o.label) ? " pressed" : ""}`}
                aria-pressed={(chosen[i] ?? []).includes(o.label)}
                title={o.description || undefined}
                onClick={() => toggle(i, o.label, q.multiSelect)}
              >
                {o.label}
              </button>
            ))}
          </div>
          <input
            aria-label={`Your own answer to: ${q.question}`}
            placeholder={q.multiSelect ? "Something else to add" : "Or answer in your own words"}
            value={own[i] ?? ""}
            onChange={(e) => {
              setOwn({ ...own, [i]: e.target.value });
              if (!q.multiSelect) setChosen({ ...chosen, [i]: [] });
            }}
          />
        </div>
      ))}
      <div className="card-actions">
        <button className="button primary" disabled={!complete || busy} onClick={() => void submit()}>
          Send answer
        </button>
        <button className="button" disabled={busy} title="The agent is told you did not answer" onClick={() => void skip()}>
          Skip
        </button>
      </div>
    </div>
  );
}

function AskPersonCard({ item, ctx }: { item: ThreadItem; ctx: EntryView }) {
  const store = useStoreObject();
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
          <button className="button" disabled={!askId} onClick={() => void store.guard(() => store.api.askWithdraw(askId))}>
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

// ---- tasks handed to sub-agents -----------------------------------------------------------

function taskSubagent(task: ThreadItem, ctx: Pick<EntryView, "subagents" | "persona">) {
  const type = str(input(task).subagent_type);
  const name = subagentName(type, ctx.subagents);
  const sub = findSubagent(type, ctx.subagents);
  return { name, sub, initials: subagentInitials(name) };
}

export function taskCostOf(task: ThreadItem, ctx: Pick<EntryView, "subagents" | "persona">): number | null {
  const { sub } = taskSubagent(task, ctx);
  return taskCost(data(task).usage, sub?.model || ctx.persona?.model || "");
}

function Face({ initials, color }: { initials: string; color?: string }) {
  return (
    <span className="face" style={color ? { background: color } : undefined}>
      {initials}
    </span>
  );
}

function taskState(task: ThreadItem, end: number): string {
  const status = toolStatus(task);
  if (status === "running") return "Working";
  if (status === "error") return "Failed";
  return `Done · ${formatDuration(end - task.created_at)}`;
}

function firstSentence(text: string): string {
  const m = /^(.*?[.!?])\s/.exec(text);
  return m ? m[1] : text;
}

function TasksCard({ tasks, asks, ends, ctx }: { tasks: ThreadItem[]; asks: ThreadItem[]; ends: number[]; ctx: EntryView }) {
  const store = useStoreObject();
  const openTask = useStore((s) => s.openTask);
  const costs = tasks.map((t) => taskCostOf(t, ctx));
  const known = costs.filter((c): c is number => c !== null);
  const total = known.reduce((a, b) => a + b, 0);
  const youTitle = ctx.personFirst ? `${ctx.personFirst}, you` : "You";
  return (
    <div className="card tasks" role="group" aria-label="Tasks handed out">
      <div className="card-head">
        <Bot size={14} aria-hidden /> {ctx.agent} handed out {plural(tasks.length + asks.length, "task")}
        {known.length > 0 && (
          <span className="quiet-note" title="The sub-agents' tokens at their models' list prices">
            {formatCost(total) || "$0.00"} so far
          </span>
        )}
      </div>
      {tasks.map((task, i) => {
        const { name, sub, initials } = taskSubagent(task, ctx);
        const toolId = str(data(task).tool_id);
        return (
          <button key={task.id} className="task-row" onClick={() => store.openTaskPanel(openTask === toolId ? null : toolId)}>
            <Face initials={initials} color={sub?.color} />
            <span className="task-name">{name}</span>
            <span className="tool-summary">{str(input(task).description) || "A task"}</span>
            {costs[i] !== null && <span className="quiet-note">{formatCost(costs[i])}</span>}
            <span className="badge">{taskState(task, ends[i] ?? task.created_at)}</span>
          </button>
        );
      })}
      {asks.map((ask) => {
        const inp = input(ask);
        return (
          <div key={ask.id} className="task-row">
            <span className="face" title={youTitle}>
              {ctx.personInitials || "YO"}
            </span>
            <span className="task-name">{str(inp.role) || "Your role"} · you</span>
            <span className="tool-summary">{firstSentence(str(inp.question))}</span>
            <span className="badge">Your turn</span>
            <button className="button" onClick={() => store.openTurn(ask.thread_id, ask.id)}>
              Answer
            </button>
          </div>
        );
      })}
    </div>
  );
}

function ReturnedRows({ tasks, ctx }: { tasks: ThreadItem[]; ctx: EntryView }) {
  const store = useStoreObject();
  return (
    <div className="returned">
      {tasks.map((task) => {
        const { name, sub, initials } = taskSubagent(task, ctx);
        return (
          <button
            key={task.id}
            className="task-row"
            title={`Open ${name}'s task`}
            onClick={() => store.openTaskPanel(str(data(task).tool_id))}
          >
            <Face initials={initials} color={sub?.color} />
            <span className="task-name">{name} returned</span>
            <span className="tool-summary">{firstLine(str(data(task).output))}</span>
          </button>
        );
      })}
    </div>
  );
}

export { isTaskTool, taskSubagent };
