import { useStore } from "../../store/react";
import { BrowserSidePanel } from "./BrowserSidePanel";
import { ChangesPanel } from "./changes/ChangesPanel";
import { TaskPanel } from "./TaskPanel";
import { TerminalPanel } from "./TerminalPanel";
import { ThreadFoot } from "./ThreadFoot";
import { ThreadHeader } from "./ThreadHeader";
import { TimelineEntries } from "./timeline/TimelineEntries";
import { useStickToEnd } from "./useStickToEnd";
import { useThread } from "./useThread";

/** One thread: its header, its timeline and message box, and the side panel open beside them. */
export function ThreadScreen({ id }: { id: string }) {
  const model = useThread(id);
  const { thread, items, loaded, live, running, entries, ctx, agent, repo } = model;
  const openTask = useStore((s) => s.openTask);
  const showChanges = useStore((s) => s.showChanges);
  const showPreview = useStore((s) => s.showPreview);
  const showTerminal = useStore((s) => s.showTerminal);
  const scroll = useStickToEnd({ items, live, running, loaded });

  return (
    <div className="thread-screen">
      <ThreadHeader model={model} />
      <div className="thread-body">
        <div className="thread-column">
          <div className="timeline" ref={scroll.scroller} onScroll={scroll.onScroll}>
            <div className="timeline-inner">
              {!loaded && <p className="quiet-note">Loading the thread…</p>}
              <TimelineEntries entries={entries} ctx={ctx} />
            </div>
          </div>
          <ThreadFoot model={model} onSend={scroll.stick} />
        </div>
        {showChanges && (
          <ChangesPanel
            key={`changes-${id}-${repo ?? ""}`}
            id={id}
            repository={repo}
            namespace={model.namespace}
            running={running}
            title={thread.title}
            activity={`${model.finishedTools}:${thread.status}`}
          />
        )}
        {showPreview && <BrowserSidePanel key={`browser-${id}`} threadId={id} agent={agent} items={items} />}
        {openTask && <TaskPanel key={`task-${id}-${openTask}`} toolId={openTask} ctx={ctx} />}
        {showTerminal && <TerminalPanel key={`terminal-${id}`} id={id} folder={thread.cwd} />}
      </div>
    </div>
  );
}
