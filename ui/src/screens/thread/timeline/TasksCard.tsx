import { Bot } from "lucide-react";
import { formatCost, formatDuration, plural } from "../../../lib/format";
import { data, firstLine, input, str, toolStatus } from "../../../lib/items";
import { useStore, useStoreObject } from "../../../store/react";
import type { ThreadItem } from "../../../types";
import { type EntryView, taskCostOf, taskSubagent } from "./view";

/** A sub-agent's face: its initials on its colour. */
export function Face({ initials, color }: { initials: string; color?: string }) {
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

export function TasksCard({ tasks, asks, ends, ctx }: { tasks: ThreadItem[]; asks: ThreadItem[]; ends: number[]; ctx: EntryView }) {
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

export function ReturnedRows({ tasks, ctx }: { tasks: ThreadItem[]; ctx: EntryView }) {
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
