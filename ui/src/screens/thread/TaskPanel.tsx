import { Maximize2, Minimize2, X } from "lucide-react";
import { useState } from "react";
import { Markdown } from "../../components/Markdown";
import { data, input, obj, str, toolStatus } from "../../lib/items";
import { shapeTimeline } from "../../lib/timeline";
import { useStoreObject } from "../../store/react";
import { Face } from "./timeline/TasksCard";
import { TimelineEntries } from "./timeline/TimelineEntries";
import { type TimelineContext, taskSubagent, withoutParent } from "./timeline/view";

const ACCESS_TITLES: Record<string, string> = { read: "Read only", ux: "Pelko UX" };

/** The task of one sub-agent: its brief, its own items and a field to message it. */
export function TaskPanel({ toolId, ctx }: { toolId: string; ctx: TimelineContext }) {
  const store = useStoreObject();
  const [wide, setWide] = useState(false);
  const [message, setMessage] = useState("");
  const task = ctx.items.find((i) => i.kind === "tool" && str(data(i).tool_id) === toolId);
  if (!task) return null;
  const { name, sub, initials } = taskSubagent(task, ctx);
  const inp = input(task);
  const own = ctx.items.filter((i) => str(data(i).parent) === toolId || str(input(i)._parent) === toolId);
  const status = toolStatus(task);
  const waits = own.some((i) => i.kind === "approval" && str(data(i).status) === "pending");
  const output = str(data(task).output);
  const running = ctx.thread.status === "running";
  const agentId = str(obj(data(task).usage).agent_id);
  const description = str(inp.description);

  const send = async () => {
    const body = [
      `For ${name}, about its task "${description || "its task"}":`,
      "",
      message.trim(),
      "",
      `— Pass this to ${name} as it is: ${agentId ? `resume ${name} (agent id ${agentId}) with the Agent tool` : `call ${name} again with the Agent tool`} and give it this message, then tell me in one line what ${name} answered.`,
    ].join("\n");
    if (await store.send(ctx.thread.id, body)) setMessage("");
  };

  return (
    <aside className={`side-panel task-panel${wide ? " wide" : ""}`}>
      <div className="panel-head">
        <Face initials={initials} color={sub?.color} />
        <div>
          <strong>{name}</strong>
          <div className="quiet-note" title={ACCESS_TITLES[sub?.access ?? ""] ?? "Edits files"}>
            Sub-agent of {ctx.agent}
            {sub?.model ? ` · ${store.models.label("claude", sub.model)}` : ""} · {ctx.thread.branch ? "Agent's worktree" : "Agent's folder"}
          </div>
        </div>
        <span className="strip-spacer" />
        <button className="icon-button" aria-label={wide ? "Narrow the task" : "Widen the task"} onClick={() => setWide(!wide)}>
          {wide ? <Minimize2 size={14} /> : <Maximize2 size={14} />}
        </button>
        <button className="icon-button" aria-label="Close the task" onClick={() => store.openTaskPanel(null)}>
          <X size={14} />
        </button>
      </div>
      <div className="panel-body">
        <div className="brief">
          <div className="fold-label">Brief from your agent</div>
          <Markdown text={str(inp.prompt) || description} />
        </div>
        <TimelineEntries
          entries={shapeTimeline({
            thread: { status: "done", updated_at: ctx.thread.updated_at },
            items: own.map((i) => ({ ...i, data: { ...obj(i.data), parent: undefined, input: withoutParent(input(i)) } })),
            live: "",
            waiting: false,
            needsPerson: false,
          })}
          ctx={{ ...ctx, agent: name, agentInitials: initials, persona: null }}
        />
        {waits && <p className="quiet-note">Shown in your agent's thread too — answer it where you are.</p>}
        {status === "running" && !waits && <p className="working-line">{name} is working</p>}
        {status !== "running" && output && (
          <div className="brief">
            <div className="fold-label">{name} returned</div>
            <Markdown text={output} />
          </div>
        )}
      </div>
      <input
        className="panel-message"
        placeholder={`Message ${name} directly…`}
        title={`Goes through ${ctx.agent}${running ? ", when this turn ends" : ""}: Claude Code takes no message for a sub-agent itself.`}
        value={message}
        onChange={(e) => setMessage(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter" && !e.shiftKey && message.trim()) {
            e.preventDefault();
            void send();
          }
        }}
      />
    </aside>
  );
}
