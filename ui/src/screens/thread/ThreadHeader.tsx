import { ChevronDown, Code2, Diamond, Folder, GitBranch, Globe, Maximize2, SquareTerminal } from "lucide-react";
import { type ReactNode, useState } from "react";
import { repositoryLabel } from "../../lib/changes";
import { obj, str } from "../../lib/items";
import { useStore, useStoreObject } from "../../store/react";
import { ThreadMenu } from "./ThreadMenu";
import type { ThreadModel } from "./useThread";

export function ThreadHeader({ model }: { model: ThreadModel }) {
  return (
    <header className="thread-header">
      <div className="header-left">
        <ThreadTitle model={model} />
        <ThreadFacts model={model} />
      </div>
      <div className="header-right">
        <PanelButtons model={model} />
        <ThreadMenu model={model} />
      </div>
    </header>
  );
}

/** The thread's name; a double click renames it. */
function ThreadTitle({ model }: { model: ThreadModel }) {
  const { id, thread } = model;
  const store = useStoreObject();
  const [editing, setEditing] = useState(false);
  const [title, setTitle] = useState(thread.title);

  const finishEdit = () => {
    const trimmed = title.trim();
    setEditing(false);
    if (trimmed && trimmed !== thread.title) void store.rename(id, trimmed);
    else setTitle(thread.title);
  };

  return editing ? (
    <input
      className="title-input"
      aria-label="Thread name"
      autoFocus
      value={title}
      onChange={(e) => setTitle(e.target.value)}
      onBlur={finishEdit}
      onKeyDown={(e) => {
        if (e.key === "Enter") finishEdit();
        if (e.key === "Escape") {
          setTitle(thread.title);
          setEditing(false);
        }
      }}
    />
  ) : (
    <h1
      className="thread-title"
      title="Double-click to rename"
      onDoubleClick={() => {
        setTitle(thread.title);
        setEditing(true);
      }}
    >
      {thread.title || "New thread"}
    </h1>
  );
}

function ThreadFacts({ model }: { model: ThreadModel }) {
  const { thread, project, namespace, repos, repo, setRepo } = model;
  const origin = obj(thread.origin);
  return (
    <div className="facts">
      <span className="fact" title={thread.cwd}>
        {namespace ? <Globe size={13} aria-hidden /> : <Folder size={13} aria-hidden />}
        {namespace ? "Namespace · " : ""}
        {project?.name ?? "Project"}
      </span>
      {namespace && repos.length > 0 && (
        <label className="fact" title="Repository shown in Changes; this conversation still covers the whole namespace">
          Changes in
          <select aria-label="Repository for changes" value={repo ?? ""} onChange={(e) => setRepo(e.target.value)}>
            {repos.map((r) => (
              <option key={r.dir} value={r.dir} title={r.dir}>
                {repositoryLabel(r, project?.namespace ?? null, repos)}
              </option>
            ))}
          </select>
        </label>
      )}
      {thread.branch && (
        <span className="fact" title="This thread works in its own worktree">
          <GitBranch size={13} aria-hidden /> {thread.branch}
        </span>
      )}
      {thread.origin != null && typeof thread.origin === "object" && (str(origin.tag) || str(origin.key)) && (
        <span className="fact" title={`${str(origin.title)} · ${str(origin.kind)}`}>
          <Diamond size={13} aria-hidden /> {str(origin.key) ? `${str(origin.key)} · ${str(origin.tag)}` : str(origin.tag)}
        </span>
      )}
    </div>
  );
}

/** A button that shows whether what it opens is open. */
function Toggle(props: { on: boolean; icon?: boolean; title: string; label: string; onClick: () => void; children: ReactNode }) {
  const { on, title, label, onClick, children } = props;
  return (
    <button
      className={`${props.icon ? "icon-button" : "button"}${on ? " pressed" : ""}`}
      title={title}
      aria-label={label}
      aria-pressed={on}
      onClick={onClick}
    >
      {children}
    </button>
  );
}

/** The buttons that open the side panels: the changes, the browser, the preview and the terminal. */
function PanelButtons({ model }: { model: ThreadModel }) {
  const { files } = model;
  const store = useStoreObject();
  const showChanges = useStore((s) => s.showChanges);
  const showPreview = useStore((s) => s.showPreview);
  const previewTab = useStore((s) => s.previewTab);
  const showTerminal = useStore((s) => s.showTerminal);
  const browser = showPreview && previewTab === "agent";
  const preview = showPreview && previewTab === "preview";
  const added = files.reduce((n, f) => n + (f.added || 0), 0);
  const removed = files.reduce((n, f) => n + (f.removed || 0), 0);
  return (
    <>
      <Toggle on={showChanges} icon title="Show what changed" label="Show the code that changed" onClick={store.toggleChanges}>
        <Code2 size={15} />
      </Toggle>
      {files.length > 0 && (
        <span className="split-button">
          <button className="button primary" title="Commit these changes, then push and open a merge request" onClick={store.showChangesPanel}>
            Commit &amp; push
          </button>
          <button className="button primary" title="Commit only, push, or open a merge request" aria-label="More ways to commit" onClick={store.showChangesPanel}>
            <ChevronDown size={13} />
          </button>
        </span>
      )}
      <Toggle on={showChanges} title="Show what changed" label="Show what changed" onClick={store.toggleChanges}>
        {/* drawn by the stylesheet, so the button's name stays its label */}
        <span className="drawn-text" aria-hidden data-text={showChanges ? "Changes" : files.length ? `+${added} −${removed}` : "Changes"} />
      </Toggle>
      <Toggle on={browser} title="The page the agent has open, live" label="The agent's browser" onClick={() => store.openBrowserTab("agent")}>
        <Globe size={14} /> {browser ? "Browser" : ""}
      </Toggle>
      <Toggle on={preview} title="Preview a local dev server" label="Preview a local dev server" onClick={() => store.openBrowserTab("preview")}>
        {preview ? "Preview" : <Maximize2 size={13} />}
      </Toggle>
      <Toggle on={showTerminal} title="Run commands in the thread's folder" label="Terminal" onClick={store.toggleTerminal}>
        <SquareTerminal size={14} /> {showTerminal ? "Terminal" : ""}
      </Toggle>
    </>
  );
}
