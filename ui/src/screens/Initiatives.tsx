// The Initiatives view: the plan of one cloud project, its pieces of work with their threads on
// this machine, the switch for launched work and the project's repositories. The view decides
// nothing about a piece: what may start is what the cloud's states say.
import { Folder } from "lucide-react";
import { useEffect, useState } from "react";
import { errorText } from "../bridge/bridge";
import { workItemPrompt } from "../components/Home";
import { agentName, personFirst, personName } from "../lib/format";
import { data, str } from "../lib/items";
import { canStart, type Initiative, type Piece, pieceDot, pieceMeta, pieceThread, stageMark } from "../lib/plan";
import { useStore, useStoreObject } from "../store/react";
import { lastPendingApproval, needsPerson, type Store } from "../store/store";
import type { Project, Thread } from "../types";
import { SignInCard } from "./SignIn";

interface LayoutWorkspace {
  slug: string;
  name?: string;
  projects?: { key: string; name?: string }[];
}

interface CloudRepo {
  path: string;
  dir?: string;
  project_id?: string | null;
}

// The layout is read once per connection: kept until the status says signed out; a failed read is
// tried again the next time the view opens.
const layouts = new WeakMap<Store, { read: Promise<LayoutWorkspace[]> | null }>();
function layoutOf(store: Store): Promise<LayoutWorkspace[]> {
  let entry = layouts.get(store);
  if (!entry) {
    const fresh: { read: Promise<LayoutWorkspace[]> | null } = { read: null };
    store.subscribe(() => {
      if (!store.get().pelko?.connected) fresh.read = null;
    });
    layouts.set(store, fresh);
    entry = fresh;
  }
  if (entry.read) return entry.read;
  const read: Promise<LayoutWorkspace[]> = store.api.pelkoLayout();
  const held = entry;
  held.read = read;
  read.catch(() => {
    if (held.read === read) held.read = null;
  });
  return read;
}

type Read<T> = { state: "reading" } | { state: "failed"; error: string } | { state: "done"; value: T };

/** Reads a command's answer again whenever the keys change; a newer read wins. */
function useRead<T>(run: () => Promise<T>, keys: unknown[]): Read<T> {
  const [read, setRead] = useState<Read<T>>({ state: "reading" });
  useEffect(() => {
    let gone = false;
    setRead({ state: "reading" });
    run().then(
      (value) => !gone && setRead({ state: "done", value }),
      (failure) => !gone && setRead({ state: "failed", error: errorText(failure) }),
    );
    return () => {
      gone = true;
    };
  }, keys);
  return read;
}

/** The default agent's display name (the default persona, else the person's agent). */
function useDefaultAgent(): string {
  const persona = useStore((s) => s.personas.find((p) => p.is_default) ?? null);
  const pelko = useStore((s) => s.pelko);
  const gitUser = useStore((s) => s.gitUser);
  return agentName(persona, personFirst(personName({ account: pelko?.me?.account, gitlab: pelko?.me?.gitlab, gitUser })));
}

export function Initiatives() {
  const store = useStoreObject();
  const pelko = useStore((s) => s.pelko);
  const connected = pelko?.connected === true;
  const host = pelko?.host ?? "";
  const [lineError, setLineError] = useState<string | null>(null);

  const openHost = () => void store.api.openUrl(host).catch((f: unknown) => setLineError(errorText(f)));

  return (
    <div className="screen initiatives">
      <header className="screen-head">
        <div>
          <h1>Initiatives</h1>
          {connected && (
            <p className="screen-lead">
              Read from Pelko · decisions stay on{" "}
              <button className="link-button" onClick={openHost}>
                {host.replace(/^[a-z]+:\/\//i, "")}
              </button>
            </p>
          )}
        </div>
      </header>
      {lineError && <p className="danger-line">{lineError}</p>}
      {!pelko ? (
        <p className="quiet">Reading the Pelko account…</p>
      ) : !connected ? (
        <SignInCard host={host} warning={str(pelko.error) || null} />
      ) : (
        <Connected onError={setLineError} />
      )}
    </div>
  );
}

function Connected({ onError }: { onError: (text: string) => void }) {
  const store = useStoreObject();
  const wanted = useStore((s) => s.pelkoProject);
  const layout = useRead<LayoutWorkspace[]>(() => layoutOf(store), [store]);
  const [chosen, setChosen] = useState<string | null>(wanted);
  useEffect(() => {
    if (wanted) setChosen(wanted);
  }, [wanted]);

  const workspaces = layout.state === "done" && Array.isArray(layout.value) ? layout.value : [];
  const all = workspaces.flatMap((w) => (Array.isArray(w.projects) ? w.projects : []).map((p) => ({ ...p, slug: w.slug })));
  const project = chosen && all.some((p) => p.key === chosen) ? chosen : (all[0]?.key ?? null);

  const openProject = async () => {
    if (!project) return;
    try {
      const url = await store.api.pelkoPageUrl(project, "");
      await store.api.openUrl(url);
    } catch (failure) {
      onError(errorText(failure));
    }
  };

  return (
    <>
      <LaunchedWork />
      {layout.state === "reading" && <p className="quiet">Reading the workspaces…</p>}
      {layout.state === "failed" && <p className="danger-line">{layout.error}</p>}
      {layout.state === "done" && !all.length && <p className="quiet">No project in your Pelko workspaces yet. Projects are created in Pelko.</p>}
      {project && (
        <>
          <div className="initiatives-head">
            <label className="field inline">
              <span>Pelko project</span>
              <select value={project} onChange={(e) => setChosen(e.target.value)}>
                {all.map((p) => (
                  <option key={`${p.slug}/${p.key}`} value={p.key}>
                    {p.slug} / {p.name ?? p.key}
                  </option>
                ))}
              </select>
            </label>
            <button className="button" title="Show this project in the Pelko web app" onClick={() => void openProject()}>
              Open in Pelko
            </button>
          </div>
          <Plan key={project} project={project} />
          <Repositories project={project} />
        </>
      )}
    </>
  );
}

function Plan({ project }: { project: string }) {
  const store = useStoreObject();
  const plan = useRead<{ initiatives?: Initiative[] }>(() => store.api.pelkoPlan(project), [store, project]);
  if (plan.state === "reading") return <p className="quiet">Reading the initiatives…</p>;
  if (plan.state === "failed") return <p className="danger-line">{plan.error}</p>;
  const list = Array.isArray(plan.value?.initiatives) ? plan.value.initiatives : [];
  if (!list.length) return <p className="quiet">This project has no initiative yet. Initiatives are created in Pelko.</p>;
  return (
    <div className="initiative-list">
      {list.map((i) => (
        <InitiativeCard key={i.id} project={project} initiative={i} />
      ))}
    </div>
  );
}

function InitiativeCard({ project, initiative }: { project: string; initiative: Initiative }) {
  const stage = stageMark(initiative);
  return (
    <section className="card initiative" aria-label={initiative.title || initiative.tag || "Initiative"}>
      <div className="initiative-head">
        {initiative.tag && <span className="chip small">{initiative.tag}</span>}
        <h2>{initiative.title}</h2>
        {stage && <span className="state-pill">{stage}</span>}
      </div>
      {initiative.goal && <p className="quiet">{initiative.goal}</p>}
      <Pieces project={project} initiative={initiative} />
    </section>
  );
}

function Pieces({ project, initiative }: { project: string; initiative: Initiative }) {
  const store = useStoreObject();
  const read = useRead<Piece[]>(() => store.api.pelkoWorkItems(project, initiative.id), [store, project, initiative.id]);
  if (read.state === "reading") return <p className="quiet">Reading the plan of work…</p>;
  if (read.state === "failed") return <p className="danger-line">{read.error}</p>;
  const pieces = Array.isArray(read.value) ? read.value : [];
  if (!pieces.length) return <p className="quiet">This initiative has no plan of work yet. It is prepared in Pelko.</p>;
  return (
    <ul className="pieces">
      {pieces.map((p) => (
        <PieceRow key={p.id} project={project} initiative={initiative} piece={p} pieces={pieces} />
      ))}
    </ul>
  );
}

function PieceRow({ project, initiative, piece, pieces }: { project: string; initiative: Initiative; piece: Piece; pieces: Piece[] }) {
  const store = useStoreObject();
  const s = useStore((st) => st);
  const fallbackAgent = useDefaultAgent();
  const thread: Thread | null = pieceThread(piece, s.threads);
  const needs = thread ? needsPerson(s, thread.id) : false;
  const pending = thread ? lastPendingApproval(s, thread.id) : undefined;
  const persona = thread?.persona_id ? s.personas.find((p) => p.id === thread.persona_id) : undefined;
  const person = personFirst(personName({ account: s.pelko?.me?.account, gitlab: s.pelko?.me?.gitlab, gitUser: s.gitUser }));
  const agent = persona ? agentName(persona, person) : fallbackAgent;
  const dot = pieceDot(piece, thread, needs);
  const meta = pieceMeta({ piece, pieces, thread, needs, pendingTool: pending ? str(data(pending).tool) : "", agent });
  const title = piece.title ?? "";

  const start = () => {
    const tag = initiative.tag || "initiative";
    const link = Object.values(s.links).find((l) => l.key === project);
    store.goHome({
      projectId: link?.project_id ?? null,
      text: workItemPrompt({
        tag,
        initiative: initiative.title ?? "",
        project,
        kind: piece.kind ?? "",
        title,
        initiativeId: initiative.id,
        workItemId: piece.id,
      }),
      origin: {
        project,
        tag,
        initiative: initiative.title ?? "",
        initiativeId: initiative.id,
        kind: piece.kind ?? "",
        title,
        workItemId: piece.id,
        key: piece.key ?? null,
      },
    });
  };

  return (
    <li className="piece-row">
      <span className={`dot ${dot}`} aria-hidden />
      {piece.key && <span className="piece-key">{piece.key}</span>}
      <span className="piece-title" title={`${piece.kind ?? ""} · ${title}`}>
        {title}
      </span>
      <span className="quiet piece-meta">{meta}</span>
      {thread ? (
        <button className="button small" title="Open the thread of this piece" onClick={() => void store.openThread(thread.id)}>
          Open thread
        </button>
      ) : (
        canStart(piece, pieces, null) && (
          <button className="button small" title="Start a thread on this machine with this piece as its first message" onClick={start}>
            Start thread
          </button>
        )
      )}
    </li>
  );
}

function Repositories({ project }: { project: string }) {
  const store = useStoreObject();
  const count = useStore((s) => s.projects.length);
  const read = useRead<CloudRepo[]>(() => store.api.pelkoRepositories(project), [store, project, count]);
  const [cloning, setCloning] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const repos = read.state === "done" && Array.isArray(read.value) ? read.value : [];
  if (!repos.length) return null;

  const clone = async (path: string) => {
    setCloning(path);
    setError(null);
    try {
      const added: Project = await store.api.pelkoClone(path);
      if (added && typeof added === "object") store.projectAdded(added);
    } catch (failure) {
      setError(errorText(failure));
    }
    setCloning(null);
  };

  return (
    <section className="card repositories" aria-label="Repositories of this project">
      <ul>
        {repos.map((r) => (
          <li key={r.path} className="repo-row">
            <Folder size={14} aria-hidden />
            <span title={r.dir}>{r.path}</span>
            {r.project_id ? (
              <span className="quiet">On this machine</span>
            ) : (
              <button
                className="button small"
                title={`Clone into ${r.dir ?? ""} and add it as a project`}
                disabled={cloning !== null}
                onClick={() => void clone(r.path)}
              >
                {cloning === r.path ? "Cloning…" : "Clone"}
              </button>
            )}
          </li>
        ))}
      </ul>
      {error && <p className="danger-line">{error}</p>}
    </section>
  );
}

interface Launched {
  mode: string;
  thread: string | null;
}

const LAUNCH_EXPLAINED =
  "Pieces launched in Pelko for your account run here, each as a conversation across its namespace, also in place of Pelko's container when it runs on this machine. Repositories are cloned only when needed.";

function LaunchedWork() {
  const store = useStoreObject();
  const agent = useDefaultAgent();
  const threads = useStore((s) => s.threads);
  const [work, setWork] = useState<Launched | null>(null);
  useEffect(() => {
    let gone = false;
    const read = () =>
      store.api.launchedWork().then(
        (answer: Launched) => {
          if (!gone && answer && typeof answer === "object") setWork(answer);
        },
        () => {},
      );
    void read();
    const timer = setInterval(() => void read(), 2000);
    return () => {
      gone = true;
      clearInterval(timer);
    };
  }, [store]);
  if (!work) return null;

  const set = (mode: string) => {
    setWork((w) => (w ? { ...w, mode } : w));
    void store.guard(() => store.api.setLaunchedWork(mode));
  };
  const on = work.mode !== "off";
  const full = work.mode === "full";
  const running = work.thread ? threads.find((t) => t.id === work.thread) : undefined;
  const runningTitle = running ? running.title || str((running.origin as { title?: unknown } | null)?.title) : "";

  return (
    <section className="card launched" aria-label="Work launched in Pelko" title={on ? LAUNCH_EXPLAINED : undefined}>
      <div className="launched-text">
        <h2>Take work launched in Pelko</h2>
        {on ? (
          <p className="quiet">
            {agent} works across the launched piece’s namespace,{" "}
            <button
              className="link-button"
              title={full ? "Full access: any command, without asking. Click for edit files only." : "Edit files, asking before commands. Click for full access."}
              aria-label={`What a launched piece's agent may do: ${full ? "full access" : "edit files"} — click to change`}
              onClick={() => set(full ? "edit" : "full")}
            >
              {full ? "full access — any command, without asking" : "edit files"}
            </button>
            , under the launch's cost cap
          </p>
        ) : (
          <p className="quiet">This app takes no launched work.</p>
        )}
      </div>
      {work.thread && (
        <button className="button small" title={`Open the thread: ${runningTitle || "the piece"}`} onClick={() => void store.openThread(work.thread!)}>
          1 running
        </button>
      )}
      <input
        type="checkbox"
        role="switch"
        aria-label="Take the work launched in Pelko"
        checked={on}
        onChange={(e) => set(e.target.checked ? "edit" : "off")}
      />
    </section>
  );
}
