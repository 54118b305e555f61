// The documents screen: the spaces of the pages workspace with their trees, and one cloud document
// rendered from its markdown with its version and the people on it.
import { ChevronDown, ChevronRight, File } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { errorText } from "../bridge/bridge";
import { Markdown } from "../components/Markdown";
import { markdownSections } from "../lib/design";
import { personInitials } from "../lib/format";
import { useStore, useStoreObject } from "../store/react";
import { PageAgent, useAgentIdentity } from "./PageAgent";
import { documentBrief } from "./pageBriefs";
import { DangerLine, PagesHeader, PresenceFaces, usePagesWorkspace, usePresence } from "./PagesFrame";
import "./pages.css";

interface Space {
  key: string;
  name: string;
  documents: number;
}

interface DocNode {
  id: string;
  parentId: string | null;
  title: string;
  folder: boolean;
  position: number;
}

interface Doc {
  id: string;
  title: string;
  markdown: string;
  version: number;
  author: string;
  updatedAt: string;
  spaceKey: string;
}

/** "just now", "{n} min ago", "{n} h ago", "{n} d ago", else the day and short month. */
export function docAge(at: string, now: number): string {
  const t = Date.parse(at);
  const s = Number.isNaN(t) ? 0 : Math.max(0, (now - t) / 1000);
  if (s < 60) return "just now";
  if (s < 3600) return `${Math.floor(s / 60)} min ago`;
  if (s < 86400) return `${Math.floor(s / 3600)} h ago`;
  if (s < 7 * 86400) return `${Math.floor(s / 86400)} d ago`;
  return new Date(t).toLocaleDateString(undefined, { day: "numeric", month: "short" });
}

function sorted(nodes: DocNode[], parent: string | null): DocNode[] {
  return nodes
    .filter((n) => (n.parentId ?? null) === parent)
    .sort((a, b) => Number(b.folder) - Number(a.folder) || a.position - b.position);
}

/** The folders above a node, from the top, at most 12. */
function ancestors(nodes: DocNode[], id: string): DocNode[] {
  const out: DocNode[] = [];
  let at = nodes.find((n) => n.id === id)?.parentId ?? null;
  while (at && out.length < 12) {
    const node = nodes.find((n) => n.id === at);
    if (!node) break;
    out.unshift(node);
    at = node.parentId ?? null;
  }
  return out;
}

export function Docs() {
  const store = useStoreObject();
  const pages = usePagesWorkspace();
  const workspace = pages.workspace;
  const pelko = useStore((s) => s.pelko);
  const [spaces, setSpaces] = useState<Space[] | null>(null);
  const [trees, setTrees] = useState<Record<string, DocNode[]> | null>(null);
  const [chosen, setChosen] = useState<Record<string, boolean>>({});
  const [doc, setDoc] = useState<Doc | null>(null);
  const [openId, setOpenId] = useState<string | null>(null);
  const [reading, setReading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [agentOn, setAgentOn] = useState(false);
  const asked = useRef(0);
  const agent = useAgentIdentity();
  const [run, setRun] = useState<{ snapshot: string; section: string } | null>(null);
  const people = usePresence(workspace, openId, "document");

  useEffect(() => {
    setSpaces(null);
    setTrees(null);
    setDoc(null);
    setOpenId(null);
    setError(null);
    setChosen({});
    if (!workspace) return;
    let gone = false;
    void (async () => {
      try {
        const list = ((await store.api.docsSpaces(workspace)) as Space[]) ?? [];
        if (gone) return;
        setSpaces(list);
        const read: Record<string, DocNode[]> = {};
        for (const space of list) {
          read[space.key] = ((await store.api.docsTree(workspace, space.key)) as DocNode[]) ?? [];
          if (gone) return;
        }
        setTrees(read);
      } catch (failure) {
        if (!gone) setError(errorText(failure));
      }
    })();
    return () => {
      gone = true;
    };
  }, [store, workspace]);

  const open = async (id: string, quietly = false): Promise<Doc | null> => {
    if (!workspace) return null;
    const ask = ++asked.current;
    setOpenId(id);
    if (!quietly) setReading(true);
    try {
      const read = (await store.api.docsRead(workspace, id)) as Doc;
      if (ask === asked.current) {
        setDoc(read);
        setError(null);
      }
      return read;
    } catch (failure) {
      if (ask === asked.current) {
        setDoc(null);
        setError(errorText(failure));
      }
      return null;
    } finally {
      if (ask === asked.current) setReading(false);
    }
  };

  const several = (spaces?.length ?? 0) > 1;
  const allNodes = Object.values(trees ?? {}).flat();
  const above = new Set(openId ? ancestors(allNodes, openId).map((n) => n.id) : []);
  const isOpen = (n: DocNode, nodes: DocNode[]) =>
    n.id in chosen ? chosen[n.id] : above.has(n.id) || nodes.some((m) => m.parentId === n.id);

  const rows = (nodes: DocNode[], parent: string | null, level: number): React.ReactNode =>
    sorted(nodes, parent).map((n) => {
      const expanded = n.folder && isOpen(n, nodes);
      return (
        <li key={n.id}>
          <button
            className={`tree-row${n.id === openId ? " active" : ""}`}
            style={{ paddingLeft: 8 + 14 * level }}
            aria-expanded={n.folder ? expanded : undefined}
            onClick={() => (n.folder ? setChosen((c) => ({ ...c, [n.id]: !expanded })) : void open(n.id))}
          >
            {n.folder ? expanded ? <ChevronDown size={14} aria-hidden /> : <ChevronRight size={14} aria-hidden /> : <File size={14} aria-hidden />}
            {n.title}
          </button>
          {expanded && <ul className="tree">{rows(nodes, n.id, level + 1)}</ul>}
        </li>
      );
    });

  const space = spaces?.find((s) => s.key === doc?.spaceKey);
  const crumbs = doc
    ? [...(several && space ? [space.name || space.key] : []), ...ancestors(allNodes, doc.id).map((n) => n.title), doc.title]
    : [];
  const user = pelko?.me?.gitlab?.username ?? null;
  const userName = pelko?.me?.gitlab?.name ?? "";
  const age = doc ? docAge(doc.updatedAt, Date.now()) : "";

  return (
    <div className="screen pages">
      <PagesHeader
        active="docs"
        path={`/dashboard/w/${workspace ?? "…"}/docs${openId ? `/${openId}` : ""}`}
        workspace={workspace}
        agent={openId ? { on: agentOn, toggle: () => setAgentOn((v) => !v), name: agent.name, initials: agent.initials } : undefined}
        onReload={openId ? () => void open(openId) : undefined}
      />
      <DangerLine text={pages.error ?? error} />
      <div className="pages-body">
        <aside className="pages-side" aria-label="Spaces">
          <h2 className="side-caption">Spaces</h2>
          {!spaces ? (
            <p className="quiet">Reading the spaces…</p>
          ) : (
            spaces.map((s) => (
              <section key={s.key} aria-label={s.name || s.key}>
                {several && (
                  <p className="side-caption">
                    {s.name} · {s.documents}
                  </p>
                )}
                {!trees ? <p className="quiet">Reading…</p> : <ul className="tree">{rows(trees[s.key] ?? [], null, 0)}</ul>}
              </section>
            ))
          )}
        </aside>
        <article className="pages-article">
          {reading ? (
            <p className="quiet">Reading the document…</p>
          ) : !doc ? (
            <p className="quiet">Open a document on the left. It is read from Pelko, as it is there now.</p>
          ) : (
            <>
              <p className="item-meta">
                <span>{crumbs.join("  /  ")}</span>
                {user && (
                  <span className="face" role="img" aria-label={`${user}, you`} title={`${user}, you`}>
                    {personInitials(userName) || user.slice(0, 2).toUpperCase()}
                  </span>
                )}
                <PresenceFaces people={people} own={user} />
                {(agentOn || run) && (
                  <span className="agent-mark" role="img" aria-label={run ? `${agent.name} is editing` : `${agent.name} is on this page`} title={run ? `${agent.name} is editing` : `${agent.name} is on this page`}>
                    {agent.initials}
                  </span>
                )}
                <span title={`v${doc.version}, saved by ${doc.author} ${age}`}>
                  v{doc.version} · edited {age}
                </span>
              </p>
              {!doc.markdown.trimStart().startsWith("# ") && <h1>{doc.title}</h1>}
              {run ? (
                markdownSections(doc.markdown).map((section, i) => {
                  const before = markdownSections(run.snapshot).find((b) => b.head === section.head);
                  const named = run.section && section.head.replace(/^##\s*/, "").trim().toLowerCase() === run.section.trim().toLowerCase();
                  const live = before?.text !== section.text || named;
                  return (
                    <div key={i} className={live ? "section-live" : undefined}>
                      {live && <span className="mark small">↖ {agent.name} is editing</span>}
                      <Markdown text={section.text} />
                    </div>
                  );
                })
              ) : (
                <Markdown text={doc.markdown} />
              )}
            </>
          )}
        </article>
        {agentOn && doc && workspace && (
          <PageAgent
            workspace={workspace}
            page={{ id: doc.id, title: doc.title, kind: "doc", label: "Docs", version: doc.version, name: (v) => `v${v}` }}
            brief={(text) => documentBrief(doc, workspace, text)}
            reread={async () => (await open(doc.id, true))?.version ?? null}
            undo={async (version) => {
              try {
                await store.api.docsRestore(workspace, doc.id, version);
                return true;
              } catch (failure) {
                store.fail(errorText(failure));
                return false;
              }
            }}
            onRunning={(running, section) =>
              setRun((r) => (running ? { snapshot: r?.snapshot ?? doc.markdown, section } : null))
            }
            onClose={() => setAgentOn(false)}
          />
        )}
      </div>
    </div>
  );
}
