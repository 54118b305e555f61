import { memo, useEffect, useMemo, useState } from "react";
import { Markdown } from "../../../components/Markdown";
import { formatCost, formatDuration } from "../../../lib/format";
import { data, input, str } from "../../../lib/items";
import type { Entry } from "../../../lib/timeline";
import type { ThreadItem } from "../../../types";
import { ItemView } from "./ItemView";
import { ReturnedRows, TasksCard } from "./TasksCard";
import { GroupRow } from "./ToolRow";
import type { EntryView, TimelineContext } from "./view";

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
