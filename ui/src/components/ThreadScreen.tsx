import * as Dialog from "@radix-ui/react-dialog";
import * as Popover from "@radix-ui/react-popover";
import {
  Archive,
  ChevronDown,
  Code2,
  Diamond,
  Folder,
  GitBranch,
  Globe,
  Maximize2,
  Minimize2,
  MoreHorizontal,
  Reply,
  SquareTerminal,
  X,
} from "lucide-react";
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { agentInitials, agentName, formatCost, formatDuration, personFirst, personInitials, personName, providerLabel } from "../lib/format";
import { data, input, obj, str, toolStatus } from "../lib/items";
import { type ChangedFile, isNamespaceProject, type NamespaceRepository as Repository, repositoryLabel } from "../lib/changes";
import { shapeTimeline } from "../lib/timeline";
import { useStore, useStoreObject } from "../store/react";
import { needsPerson } from "../store/store";
import type { Subagent, ThreadItem } from "../types";
import { ChangesPanel } from "./ChangesPanel";
import { Markdown } from "./Markdown";
import { AccessChooser, MessageBox, PlanSwitch, ProviderChooser, useDraft } from "./MessageBox";
import { ModelPicker } from "./ModelPicker";
import { TerminalPanel } from "./TerminalPanel";
import { BrowserSidePanel } from "./browser/BrowserSidePanel";
import { taskSubagent, type TimelineContext, TimelineEntries } from "./Timeline";

const EMPTY: ThreadItem[] = [];

/** Puts a message back into the box: before what is typed, a blank line between. */
export function putBack(box: string, text: string): string {
  return box.trim() === "" ? text : `${text}\n\n${box}`;
}

export function ThreadScreen({ id }: { id: string }) {
  const store = useStoreObject();
  const thread = useStore((s) => s.threads.find((t) => t.id === id)!);
  const items = useStore((s) => s.items[id] ?? EMPTY);
  const loaded = useStore((s) => !!s.loaded[id]);
  const live = useStore((s) => s.live[id] ?? "");
  const providers = useStore((s) => s.providers);
  const projects = useStore((s) => s.projects);
  const personas = useStore((s) => s.personas);
  const waiting = useStore((s) => !!s.waiting[id]);
  const needs = useStore((s) => needsPerson(s, id));
  const archived = useStore((s) => !!s.archived[id]);
  const queued = useStore((s) => s.queued[id]);
  const steering = useStore((s) => !!s.steering[id]);
  const returned = useStore((s) => s.returned[id]);
  const mention = useStore((s) => s.mention);
  const openTask = useStore((s) => s.openTask);
  const showChanges = useStore((s) => s.showChanges);
  const showPreview = useStore((s) => s.showPreview);
  const showTerminal = useStore((s) => s.showTerminal);
  const pelko = useStore((s) => s.pelko);
  const gitUser = useStore((s) => s.gitUser);

  const message = useDraft();
  const [sending, setSending] = useState(false);
  const [subagents, setSubagents] = useState<Subagent[]>([]);
  const [repos, setRepos] = useState<Repository[]>([]);
  const [repo, setRepo] = useState<string | null>(null);
  const [files, setFiles] = useState<ChangedFile[]>([]);
  const [summaryBranch, setSummaryBranch] = useState("");
  const [startBranch, setStartBranch] = useState("");

  const project = projects.find((p) => p.id === thread.project_id);
  const persona = personas.find((p) => p.id === thread.persona_id) ?? null;
  const person = personName({ account: pelko?.me?.account, gitlab: pelko?.me?.gitlab, gitUser });
  const agent = agentName(persona, personFirst(person));
  const running = thread.status === "running";
  const namespace = isNamespaceProject(project);
  const finishedTools = items.filter((i) => i.kind === "tool" && toolStatus(i) !== "running").length;

  // The message box takes back what the store hands it, and files chosen in the palette.
  useEffect(() => {
    if (returned === undefined) return;
    message.update((box) => putBack(box, returned));
    store.takeReturned(id);
  }, [returned, id, store, message]);
  useEffect(() => {
    if (!mention || mention.threadId !== id) return;
    const m = store.takeMention();
    if (m) message.update((box) => `${box}${box === "" || box.endsWith(" ") ? "" : " "}@${m.path} `);
  }, [mention, id, store, message]);

  useEffect(() => {
    if (!persona) return setSubagents([]);
    let gone = false;
    store.api.subagents(persona.id).then(
      (list: unknown) => !gone && setSubagents(Array.isArray(list) ? list : []),
      () => !gone && setSubagents([]),
    );
    return () => {
      gone = true;
    };
  }, [store, persona?.id]);

  // Namespace repositories, the changes summary and the start of the branch.
  useEffect(() => {
    if (!namespace) return;
    let gone = false;
    store.api.repositories(id).then(
      (list: unknown) => {
        if (gone) return;
        const readyRepos = (Array.isArray(list) ? list : []).filter((r: Repository) => r?.ready === true);
        setRepos(readyRepos);
        // The core takes the chosen repository by its folder.
        setRepo((current) => (current && readyRepos.some((r: Repository) => r.dir === current) ? current : (readyRepos[0]?.dir ?? null)));
      },
      () => !gone && (setRepos([]), setRepo(null)),
    );
    return () => {
      gone = true;
    };
  }, [store, id, namespace, thread.status, finishedTools]);

  useEffect(() => {
    let gone = false;
    const timer = setTimeout(() => {
      store.api.changes(id, null, repo).then(
        (answer: { files?: ChangedFile[]; branch?: string }) => {
          if (gone) return;
          setFiles(Array.isArray(answer?.files) ? answer.files : []);
          setSummaryBranch(str(answer?.branch));
        },
        () => !gone && (setFiles([]), setSummaryBranch("")),
      );
    }, 500);
    return () => {
      gone = true;
      clearTimeout(timer);
    };
  }, [store, id, finishedTools, thread.status, showChanges, repo]);

  useEffect(() => {
    if (!thread.branch && !repo) return;
    let gone = false;
    store.api.publishState(id, repo).then(
      (state: { target?: string; branch?: string }) => {
        if (gone) return;
        const target = str(state?.target);
        setStartBranch(target && target !== str(state?.branch) ? target : "");
      },
      () => {},
    );
    return () => {
      gone = true;
    };
  }, [store, id, thread.branch, repo]);

  const entries = useMemo(
    () => shapeTimeline({ thread, items, live, waiting, needsPerson: needs }),
    [thread, items, live, waiting, needs],
  );
  const model = thread.model ? store.models.label(thread.provider, thread.model) : "";
  const ctx: TimelineContext = {
    thread,
    persona,
    subagents,
    agent,
    agentInitials: agentInitials(agent, personInitials(person)),
    personInitials: personInitials(pelko?.me?.gitlab?.name ?? ""),
    personFirst: personFirst(person),
    meta: `${providerLabel(thread.provider)}${model ? ` · ${model}` : ""}`,
    items,
    hasTasks: entries.some((e) => e.type === "tasks"),
  };

  // Scrolling: stick to the end while near it; first display puts the last message near the top.
  const scroller = useRef<HTMLDivElement>(null);
  const sticking = useRef(true);
  const firstShown = useRef(false);
  const nearEnd = () => {
    const el = scroller.current;
    return !el || el.scrollHeight - el.scrollTop - el.clientHeight <= 80;
  };
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    if (!firstShown.current) {
      if (!loaded || !items.length) return;
      firstShown.current = true;
      const users = el.querySelectorAll(".user-bubble");
      const last = users[users.length - 1] as HTMLElement | undefined;
      if (last) el.scrollTop += last.getBoundingClientRect().top - el.getBoundingClientRect().top - 16;
      else el.scrollTop = el.scrollHeight;
      sticking.current = nearEnd();
      return;
    }
    if (sticking.current) el.scrollTop = el.scrollHeight;
  }, [items, live, running, loaded]);
  useEffect(() => {
    const el = scroller.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => {
      if (sticking.current && firstShown.current) el.scrollTop = el.scrollHeight;
    });
    observer.observe(el);
    if (el.firstElementChild) observer.observe(el.firstElementChild);
    return () => observer.disconnect();
  }, []);

  const send = async () => {
    setSending(true);
    sticking.current = true;
    const ok = await store.send(id, message.text);
    setSending(false);
    if (ok) message.set("");
  };

  // The status beside the box counts the turn's time while it runs.
  const [, setTick] = useState(0);
  useEffect(() => {
    if (!running) return;
    const timer = setInterval(() => setTick((n) => n + 1), 1000);
    return () => clearInterval(timer);
  }, [running]);

  const lastUser = [...items].reverse().find((i) => i.kind === "user");
  const cost = formatCost(thread.cost_usd);
  const status = running
    ? `${formatDuration(Date.now() - (lastUser?.created_at ?? thread.updated_at))}${cost ? ` · ${cost}` : ""}`
    : cost;

  return (
    <div className="thread-screen">
      <ThreadHeader
        id={id}
        repos={repos}
        repo={repo}
        setRepo={setRepo}
        files={files}
      />
      <div className="thread-body">
        <div className="thread-column">
          <div className="timeline" ref={scroller} onScroll={() => (sticking.current = nearEnd())}>
            <div className="timeline-inner">
              {!loaded && <p className="quiet-note">Loading the thread…</p>}
              <TimelineEntries entries={entries} ctx={ctx} />
            </div>
          </div>
          <div className="thread-foot">
            {archived && (
              <div className="foot-note">
                <Archive size={14} aria-hidden /> This thread is archived. Sending a message brings it back.
                <button className="button" onClick={() => void store.archive(id, false)}>
                  Unarchive
                </button>
              </div>
            )}
            {queued !== undefined && (
              <div className="foot-note queued">
                <Reply size={14} aria-hidden />
                <span className="quiet-note">{steering ? "Stopping the agent to send it now…" : "Sent when the agent has finished"}</span>
                <span className="queued-text">{queued}</span>
                {running && !steering && (
                  <button
                    className="button"
                    title="Stop the agent's turn and send this now, in the same conversation"
                    onClick={() => void store.steer(id, "")}
                  >
                    Steer now
                  </button>
                )}
                <button className="button" title="Edit it: it comes back to the box" aria-label="Edit the queued message" onClick={() => store.unqueue(id)}>
                  Edit
                </button>
                <button className="icon-button" title="Take this message back" aria-label="Take the queued message back" onClick={() => store.unqueue(id)}>
                  <X size={13} />
                </button>
              </div>
            )}
            <MessageBox
              draft={message}
              onSend={() => void send()}
              onStop={() => void store.stop(id)}
              onQueue={() => {
                store.queue(id, message.text);
                message.set("");
              }}
              running={running}
              busy={sending}
              autoFocus
              placeholder={`Ask ${agent}, or type / for skills and @ for files`}
              status={status}
              context={
                <>
                  <span className="fact">
                    <Folder size={13} aria-hidden /> {project?.name ?? "Project"}
                  </span>
                  <span className="fact">
                    <GitBranch size={13} aria-hidden />
                    {thread.branch ? `New worktree · ${thread.branch}` : summaryBranch ? `Your folder · ${summaryBranch}` : "Your folder"}
                  </span>
                  {startBranch && (
                    <span className="fact" title={`The branch started from ${startBranch}`}>
                      from {startBranch}
                    </span>
                  )}
                </>
              }
              chips={
                <>
                  {persona ? (
                    <span className="chip" title={`The agent of this thread: ${agent}`}>
                      {agent} <ChevronDown size={12} aria-hidden />
                    </span>
                  ) : (
                    <ProviderChooser providers={providers} provider={thread.provider} disabled />
                  )}
                  <ModelPicker
                    providers={providers}
                    fixedProvider
                    currentSession
                    value={{ provider: thread.provider, model: thread.model, effort: thread.effort }}
                    onChoose={(c) => void store.configure(id, c.model, thread.access, c.effort)}
                  />
                  <AccessChooser access={thread.access} onChange={(access) => void store.configure(id, thread.model, access)} />
                  <PlanSwitch access={thread.access} onChange={(access) => void store.configure(id, thread.model, access)} />
                </>
              }
            />
          </div>
        </div>
        {showChanges && (
          <ChangesPanel
            key={`changes-${id}-${repo ?? ""}`}
            id={id}
            repository={repo}
            namespace={namespace}
            running={running}
            title={thread.title}
            activity={`${finishedTools}:${thread.status}`}
          />
        )}
        {showPreview && <BrowserSidePanel key={`browser-${id}`} threadId={id} agent={agent} items={items} />}
        {openTask && <TaskPanel key={`task-${id}-${openTask}`} toolId={openTask} ctx={ctx} />}
        {showTerminal && <TerminalPanel key={`terminal-${id}`} id={id} folder={thread.cwd} />}
      </div>
    </div>
  );
}

function ThreadHeader(props: {
  id: string;
  repos: Repository[];
  repo: string | null;
  setRepo: (r: string) => void;
  files: ChangedFile[];
}) {
  const { id, repos, repo, setRepo, files } = props;
  const store = useStoreObject();
  const thread = useStore((s) => s.threads.find((t) => t.id === id)!);
  const project = useStore((s) => s.projects.find((p) => p.id === thread.project_id));
  const archived = useStore((s) => !!s.archived[id]);
  const showChanges = useStore((s) => s.showChanges);
  const showPreview = useStore((s) => s.showPreview);
  const previewTab = useStore((s) => s.previewTab);
  const showTerminal = useStore((s) => s.showTerminal);
  const [editing, setEditing] = useState(false);
  const [title, setTitle] = useState(thread.title);
  const [menu, setMenu] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const [removeWorktree, setRemoveWorktree] = useState(false);
  const running = thread.status === "running";
  const namespace = isNamespaceProject(project);
  const origin = obj(thread.origin);
  const added = files.reduce((n, f) => n + (f.added || 0), 0);
  const removed = files.reduce((n, f) => n + (f.removed || 0), 0);

  const finishEdit = () => {
    const trimmed = title.trim();
    setEditing(false);
    if (trimmed && trimmed !== thread.title) void store.rename(id, trimmed);
    else setTitle(thread.title);
  };

  return (
    <header className="thread-header">
      <div className="header-left">
        {editing ? (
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
        )}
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
      </div>
      <div className="header-right">
        <button
          className={`icon-button${showChanges ? " pressed" : ""}`}
          title="Show what changed"
          aria-label="Show the code that changed"
          aria-pressed={showChanges}
          onClick={store.toggleChanges}
        >
          <Code2 size={15} />
        </button>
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
        <button
          className={`button${showChanges ? " pressed" : ""}`}
          title="Show what changed"
          aria-label="Show what changed"
          aria-pressed={showChanges}
          onClick={store.toggleChanges}
        >
          {/* drawn by the stylesheet, so the button's name stays its label */}
          <span className="drawn-text" aria-hidden data-text={showChanges ? "Changes" : files.length ? `+${added} −${removed}` : "Changes"} />
        </button>
        <button
          className={`button${showPreview && previewTab === "agent" ? " pressed" : ""}`}
          title="The page the agent has open, live"
          aria-label="The agent's browser"
          aria-pressed={showPreview && previewTab === "agent"}
          onClick={() => store.openBrowserTab("agent")}
        >
          <Globe size={14} /> {showPreview && previewTab === "agent" ? "Browser" : ""}
        </button>
        <button
          className={`button${showPreview && previewTab === "preview" ? " pressed" : ""}`}
          title="Preview a local dev server"
          aria-label="Preview a local dev server"
          aria-pressed={showPreview && previewTab === "preview"}
          onClick={() => store.openBrowserTab("preview")}
        >
          {showPreview && previewTab === "preview" ? "Preview" : <Maximize2 size={13} />}
        </button>
        <button
          className={`button${showTerminal ? " pressed" : ""}`}
          title="Run commands in the thread's folder"
          aria-label="Terminal"
          aria-pressed={showTerminal}
          onClick={store.toggleTerminal}
        >
          <SquareTerminal size={14} /> {showTerminal ? "Terminal" : ""}
        </button>
        <Popover.Root open={menu} onOpenChange={setMenu}>
          <Popover.Trigger className="icon-button" title="More: the folder, archive, delete" aria-label="More for this thread">
            <MoreHorizontal size={15} />
          </Popover.Trigger>
          <Popover.Portal>
            <Popover.Content className="menu" align="end" role="menu">
              <button
                className="menu-row"
                role="menuitem"
                aria-label="Open the thread's folder"
                onClick={() => {
                  setMenu(false);
                  void store.guard(() => store.api.openFolder(id));
                }}
              >
                Open the folder
              </button>
              <button
                className="menu-row"
                role="menuitem"
                aria-label={archived ? "Unarchive this thread" : "Archive this thread"}
                disabled={running && !archived}
                onClick={() => {
                  setMenu(false);
                  void store.archive(id, !archived);
                }}
              >
                {archived ? "Unarchive" : "Archive"}
              </button>
              <button
                className="menu-row danger"
                role="menuitem"
                disabled={running}
                onClick={() => {
                  setMenu(false);
                  setRemoveWorktree(false);
                  setDeleting(true);
                }}
              >
                Delete…
              </button>
            </Popover.Content>
          </Popover.Portal>
        </Popover.Root>
      </div>
      <Dialog.Root open={deleting} onOpenChange={setDeleting}>
        <Dialog.Portal>
          <Dialog.Overlay className="scrim" />
          <Dialog.Content className="dialog">
            <Dialog.Title>Delete this thread?</Dialog.Title>
            <Dialog.Description className="dialog-description">
              "{thread.title}" and its timeline are removed from Pelko Desktop. The files the agent changed stay as they are.
            </Dialog.Description>
            {thread.branch && (
              <label className="check-row">
                <input type="checkbox" checked={removeWorktree} onChange={(e) => setRemoveWorktree(e.target.checked)} />
                Also delete its worktree folder. Changes not committed there are lost; the branch {thread.branch} is kept.
              </label>
            )}
            <div className="card-actions">
              <button className="button" onClick={() => setDeleting(false)}>
                Keep the thread
              </button>
              <button
                className="button danger"
                onClick={() => {
                  setDeleting(false);
                  void store.deleteThread(id, removeWorktree);
                }}
              >
                Delete
              </button>
            </div>
          </Dialog.Content>
        </Dialog.Portal>
      </Dialog.Root>
    </header>
  );
}

const ACCESS_TITLES: Record<string, string> = { read: "Read only", ux: "Pelko UX" };

/** The task of one sub-agent: its brief, its own items and a field to message it. */
function TaskPanel({ toolId, ctx }: { toolId: string; ctx: TimelineContext }) {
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
        <span className="face" style={sub?.color ? { background: sub.color } : undefined}>
          {initials}
        </span>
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

function withoutParent(inp: Record<string, unknown>) {
  const copy = { ...inp };
  delete copy._parent;
  return copy;
}
