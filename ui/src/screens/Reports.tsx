// The weekly delivery report: filters, the blocks of the page in their stored order, the add-block
// box and publishing to Pelko Docs. The numbers come from the core; the page only lays them out.
import { BarChart3, MoreHorizontal } from "lucide-react";
import { type ReactNode, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { errorText } from "../bridge/bridge";
import { personInitials, personName } from "../lib/format";
import { readKey, readNewThreadPrefs, writeKey } from "../lib/storage";
import {
  ago,
  blockMatches,
  budgetPace,
  duration,
  funnelRows,
  HALF_WIDTH,
  insightText,
  money,
  moveChange,
  num,
  PIECE_STAGES,
  type PlanInitiative,
  pieceStage,
  pieceState,
  type Published,
  readBlocks,
  readBudget,
  readBudgetInput,
  readPublished,
  readScope,
  type Report,
  REPORT_KEYS,
  reportMarkdown,
  type Scope,
  shortDate,
  tileChange,
  WEEK_MS,
  weekShare,
  writeBlocks,
} from "../lib/report";
import { useStore, useStoreObject } from "../store/react";
import { ChartTable, type ChartKind, type Measure, Sparkline, WeekChart } from "./ReportChart";
import { PageAgent, useAgentIdentity } from "./PageAgent";
import { REPORT_PAGE_TITLE, reportBrief } from "./pageBriefs";
import { PagesHeader } from "./PagesFrame";
import { Inspector, type Sharing, type SharingRead } from "./ReportInspector";
import "./pages.css";
import "./reports.css";

/** The signed-in person's face: their GitLab initials. */
function Face() {
  const pelko = useStore((s) => s.pelko);
  const gitUser = useStore((s) => s.gitUser);
  const gitlab = pelko?.me?.gitlab;
  const initials = personInitials(gitlab?.name || gitlab?.username || "");
  if (!initials) return null;
  const full = personName({ account: pelko?.me?.account, gitlab, gitUser });
  return (
    <span className="face" role="img" aria-label={`${full}, you`} title={`${full}, you`}>
      {initials}
    </span>
  );
}

interface Piece {
  id: string;
  kind?: string;
  state?: string;
  executor?: string;
}

interface Ctx {
  report: Report;
  weeks: number;
  signedIn: boolean;
  projectKey: string | null;
  projectName: string | null;
  waiting: number;
  initiatives: PlanInitiative[];
  pieces: Record<string, Piece[]>;
  budget: number;
  setBudget: (n: number) => void;
  now: number;
  remove: (id: string) => void;
  chart: { kind: ChartKind; measure: Measure };
  setChart: (c: { kind: ChartKind; measure: Measure }) => void;
  askAgent: () => void;
  agentName: string;
  refreshes: number;
  editing: boolean;
  setEditing: (on: boolean) => void;
  addBlock: (id: string) => void;
}

const HOUR = 3_600_000;

export function Reports() {
  const store = useStoreObject();
  const pelko = useStore((s) => s.pelko);
  const links = useStore((s) => s.links);
  const projects = useStore((s) => s.projects);
  const waiting = useStore((s) => Object.keys(s.waiting).length);
  const signedIn = pelko?.connected === true;
  const identity = useAgentIdentity();
  const agentName = identity.name;

  const [weeks, setWeeks] = useState(8);
  const [agent, setAgent] = useState("");
  const [projectId, setProjectId] = useState("");
  const [scope, setScopeState] = useState<Scope>(readScope);
  const [blocks, setBlocks] = useState<string[]>(readBlocks);
  const [budget, setBudgetState] = useState(readBudget);
  const [published, setPublished] = useState<Published | null>(readPublished);
  const [report, setReport] = useState<Report | null>(null);
  const [refreshedAt, setRefreshedAt] = useState(0);
  const [refreshes, setRefreshes] = useState(0);
  const [hourly, setHourly] = useState(true);
  const [now, setNow] = useState(Date.now());
  const [initiatives, setInitiatives] = useState<PlanInitiative[]>([]);
  const [pieces, setPieces] = useState<Record<string, Piece[]>>({});
  const [hasRepos, setHasRepos] = useState(false);
  const [docsWorkspace, setDocsWorkspace] = useState<string | null>(null);
  const [publishing, setPublishing] = useState(false);
  const [publishedTitle, setPublishedTitle] = useState<string | null>(null);
  const [chart, setChart] = useState<{ kind: ChartKind; measure: Measure }>({ kind: "line", measure: "cost" });
  const [catalogue, setCatalogue] = useState(false);
  const [editing, setEditing] = useState(false);
  const [sharing, setSharing] = useState<SharingRead>({ value: null, error: null });
  const [agentOn, setAgentOn] = useState(false);

  const link = (projectId && links[projectId]) || Object.values(links)[0] || null;
  const projectKey = link?.key ?? null;
  const workspace = signedIn ? published?.workspace || docsWorkspace : null;
  const workspaceReport = scope === "workspace" && signedIn && !!workspace;
  const title = workspaceReport
    ? `Weekly delivery — ${workspace}`
    : `Weekly delivery — ${new Date(now).toLocaleDateString(undefined, { day: "numeric", month: "long", year: "numeric" })}`;

  const setScope = (next: Scope, keep = true) => {
    setScopeState(next);
    if (keep) writeKey(REPORT_KEYS.scope, next);
  };

  const compute = useCallback(async () => {
    const useWorkspace = scope === "workspace" && signedIn;
    const project = useWorkspace ? (projectId ? (links[projectId]?.key ?? "-") : "") : projectId;
    const filter = { weeks, agent, project, tz_offset_min: -new Date().getTimezoneOffset() };
    try {
      const answer: Report = useWorkspace ? await store.api.artifactReportWorkspace(filter) : await store.api.artifactReport(filter);
      setReport(answer);
      setRefreshedAt(Date.now());
      setRefreshes((n) => n + 1);
    } catch (failure) {
      store.fail(errorText(failure));
      if (useWorkspace) setScope("machine", false);
    }
  }, [scope, signedIn, projectId, links, weeks, agent, store]);

  useEffect(() => {
    void compute();
  }, [compute]);
  useEffect(() => {
    if (!hourly) return;
    const timer = setInterval(() => void compute(), HOUR);
    return () => clearInterval(timer);
  }, [hourly, compute]);
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 30_000);
    return () => clearInterval(timer);
  }, []);

  useEffect(() => {
    if (!signedIn) {
      setInitiatives([]);
      setPieces({});
      setHasRepos(false);
      setDocsWorkspace(null);
      return;
    }
    let gone = false;
    store.api.docsWorkspace().then(
      (w: unknown) => !gone && setDocsWorkspace(typeof w === "string" ? w : ((w as { slug?: string } | null)?.slug ?? null)),
      () => !gone && setDocsWorkspace(null),
    );
    if (!projectKey) return;
    void (async () => {
      let plan: PlanInitiative[] = [];
      try {
        const answer = await store.api.pelkoPlan(projectKey);
        plan = Array.isArray(answer?.initiatives) ? answer.initiatives : [];
      } catch {
        plan = [];
      }
      if (gone) return;
      setInitiatives(plan);
      const found: Record<string, Piece[]> = {};
      for (const i of plan) {
        try {
          const answer = await store.api.pelkoWorkItems(projectKey, i.id);
          found[i.id] = Array.isArray(answer) ? answer : Array.isArray(answer?.items) ? answer.items : [];
        } catch {
          found[i.id] = [];
        }
      }
      if (!gone) setPieces(found);
    })();
    store.api.pelkoRepositories(projectKey).then(
      (r: unknown) => !gone && setHasRepos(Array.isArray(r) && r.length > 0),
      () => !gone && setHasRepos(false),
    );
    return () => {
      gone = true;
    };
  }, [signedIn, projectKey, store]);

  const publishedId = signedIn ? (published?.id ?? null) : null;
  const checkSharing = useCallback(() => {
    if (!publishedId) return;
    store.api.documentSharing(publishedId).then(
      (value: Sharing) => setSharing({ value: value ?? {}, error: null }),
      (failure: unknown) => setSharing((old) => ({ value: old.value, error: errorText(failure) })),
    );
  }, [publishedId, store]);
  useEffect(checkSharing, [checkSharing]);

  useEffect(() => {
    if (!editing) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      const target = e.target as HTMLElement | null;
      if (target?.closest("input, textarea, select, [role=menu]")) return;
      setEditing(false);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [editing]);

  const setBlockList = (next: string[]) => {
    setBlocks(next);
    writeBlocks(next);
  };
  const remove = (id: string) => setBlockList(blocks.filter((b) => b !== id));
  const setBudget = (n: number) => {
    setBudgetState(n);
    writeKey(REPORT_KEYS.budget, String(n));
  };

  const markdown = () =>
    report ? reportMarkdown({ title, workspace: workspaceReport ? workspace : null, report, waiting, initiatives }) : "";

  const publish = async () => {
    if (!report) return;
    setPublishing(true);
    try {
      const answer = await store.api.artifactPublish(title, markdown());
      setPublishedTitle(title);
      if (answer && answer.id !== undefined && answer.id !== null) {
        const next = { id: String(answer.id), workspace: String(answer.workspace ?? ""), version: typeof answer.version === "number" ? answer.version : 1 };
        setPublished(next);
        setSharing({ value: null, error: null });
        writeKey(REPORT_KEYS.published, JSON.stringify(next));
      }
    } catch (failure) {
      store.fail(errorText(failure));
    } finally {
      setPublishing(false);
    }
  };

  const docAddress = published && pelko?.host ? `${pelko.host}/dashboard/w/${published.workspace}/docs/${published.id}` : null;
  const openDoc = () => {
    if (docAddress) store.api.openUrl(docAddress).catch((f: unknown) => store.fail(errorText(f)));
  };

  const askAgent = () => {
    const project = projects[0];
    if (!project) {
      store.fail("Add a project folder first: the agent works from one.");
      return;
    }
    const persona = store.get().personas.find((p) => p.is_default) ?? null;
    const prefs = readNewThreadPrefs();
    void store.start({
      provider: persona?.provider || prefs.provider,
      model: persona?.model || prefs.model,
      effort: persona?.effort || prefs.effort || "",
      access: "read",
      text: `Read this delivery report and say, in three sentences, what changed and what waits for a person. Use only these numbers.\n\n${markdown()}`,
      origin: null,
      personaId: persona?.id ?? null,
      projectId: project.id,
    });
  };

  if (catalogue) return <Catalogue onBack={() => setCatalogue(false)} />;

  const ctx: Ctx | null = report
    ? {
        report,
        weeks,
        signedIn,
        projectKey,
        projectName: link?.name ?? null,
        waiting,
        initiatives,
        pieces,
        budget,
        setBudget,
        now,
        remove,
        chart,
        setChart,
        askAgent,
        agentName,
        refreshes,
        editing,
        setEditing,
        addBlock: (id: string) => !blocks.includes(id) && setBlockList([...blocks, id]),
      }
    : null;

  const sources = [
    workspaceReport ? "Pelko runs" : "This machine",
    ...(signedIn ? ["Initiatives"] : []),
    ...(hasRepos || blocks.includes("gitlab") ? ["GitLab"] : []),
    ...(blocks.includes("data") ? ["Live query"] : []),
  ];

  // The page agent works on the published document, never on the chart being edited.
  const agentPanel = publishedId !== null && published !== null && agentOn && !editing;
  const panel = agentPanel ? (
    <PageAgent
      workspace={published.workspace}
      page={{
        id: published.id,
        title: REPORT_PAGE_TITLE,
        kind: "doc",
        label: "Artifact",
        icon: <BarChart3 size={13} aria-hidden />,
        version: published.version || 1,
        name: (v) => `v${v}`,
      }}
      brief={(text) => reportBrief(published.id, published.workspace, text)}
      reread={async () => {
        try {
          const doc = (await store.api.docsRead(published.workspace, published.id)) as { version?: unknown } | null;
          return typeof doc?.version === "number" ? doc.version : null;
        } catch {
          return null;
        }
      }}
      undo={async (version) => {
        try {
          await store.api.docsRestore(published.workspace, published.id, version);
          return true;
        } catch (failure) {
          store.fail(errorText(failure));
          return false;
        }
      }}
      onClose={() => setAgentOn(false)}
    />
  ) : null;

  return (
    <div className="reports-frame">
      <PagesHeader
        active="artifacts"
        path={published && workspace ? `/dashboard/w/${published.workspace}/docs/${published.id}` : "/ (this machine) · Weekly delivery"}
        workspace={published && workspace ? published.workspace : null}
        agent={publishedId ? { on: agentOn, toggle: () => setAgentOn((v) => !v), name: identity.name, initials: identity.initials } : undefined}
        onReload={() => void compute()}
      />
      <div className="reports-body">
        <div className="reports">
          <header className="reports-head">
            <div className="reports-kicker">
              Artifacts / Reporting
              {report && <span className="chip">Live · refreshed {ago(refreshedAt, now)}</span>}
            </div>
            <div className="reports-title-row">
              <h1>{title}</h1>
              {signedIn && (
                <div className="reports-actions">
                  <Face />
                  {agentPanel && (
                    <span className="agent-mark" role="img" aria-label={`${agentName} is on this page`} title={`${agentName} is on this page`}>
                      {identity.initials}
                    </span>
                  )}
                  <button
                    className="ghost"
                    disabled={!published}
                    title={published ? "A person sets the public link and the Slack post in the cloud web app" : "Publish first"}
                    onClick={openDoc}
                  >
                    Share
                  </button>
                  <button
                    className="primary"
                    disabled={!report || publishing}
                    title={published ? "Save the report as a new version of its document" : "Save the report as a document of Pelko Docs"}
                    onClick={() => void publish()}
                  >
                    {publishing ? "Publishing…" : published ? "Publish again to Pelko Docs" : "Publish to Pelko Docs"}
                  </button>
                </div>
              )}
            </div>
            <p className="reports-line">
              {editing
                ? `Block selected: ${chart.measure === "cost" ? "Agent cost per week" : "Turns per week"}`
                : workspaceReport
                ? published
                  ? "What shipped, what it cost, where it waits. Built on Pelko Docs: every block is editable, versioned and commentable."
                  : "What shipped, what it cost, where it waits — read from Pelko."
                : "What this machine's coding agents did and cost, by week."}
            </p>
            {publishedTitle && !editing && (
              <p className="reports-published" role="status">
                Published to Pelko Docs as “{publishedTitle}”.{" "}
                <button className="link" onClick={store.goDocs}>
                  Open Docs
                </button>{" "}
                {docAddress && (
                  <button className="link" onClick={openDoc}>
                    Open it in the browser
                  </button>
                )}
              </p>
            )}
          </header>
          <div className="reports-filters" role="group" aria-label="Page filters — every block listens">
            <select aria-label="Period" value={weeks} onChange={(e) => setWeeks(Number(e.target.value))}>
              <option value={4}>Last 4 weeks</option>
              <option value={8}>Last 8 weeks</option>
              <option value={12}>Last 12 weeks</option>
            </select>
            {signedIn && workspace && (
              <span className="chip" title={published ? "The workspace the report is published to" : "The workspace the report publishes to"}>
                Workspace {workspace}
              </span>
            )}
            <select aria-label="Project" value={projectId} onChange={(e) => setProjectId(e.target.value)}>
              <option value="">All projects</option>
              {projects.map((p) => (
                <option key={p.id} value={p.id}>
                  {p.name}
                </option>
              ))}
            </select>
            <select aria-label="Coding agent" value={agent} onChange={(e) => setAgent(e.target.value)}>
              <option value="">Agents: all</option>
              <option value="claude">Claude Code</option>
              <option value="codex">Codex</option>
            </select>
            <span className="reports-sources">
              {sources.map((s) => (
                <span key={s} className="chip">
                  {s}
                </span>
              ))}
            </span>
          </div>
          {!ctx ? (
            <p className="muted">Computing the report…</p>
          ) : (
            editing ? (
              <div
                className="report-editing"
                onMouseDown={(e) => {
                  const t = e.target as HTMLElement;
                  if (!t.closest(".report-block, .inspector, button, input, select, textarea, a")) setEditing(false);
                }}
              >
                <BlockView id="chart" ctx={ctx} onCatalogue={() => setCatalogue(true)} />
                <Inspector
                  signedIn={signedIn}
                  scope={scope}
                  setScope={(next) => setScope(next)}
                  blocks={blocks}
                  addBlock={ctx.addBlock}
                  chart={chart}
                  setChart={setChart}
                  hourly={hourly}
                  setHourly={setHourly}
                  refreshedAt={refreshedAt}
                  now={now}
                  refresh={() => void compute()}
                  published={publishedId ? published : null}
                  sharing={sharing}
                  checkSharing={checkSharing}
                  openUrl={(url) => store.api.openUrl(url).catch((f: unknown) => store.fail(errorText(f)))}
                  docAddress={docAddress}
                />
              </div>
            ) : (
              <div className="report-blocks">
                {blocks.map((id) => (
                  <BlockView key={id} id={id} ctx={ctx} onCatalogue={() => setCatalogue(true)} />
                ))}
              </div>
            )
          )}
          {ctx && !editing && <AddBlock onPage={blocks} onAdd={(id) => setBlockList([...blocks, id])} onCatalogue={() => setCatalogue(true)} />}
        </div>
        {panel}
      </div>
    </div>
  );
}

function AddBlock({ onPage, onAdd, onCatalogue }: { onPage: string[]; onAdd: (id: string) => void; onCatalogue: () => void }) {
  const [text, setText] = useState("");
  const found = blockMatches(text, onPage);
  const open = text.startsWith("/");
  const add = (id: string) => {
    onAdd(id);
    setText("");
  };
  return (
    <div className="add-block">
      <input
        aria-label="Add a block"
        placeholder="Type / to add a block"
        value={text}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Escape") setText("");
          // The key's own press must not reach whatever takes the focus next.
          if (e.key === "Enter") e.preventDefault();
          if (e.key === "Enter" && found.blocks[0]) add(found.blocks[0].id);
          else if (e.key === "Enter" && found.catalogue) onCatalogue();
        }}
      />
      {open && (
        <ul className="add-block-list" aria-label="Blocks to add">
          {found.blocks.map((b) => (
            <li key={b.id}>
              <button onClick={() => add(b.id)}>
                <strong>{b.name}</strong> <span className="muted">{b.what}</span>
              </button>
            </li>
          ))}
          {found.blocks.length === 0 && <li className="muted">Every block of this kind is on the page.</li>}
          {found.catalogue && (
            <li>
              <button onClick={onCatalogue}>
                <strong>Every kind of block</strong> <span className="muted">the catalogue</span>
              </button>
            </li>
          )}
        </ul>
      )}
    </div>
  );
}

interface MenuItem {
  label: string;
  run: () => void;
}

function SlashMenu({ items }: { items: { label: string; what: string; run: () => void }[] }) {
  const [open, setOpen] = useState(false);
  return (
    <div className="report-menu" onKeyDown={(e) => e.key === "Escape" && setOpen(false)}>
      <button className="ghost" aria-expanded={open} onClick={() => setOpen(!open)}>
        /chart
      </button>
      {open && (
        <div className="report-menu-list left" role="menu" aria-label="/chart">
          {items.map((m) => (
            <button
              key={m.label}
              role="menuitem"
              onClick={() => {
                setOpen(false);
                m.run();
              }}
            >
              {m.label} <span className="muted">{m.what}</span>
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

function Panel({
  id,
  title,
  line,
  menu,
  children,
  foot,
  full,
}: {
  id: string;
  title: string;
  line?: ReactNode;
  menu: MenuItem[];
  children: ReactNode;
  foot?: ReactNode;
  full?: boolean;
}) {
  const [open, setOpen] = useState(false);
  const ref = useRef<HTMLDivElement>(null);
  return (
    <section className={`report-block${HALF_WIDTH.has(id) && !full ? " half" : ""}`} aria-label={title}>
      <div className="report-block-head">
        <div>
          <h2>{title}</h2>
          {line && <p className="muted">{line}</p>}
        </div>
        <div className="report-menu" ref={ref} onKeyDown={(e) => e.key === "Escape" && setOpen(false)}>
          <button className="icon-button" aria-label={`More for the block ${title}`} aria-expanded={open} onClick={() => setOpen(!open)}>
            <MoreHorizontal size={16} aria-hidden />
          </button>
          {open && (
            <div className="report-menu-list" role="menu">
              {menu.map((m) => (
                <button
                  key={m.label}
                  role="menuitem"
                  onClick={() => {
                    setOpen(false);
                    m.run();
                  }}
                >
                  {m.label}
                </button>
              ))}
            </div>
          )}
        </div>
      </div>
      {children}
      {foot && <p className="muted report-foot">{foot}</p>}
    </section>
  );
}

function BlockView({ id, ctx, onCatalogue }: { id: string; ctx: Ctx; onCatalogue: () => void }) {
  const removeItem = { label: "Remove this block", run: () => ctx.remove(id) };
  const r = ctx.report;
  const weekly = (f: (w: Report["weeks"][number]) => number) => r.weeks.map(f);
  switch (id) {
    case "kpis":
      return (
        <Panel id={id} title="KPI tiles" menu={[removeItem]}>
          <Kpis ctx={ctx} />
        </Panel>
      );
    case "budget":
      return (
        <Panel id={id} title="Weekly budget" line="Agent cost this week against your weekly target · set here, on this machine — not a Pelko cap" menu={[removeItem]}>
          <Budget ctx={ctx} />
        </Panel>
      );
    case "deltas":
      return (
        <Panel id={id} title="Biggest moves" line="Last 7 days against the 7 before" menu={[removeItem]}>
          <Deltas report={r} />
        </Panel>
      );
    case "chart": {
      const { kind, measure } = ctx.chart;
      const title = measure === "cost" ? "Agent cost per week" : "Turns per week";
      return (
        <Panel
          id={id}
          title={title}
          line={`${measure === "cost" ? "USD" : "turns"} · by coding agent`}
          menu={[
            ...(ctx.editing ? [] : [{ label: "Edit block", run: () => ctx.setEditing(true) }]),
            { label: kind === "table" ? "Show the chart" : "Show as a table", run: () => ctx.setChart({ kind: kind === "table" ? "bar" : "table", measure }) },
            { label: "Every kind of block", run: onCatalogue },
            removeItem,
          ]}
          full={ctx.editing}
        >
          <div className="legend">
            <span className="s0">Claude Code</span> <span className="s1">Codex</span>
          </div>
          {ctx.editing && (
            <SlashMenu
              items={[
                { label: "Line chart", what: "time series", run: () => ctx.setChart({ kind: "line", measure }) },
                { label: "Bar chart", what: "compare", run: () => ctx.setChart({ kind: "bar", measure }) },
                { label: "Donut", what: "share", run: () => ctx.addBlock("donut") },
                { label: "Table", what: "rows & columns", run: () => ctx.setChart({ kind: "table", measure }) },
                { label: "KPI tile", what: "one number", run: () => ctx.addBlock("kpis") },
              ]}
            />
          )}
          {kind === "table" ? <ChartTable weeks={r.weeks} measure={measure} /> : <WeekChart weeks={r.weeks} measure={measure} kind={kind} />}
        </Panel>
      );
    }
    case "donut":
      return <Donut ctx={ctx} menu={[removeItem]} />;
    case "sparkline":
      return (
        <Panel id={id} title="In a sentence" line="Sparklines inline, any paragraph" menu={[removeItem]}>
          <p>
            Cost this week {money(r.cost_now)} <Sparkline values={weekly((w) => num(w.claude_usd) + num(w.codex_usd))} label="Weekly cost" /> across{" "}
            {r.weeks.length} weeks, for {num(r.turns_now)} turns <Sparkline values={weekly((w) => num(w.turns))} label="Weekly turns" />.
          </p>
        </Panel>
      );
    case "heatmap":
      return (
        <Panel id={id} title="Activity by day × hour" line="Turns finished, in your time" menu={[removeItem]}>
          <Heatmap report={r} weeks={r.weeks.length} />
        </Panel>
      );
    case "roadmap":
      return (
        <Panel id={id} title="Initiatives over the weeks" line="From the first turn to the last, on this machine" menu={[removeItem]}>
          <Roadmap report={r} />
        </Panel>
      );
    case "threads":
      return (
        <Panel id={id} title="Threads that cost most" line="Sortable · state and share of the period's cost" menu={[removeItem]}>
          <ThreadsTable report={r} />
        </Panel>
      );
    case "funnel":
      return (
        <Panel id={id} title="Initiatives, stage to stage" line="How far each has gone · read from Pelko" menu={[removeItem]}>
          <Funnel ctx={ctx} />
        </Panel>
      );
    case "insight":
      return (
        <Panel
          id={id}
          title="Agent's reading"
          menu={[{ label: `Ask ${ctx.agentName} for more`, run: ctx.askAgent }, removeItem]}
          foot="Recomputed with the data · not an opinion"
        >
          <p>{insightText(r, ctx.waiting)}</p>
        </Panel>
      );
    case "pieces":
      return (
        <Panel id={id} title="Pieces by stage" line="Plan of work · by state" menu={[removeItem]}>
          <Pieces ctx={ctx} />
        </Panel>
      );
    case "initiatives":
      return (
        <Panel id={id} title="Initiatives" line={`${ctx.projectName ?? "Pelko"} · sorted by what waits for a person · read from Pelko`} menu={[removeItem]}>
          <InitiativesTable ctx={ctx} />
        </Panel>
      );
    case "gitlab":
      return (
        <Panel id={id} title="Merge requests merged" line={`GitLab · ${ctx.projectName ?? "the Pelko project"}'s repositories · per week`} menu={[removeItem]}>
          <GitLab ctx={ctx} />
        </Panel>
      );
    case "data":
      return <LiveQuery ctx={ctx} menu={[removeItem]} />;
    default:
      return null;
  }
}

function Kpis({ ctx }: { ctx: Ctx }) {
  const r = ctx.report;
  const cost = num(r.cost_now);
  const waitingSeries = r.weeks.map((w) => r.threads.filter((t) => t.status === "waiting" && t.last_at < w.start + WEEK_MS).length);
  const before = waitingSeries.length >= 2 ? waitingSeries[waitingSeries.length - 2] : ctx.waiting;
  const waitDiff = ctx.waiting - before;
  const tiles = [
    {
      label: "Turns finished",
      description: "Turns finished in the last 7 days",
      value: String(num(r.turns_now)),
      change: tileChange(num(r.turns_now), num(r.turns_before), false),
      series: r.weeks.map((w) => num(w.turns)),
      extra: null as string | null,
    },
    {
      label: "Agent cost",
      description:
        "Agent cost in the last 7 days" +
        (ctx.budget > 0 ? ` · your weekly target ${money(ctx.budget)} (set on this machine, not a Pelko cap): ${cost <= ctx.budget ? "under" : "over"}` : ""),
      value: money(cost),
      change: tileChange(cost, num(r.cost_before), true),
      series: r.weeks.map((w) => num(w.claude_usd) + num(w.codex_usd)),
      extra: ctx.budget > 0 ? `your weekly target ${money(ctx.budget)} · ${cost <= ctx.budget ? "under" : "over"}` : null,
    },
    {
      label: "Median turn",
      description: "Median turn in the last 7 days",
      value: r.median_ms ? duration(r.median_ms) : "—",
      change: num(r.median_before_ms) ? tileChange(num(r.median_ms), num(r.median_before_ms), true) : null,
      series: r.weeks.map((w) => num(w.median_ms)),
      extra: null,
    },
    {
      label: "Waiting for you",
      description: "Threads waiting for a person",
      value: String(ctx.waiting),
      change: waitDiff === 0 ? null : { text: `${waitDiff > 0 ? "▲" : "▼"} ${Math.abs(waitDiff)}`, tone: waitDiff > 0 ? "bad" : "good" },
      series: waitingSeries,
      extra: null,
    },
  ];
  return (
    <div className="kpis">
      {tiles.map((t) => (
        <div key={t.label} className="kpi" title={t.description}>
          <div className="muted">{t.label}</div>
          <div className="kpi-value">{t.value}</div>
          {t.change && <div className={`tone-${t.change.tone}`}>{t.change.text}</div>}
          {t.extra && <div className="muted">{t.extra}</div>}
          <Sparkline values={t.series} label={`${t.label} per week`} />
        </div>
      ))}
    </div>
  );
}

function Budget({ ctx }: { ctx: Ctx }) {
  const last = ctx.report.weeks[ctx.report.weeks.length - 1];
  const cost = last ? num(last.claude_usd) + num(last.codex_usd) : 0;
  const share = last ? weekShare(last.start, ctx.now) : 1 / 7;
  const pace = budgetPace(cost, ctx.budget, share);
  const [text, setText] = useState(ctx.budget ? String(ctx.budget) : "");
  return (
    <div className="budget">
      <div className="kpi-value">
        {money(cost)} <span className="muted">{ctx.budget > 0 ? `of ${money(ctx.budget)}` : "this week"}</span>
      </div>
      <div className={`budget-bar${pace.over ? " over" : ""}`}>
        <div className="budget-used" style={{ width: `${Math.min(100, pace.used * 100)}%` }} />
        <div className="budget-marker" title="Where the week is" style={{ left: `${share * 100}%` }} />
      </div>
      <p>{pace.line}</p>
      <label>
        Your target per week{" "}
        <input
          type="number"
          min={0}
          step={5}
          aria-label="Budget per week in USD"
          value={text}
          onChange={(e) => {
            setText(e.target.value);
            ctx.setBudget(readBudgetInput(e.target.value));
          }}
        />
      </label>
    </div>
  );
}

function Deltas({ report: r }: { report: Report }) {
  const rows = [
    { label: "Turns finished", now: num(r.turns_now), before: num(r.turns_before), lower: false, show: (v: number) => String(v) },
    { label: "Agent cost", now: num(r.cost_now), before: num(r.cost_before), lower: true, show: money },
    { label: "Median turn", now: num(r.median_ms), before: num(r.median_before_ms), lower: true, show: (v: number) => (v ? duration(v) : "—") },
  ]
    .map((row) => ({ ...row, size: Math.abs(row.before === 0 ? 0 : (row.now - row.before) / row.before) }))
    .sort((a, b) => b.size - a.size);
  return (
    <ul className="deltas">
      {rows.map((row) => {
        const c = moveChange(row.now, row.before, row.lower);
        return (
          <li key={row.label}>
            <span>{row.label}</span>
            <span className="muted">
              {row.show(row.before)} → {row.show(row.now)}
            </span>
            <span className={`tone-${c.tone}`}>{c.text}</span>
          </li>
        );
      })}
    </ul>
  );
}

function Donut({ ctx, menu }: { ctx: Ctx; menu: MenuItem[] }) {
  const r = ctx.report;
  const claude = r.weeks.reduce((a, w) => a + num(w.claude_usd), 0);
  const codex = r.weeks.reduce((a, w) => a + num(w.codex_usd), 0);
  const total = claude + codex;
  const circ = 2 * Math.PI * 42;
  let offset = 0;
  const parts = [
    { name: "Claude Code", cost: claude },
    { name: "Codex", cost: codex },
  ];
  return (
    <Panel id="donut" title="Cost by coding agent" line={`Share of ${money(total)} · last ${r.weeks.length} weeks`} menu={menu}>
      <div className="donut">
        <svg width={120} height={120} viewBox="0 0 120 120" role="img" aria-label={`Cost by coding agent, ${money(total)} in all`}>
          <g transform="rotate(-90 60 60)">
            {parts.map((p, k) => {
              const share = total > 0 ? p.cost / total : 0;
              const len = Math.max(0, share * circ - 1.5);
              const el = (
                <circle key={k} className={`ring s${k}`} cx={60} cy={60} r={42} fill="none" strokeWidth={14} strokeDasharray={`${len} ${circ}`} strokeDashoffset={-offset} />
              );
              offset += share * circ;
              return el;
            })}
          </g>
          <text x={60} y={64} textAnchor="middle" className="donut-total">
            {money(total)}
          </text>
        </svg>
        <ul className="legend-list">
          {parts.map((p, k) => (
            <li key={p.name} className={`s${k}`}>
              {p.name} {total > 0 ? Math.round((p.cost / total) * 100) : 0}% {money(p.cost)}
            </li>
          ))}
        </ul>
      </div>
    </Panel>
  );
}

const DAY_SHORT = ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"];

function Heatmap({ report: r, weeks }: { report: Report; weeks: number }) {
  const [hover, setHover] = useState<[number, number] | null>(null);
  const largest = Math.max(0, ...r.heatmap.flat().map(num));
  const total = r.heatmap.flat().reduce((a, b) => a + num(b), 0);
  const n = hover ? num(r.heatmap[hover[0]]?.[hover[1]]) : 0;
  return (
    <div className="heatmap">
      <table aria-label="Turns by day and hour">
        <thead>
          <tr>
            <td />
            {Array.from({ length: 24 }, (_, h) => (
              <th key={h} scope="col">
                {h % 6 === 0 ? h : ""}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {DAY_SHORT.map((day, d) => (
            <tr key={day}>
              <th scope="row">{day}</th>
              {Array.from({ length: 24 }, (_, h) => {
                const c = num(r.heatmap[d]?.[h]);
                return (
                  <td
                    key={h}
                    className="cell"
                    onMouseEnter={() => setHover([d, h])}
                    onMouseLeave={() => setHover(null)}
                    style={c > 0 && largest > 0 ? { opacity: 0.18 + (0.82 * c) / largest } : undefined}
                    data-filled={c > 0 ? "1" : undefined}
                  />
                );
              })}
            </tr>
          ))}
        </tbody>
      </table>
      <p className="muted">{hover ? `${DAY_SHORT[hover[0]]} ${hover[1]}:00 — ${n} turn${n === 1 ? "" : "s"}` : `${total} turns in ${weeks} weeks`}</p>
    </div>
  );
}

function Roadmap({ report: r }: { report: Report }) {
  if (r.initiatives.length === 0 || r.weeks.length === 0) return <p className="muted">No thread of this period works for a Pelko initiative.</p>;
  const from = r.weeks[0].start;
  const to = r.weeks[r.weeks.length - 1].start + WEEK_MS;
  const pct = (t: number) => Math.min(100, Math.max(0, ((t - from) / (to - from)) * 100));
  return (
    <div className="roadmap">
      <div className="roadmap-weeks muted">
        {r.weeks.map((w) => (
          <span key={w.start}>{shortDate(w.start)}</span>
        ))}
      </div>
      {r.initiatives.map((i) => (
        <div className="roadmap-row" key={i.tag + i.title}>
          <span>
            {i.tag} {i.title}
          </span>
          <div className="roadmap-track">
            <div
              className="roadmap-bar"
              title={`${i.turns} turns · ${money(i.cost_usd)}`}
              style={{ left: `${pct(i.start)}%`, width: `max(6px, ${pct(i.end + 86_400_000) - pct(i.start)}%)` }}
            />
          </div>
        </div>
      ))}
    </div>
  );
}

const STATE_TEXT: Record<string, string> = { running: "Working", waiting: "Needs you", idle: "Done", stopped: "Stopped", failed: "Error", error: "Error" };

function ThreadsTable({ report: r }: { report: Report }) {
  const store = useStoreObject();
  const projects = useStore((s) => s.projects);
  const [sort, setSort] = useState<{ key: "title" | "status" | "turns" | "cost"; up: boolean }>({ key: "cost", up: false });
  const rows = useMemo(() => {
    const list = [...r.threads];
    const dir = sort.up ? -1 : 1;
    list.sort((a, b) => {
      if (sort.key === "title") return dir * (a.title || "Untitled thread").localeCompare(b.title || "Untitled thread");
      if (sort.key === "status") return dir * (a.status || "").localeCompare(b.status || "");
      if (sort.key === "turns") return dir * (num(b.turns) - num(a.turns));
      return dir * (num(b.cost_usd) - num(a.cost_usd));
    });
    return list;
  }, [r.threads, sort]);
  if (r.threads.length === 0) return <p className="muted">No turn in this period.</p>;
  const total = r.threads.reduce((a, t) => a + num(t.cost_usd), 0);
  const head = (key: typeof sort.key, label: string) => (
    <th scope="col" aria-sort={sort.key === key ? (sort.up ? "ascending" : "descending") : undefined}>
      <button className="link" onClick={() => setSort(sort.key === key ? { key, up: !sort.up } : { key, up: false })}>
        {label}
        {sort.key === key ? (sort.up ? " ↑" : " ↓") : ""}
      </button>
    </th>
  );
  return (
    <table className="report-table">
      <thead>
        <tr>
          {head("title", "Thread")}
          {head("status", "State")}
          <th scope="col">Share</th>
          {head("turns", "Turns")}
          {head("cost", "Cost")}
        </tr>
      </thead>
      <tbody>
        {rows.map((t) => (
          <tr key={t.id}>
            <td>
              <button className="link" onClick={() => void store.openThread(t.id)}>
                {t.tag && <span className="tag">{t.tag}</span>} {t.title || "Untitled thread"}
              </button>{" "}
              <span className="muted">{projects.find((p) => p.id === t.project_id)?.name ?? ""}</span>
            </td>
            <td>{STATE_TEXT[t.status] ?? t.status}</td>
            <td>
              <div className="share-bar" role="img" aria-label={`${total > 0 ? Math.round((num(t.cost_usd) / total) * 100) : 0}% of the cost`}>
                <div style={{ width: `${total > 0 ? (num(t.cost_usd) / total) * 100 : 0}%` }} />
              </div>
            </td>
            <td>{num(t.turns)}</td>
            <td>{money(t.cost_usd)}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

const cap = (s: string) => (s ? s[0].toUpperCase() + s.slice(1) : s);

function Funnel({ ctx }: { ctx: Ctx }) {
  if (!ctx.signedIn) return <p className="muted">Sign in to Pelko to read the initiatives.</p>;
  if (ctx.initiatives.length === 0) return <p className="muted">This project has no initiative yet.</p>;
  const rows = funnelRows(ctx.initiatives);
  const largest = Math.max(1, ...rows.map((r) => r.count));
  return (
    <ul className="funnel">
      {rows.map((row, i) => (
        <li key={row.stage}>
          <span>{cap(row.stage)}</span>
          <div className="funnel-bar" style={{ width: `${(row.count / largest) * 100}%`, opacity: 1 - 0.12 * i }} />
          <span>{row.count}</span>
        </li>
      ))}
    </ul>
  );
}

function Pieces({ ctx }: { ctx: Ctx }) {
  if (!ctx.signedIn) return <p className="muted">Sign in to Pelko to read the plan of work.</p>;
  const all = Object.values(ctx.pieces).flat();
  if (all.length === 0) return <p className="muted">No piece of work planned yet.</p>;
  const columns = PIECE_STAGES.map((stage) => {
    const mine = all.filter((p) => pieceStage(p.kind) === stage);
    const count = (s: string) => mine.filter((p) => pieceState(p.state) === s).length;
    return { stage, total: mine.length, done: count("done"), review: count("review"), running: count("running"), todo: count("todo") };
  });
  const largest = Math.max(1, ...columns.map((c) => c.total));
  return (
    <div>
      <div className="legend">
        <span title="Done">Done</span> <span title="Waits for a person">Waits</span> <span title="Running">Runs</span> <span title="To do">To do</span>
      </div>
      <div className="pieces">
        {columns.map((c) => (
          <div
            key={c.stage}
            className="pieces-col"
            role="img"
            aria-label={
              c.total ? `${c.stage}: ${c.done} done, ${c.review} waits for a person, ${c.running} running, ${c.todo} to do` : `${c.stage}: no piece`
            }
          >
            <div className="pieces-stack" style={{ height: `${(c.total / largest) * 100}%` }}>
              {(["done", "review", "running", "todo"] as const).map((s) =>
                c[s] ? <div key={s} className={`piece-${s}`} style={{ flexGrow: c[s] }} /> : null,
              )}
            </div>
            <span className="muted">{c.stage}</span>
          </div>
        ))}
      </div>
    </div>
  );
}

const STAGES = ["backlog", "frame", "spec", "design", "build", "prove", "ship", "done"];

function InitiativesTable({ ctx }: { ctx: Ctx }) {
  if (!ctx.signedIn) return <p className="muted">Sign in to Pelko to read the initiatives.</p>;
  if (ctx.initiatives.length === 0) return <p className="muted">This project has no initiative yet.</p>;
  const rows = ctx.initiatives.map((i) => {
    const pieces = ctx.pieces[i.id] ?? [];
    const review = pieces.filter((p) => p.state === "review").length;
    const working = pieces.find((p) => p.state === "running" || p.state === "queued");
    return { i, pieces, review, working, group: review ? 0 : working ? 1 : 2 };
  });
  rows.sort((a, b) => a.group - b.group);
  return (
    <table className="report-table">
      <thead>
        <tr>
          <th scope="col">Initiative</th>
          <th scope="col">Stage</th>
          <th scope="col">Progress</th>
          <th scope="col" title="What its threads cost here">
            Cost
          </th>
          <th scope="col">Waiting on</th>
        </tr>
      </thead>
      <tbody>
        {rows.map(({ i, pieces, review, working }) => {
          const stage = (i.stage ?? "").toLowerCase();
          const next = STAGES[STAGES.indexOf(stage) + 1];
          const done = pieces.filter((p) => p.state === "done").length;
          const cost = ctx.report.initiatives.find((x) => x.tag === i.tag)?.cost_usd ?? 0;
          return (
            <tr key={i.id}>
              <td>
                {i.tag} {i.title}
              </td>
              <td>{stage ? `${cap(stage)}${stage !== "done" && next ? ` → ${next}` : ""}` : "—"}</td>
              <td>
                {pieces.length ? (
                  <span>
                    <span className="share-bar" role="img" aria-label={`${done} of ${pieces.length} pieces done`}>
                      <span style={{ width: `${(done / pieces.length) * 100}%` }} />
                    </span>{" "}
                    {Math.round((done / pieces.length) * 100)}%
                  </span>
                ) : (
                  "—"
                )}
              </td>
              <td>{money(cost)}</td>
              <td>{review ? `a person · ${review} to review` : working ? `${working.executor || "an agent"} · working` : "—"}</td>
            </tr>
          );
        })}
      </tbody>
    </table>
  );
}

interface MergeRequest {
  iid: number;
  title: string;
  web_url: string;
  repo?: string;
  author?: string;
  merged_at?: string;
}

function GitLab({ ctx }: { ctx: Ctx }) {
  const store = useStoreObject();
  const [read, setRead] = useState<{ state: "reading" } | { state: "failed"; error: string } | { state: "done"; mrs: MergeRequest[]; errors: string[] }>({
    state: "reading",
  });
  const first = ctx.report.weeks[0]?.start;
  useEffect(() => {
    if (!ctx.signedIn || !ctx.projectKey) return;
    let gone = false;
    setRead({ state: "reading" });
    const since = new Date(first ?? Date.now() - 8 * WEEK_MS).toISOString();
    store.api.sourceGitlab(ctx.projectKey, since).then(
      (a: { requests?: MergeRequest[]; errors?: string[] }) =>
        !gone && setRead({ state: "done", mrs: Array.isArray(a?.requests) ? a.requests : [], errors: Array.isArray(a?.errors) ? a.errors : [] }),
      (f: unknown) => !gone && setRead({ state: "failed", error: errorText(f) }),
    );
    return () => {
      gone = true;
    };
  }, [ctx.signedIn, ctx.projectKey, first, ctx.refreshes, store]);
  if (!ctx.signedIn || !ctx.projectKey) return <p className="muted">Link a folder to its Pelko project to read its repositories on GitLab.</p>;
  if (read.state === "reading") return <p className="muted">Reading GitLab…</p>;
  if (read.state === "failed") return <p className="danger">{read.error}</p>;
  const counts = ctx.report.weeks.map((w) => read.mrs.filter((m) => m.merged_at && Date.parse(m.merged_at) >= w.start && Date.parse(m.merged_at) < w.start + WEEK_MS).length);
  const largest = Math.max(1, ...counts);
  return (
    <div>
      <div className="mr-bars">
        {ctx.report.weeks.map((w, i) => (
          <div key={w.start} className="mr-col">
            <span>{counts[i]}</span>
            <div className="mr-bar" style={{ height: `${(counts[i] / largest) * 60}px` }} />
            <span className="muted">{shortDate(w.start)}</span>
          </div>
        ))}
      </div>
      <ul className="mr-list">
        {read.mrs.slice(0, 5).map((m) => (
          <li key={`${m.repo}!${m.iid}`}>
            <button className="link" onClick={() => store.api.openUrl(m.web_url).catch((f: unknown) => store.fail(errorText(f)))}>
              !{m.iid} {m.title}
            </button>{" "}
            <span className="muted">
              {m.repo} · {m.author} · {m.merged_at ? shortDate(Date.parse(m.merged_at)) : ""}
            </span>
          </li>
        ))}
      </ul>
      {read.errors.map((e) => (
        <p key={e} className="danger">
          {e}
        </p>
      ))}
    </div>
  );
}

interface DataSettings {
  kind: "csv" | "clickhouse";
  path: string;
  url: string;
  user: string;
  query: string;
  x: string;
  y: string;
}

const DEFAULT_QUERY = "SELECT toStartOfWeek(ts) AS week, sum(cost) AS cost FROM runs GROUP BY week ORDER BY week";

function readData(): DataSettings {
  const base: DataSettings = { kind: "csv", path: "", url: "", user: "", query: DEFAULT_QUERY, x: "", y: "" };
  try {
    const v = JSON.parse(readKey(REPORT_KEYS.data) ?? "{}");
    if (!v || typeof v !== "object") return base;
    const text = (k: keyof DataSettings) => (typeof v[k] === "string" ? v[k] : base[k]);
    return { kind: v.kind === "clickhouse" ? "clickhouse" : "csv", path: text("path"), url: text("url"), user: text("user"), query: text("query"), x: text("x"), y: text("y") };
  } catch {
    return base;
  }
}

interface Table {
  columns: string[];
  rows: unknown[][];
  more?: number;
}

/** X becomes the first column and Y the first later column of only empty or numeric cells. */
export function chooseAxes(table: Table, x: string, y: string): { x: string; y: string } {
  if (table.columns.includes(x) && (y === "" || table.columns.includes(y))) return { x, y };
  const nx = table.columns[0] ?? "";
  let ny = "";
  if (table.rows.length > 0) {
    for (let c = 1; c < table.columns.length; c++) {
      if (table.rows.every((row) => row[c] === null || row[c] === "" || row[c] === undefined || Number.isFinite(Number(row[c])))) {
        ny = table.columns[c];
        break;
      }
    }
  }
  return { x: nx, y: ny };
}

function LiveQuery({ ctx, menu }: { ctx: Ctx; menu: MenuItem[] }) {
  const store = useStoreObject();
  const [settings, setSettings] = useState<DataSettings>(readData);
  const [password, setPassword] = useState("");
  const [table, setTable] = useState<Table | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [running, setRunning] = useState(false);
  const settingsRef = useRef(settings);
  settingsRef.current = settings;

  const save = (next: DataSettings) => {
    setSettings(next);
    writeKey(REPORT_KEYS.data, JSON.stringify(next));
  };
  const take = (t: Table) => {
    setTable(t);
    setError(null);
    const s = settingsRef.current;
    const axes = chooseAxes(t, s.x, s.y);
    if (axes.x !== s.x || axes.y !== s.y) save({ ...s, ...axes });
  };
  const readCsv = async (path: string) => {
    try {
      take(await store.api.sourceCsv(path));
    } catch (f) {
      setError(errorText(f));
    }
  };
  const runQuery = async () => {
    const s = settingsRef.current;
    setRunning(true);
    try {
      take(await store.api.sourceClickhouse(s.url, s.user, password, s.query));
    } catch (f) {
      setError(errorText(f));
    } finally {
      setRunning(false);
    }
  };
  useEffect(() => {
    if (settings.kind === "csv" && settings.path) void readCsv(settings.path);
  }, []);
  const seen = useRef(ctx.refreshes);
  useEffect(() => {
    if (seen.current === ctx.refreshes) return;
    seen.current = ctx.refreshes;
    if (!table) return;
    if (settings.kind === "csv" && settings.path) void readCsv(settings.path);
    else if (settings.kind === "clickhouse" && password) void runQuery();
  }, [ctx.refreshes]);

  const choose = async () => {
    const path = await store.shell.openDialog({ directory: false, title: "Choose a CSV file", filters: [{ name: "CSV", extensions: ["csv", "tsv", "txt"] }] });
    if (!path) return;
    save({ ...settings, path });
    void readCsv(path);
  };
  const fileName = settings.path.split("/").pop() || "no file yet";
  const xi = table ? table.columns.indexOf(settings.x) : -1;
  const yi = table ? table.columns.indexOf(settings.y) : -1;
  const bars = table && xi >= 0 && yi >= 0 && table.rows.length >= 1 && table.rows.length <= 60;
  const yv = (row: unknown[]) => (Number.isFinite(Number(row[yi])) && row[yi] !== null && row[yi] !== "" ? Number(row[yi]) : 0);
  const largest = bars ? Math.max(0.0001, ...table.rows.map(yv)) : 1;
  return (
    <Panel
      id="data"
      title="Data"
      line={settings.kind === "csv" ? `CSV · ${fileName} · read once, refreshed with the page` : `ClickHouse · ${settings.url || "no server yet"} · read only`}
      menu={menu}
    >
      <div className="chart-kind" role="radiogroup" aria-label="Data source">
        {(["csv", "clickhouse"] as const).map((k) => (
          <button
            key={k}
            role="radio"
            aria-checked={settings.kind === k}
            onClick={() => {
              if (settings.kind === k) return;
              setTable(null);
              setError(null);
              save({ ...settings, kind: k });
            }}
          >
            {k === "csv" ? "CSV file" : "ClickHouse"}
          </button>
        ))}
      </div>
      {settings.kind === "csv" ? (
        <button className="ghost" onClick={() => void choose()}>
          {settings.path ? "Choose another file" : "Choose a CSV file"}
        </button>
      ) : (
        <div className="query-form">
          <input aria-label="ClickHouse address" placeholder="https://clickhouse.example.com:8443" value={settings.url} onChange={(e) => save({ ...settings, url: e.target.value })} />
          <input aria-label="User" placeholder="user" value={settings.user} onChange={(e) => save({ ...settings, user: e.target.value })} />
          <input aria-label="Password" type="password" placeholder="password (not kept)" value={password} onChange={(e) => setPassword(e.target.value)} />
          <textarea aria-label="Query" rows={2} value={settings.query} onChange={(e) => save({ ...settings, query: e.target.value })} />
          <button className="primary" disabled={running || !settings.url || !settings.query} onClick={() => void runQuery()}>
            {running ? "Running…" : "Run the query"}
          </button>
        </div>
      )}
      {error && <p className="danger">{error}</p>}
      {table && (
        <div>
          <div className="query-axes">
            <label>
              X{" "}
              <select value={settings.x} onChange={(e) => save({ ...settings, x: e.target.value })}>
                {table.columns.map((c) => (
                  <option key={c}>{c}</option>
                ))}
              </select>
            </label>
            <label>
              Y{" "}
              <select value={settings.y} onChange={(e) => save({ ...settings, y: e.target.value })}>
                <option value="">—</option>
                {table.columns.map((c) => (
                  <option key={c}>{c}</option>
                ))}
              </select>
            </label>
            <span className="muted">
              {table.rows.length} row{table.rows.length === 1 ? "" : "s"}
              {num(table.more) ? ` (+${table.more} left out)` : ""}
            </span>
          </div>
          {bars && (
            <div className="mr-bars">
              {table.rows.map((row, i) => (
                <div key={i} className="mr-col" aria-label={`${String(row[yi] ?? "")} ${String(row[xi] ?? "")}`} role="img">
                  <div className="mr-bar" style={{ height: `${(yv(row) / largest) * 60}px` }} />
                </div>
              ))}
            </div>
          )}
          <table className="report-table">
            <thead>
              <tr>
                {table.columns.map((c) => (
                  <th key={c} scope="col">
                    {c}
                  </th>
                ))}
              </tr>
            </thead>
            <tbody>
              {table.rows.slice(0, 50).map((row, i) => (
                <tr key={i}>
                  {row.map((cell, k) => (
                    <td key={k}>{cell === null || cell === undefined ? "" : String(cell)}</td>
                  ))}
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
    </Panel>
  );
}

// Fixed sample values for the catalogue: eight weeks of a small team's agents.
function sampleReport(): Report {
  const monday = Date.UTC(2026, 10, 2);
  const weeks = Array.from({ length: 8 }, (_, k) => ({
    start: monday + k * WEEK_MS,
    claude_usd: 4 + k * 1.5,
    codex_usd: 2 + (k % 3),
    turns: 20 + k * 4,
    claude_turns: 14 + k * 3,
    codex_turns: 6 + k,
    median_ms: 50_000 + k * 2_000,
  }));
  return {
    weeks,
    turns_now: 48,
    turns_before: 44,
    cost_now: 18.5,
    cost_before: 21,
    median_ms: 64_000,
    median_before_ms: 60_000,
    heatmap: Array.from({ length: 7 }, (_, d) => Array.from({ length: 24 }, (_, h) => (d < 5 && h >= 9 && h < 19 ? (d * 3 + h) % 5 : 0))),
    threads: [
      { id: "sample-1", title: "Checkout in one step", project_id: "", status: "running", tag: "CHK", turns: 18, cost_usd: 7.4, last_at: 0 },
      { id: "sample-2", title: "Nightly import", project_id: "", status: "waiting", tag: "OPS", turns: 9, cost_usd: 3.1, last_at: 0 },
      { id: "sample-3", title: "Flaky login test", project_id: "", status: "idle", tag: "", turns: 6, cost_usd: 1.2, last_at: 0 },
    ],
    initiatives: [
      { tag: "CHK", title: "Faster checkout", start: monday + WEEK_MS, end: monday + 6 * WEEK_MS, turns: 30, cost_usd: 11 },
      { tag: "OPS", title: "Quiet nights", start: monday + 4 * WEEK_MS, end: monday + 7 * WEEK_MS, turns: 12, cost_usd: 4 },
    ],
  };
}

function Catalogue({ onBack }: { onBack: () => void }) {
  const [copied, setCopied] = useState<string | null>(null);
  const report = useMemo(sampleReport, []);
  const ctx: Ctx = {
    report,
    weeks: 8,
    signedIn: true,
    projectKey: null,
    projectName: "Sample",
    waiting: 2,
    initiatives: [
      { id: "s1", tag: "CHK", title: "Faster checkout", stage: "build" },
      { id: "s2", tag: "OPS", title: "Quiet nights", stage: "spec" },
      { id: "s3", tag: "PAY", title: "Refunds", stage: "frame" },
    ],
    pieces: {},
    budget: 40,
    setBudget: () => undefined,
    now: report.weeks[7].start + 3 * 86_400_000,
    remove: () => undefined,
    chart: { kind: "line", measure: "cost" },
    setChart: () => undefined,
    askAgent: () => undefined,
    agentName: "Your agent",
    refreshes: 0,
    editing: false,
    setEditing: () => undefined,
    addBlock: () => undefined,
  };
  const copy = (w: string) => {
    navigator.clipboard?.writeText(w).then(
      () => setCopied(w),
      () => undefined,
    );
  };
  const sample = (word: string, title: string, body: ReactNode) => (
    <Panel
      key={word}
      id="sample"
      title={title}
      line={word}
      menu={[
        { label: `Copy ${word}`, run: () => copy(word) },
        { label: "Back to the report", run: onBack },
      ]}
    >
      {body}
    </Panel>
  );
  const sections: [string, ReactNode[]][] = [
    [
      "Numbers",
      [
        sample("/progress", "Weekly budget", <Budget ctx={ctx} />),
        sample("/deltas", "Biggest moves", <Deltas report={report} />),
      ],
    ],
    [
      "Charts",
      [
        sample("/chart", "Agent cost per week", <WeekChart weeks={report.weeks} measure="cost" kind="line" />),
        sample("/bar", "Turns per week", <WeekChart weeks={report.weeks} measure="turns" kind="bar" />),
        sample("/donut", "Cost by coding agent", <p>{`Claude Code ${money(report.weeks.reduce((a, w) => a + num(w.claude_usd), 0))} · Codex ${money(report.weeks.reduce((a, w) => a + num(w.codex_usd), 0))}`}</p>),
        sample("/funnel", "Initiatives, stage to stage", <Funnel ctx={ctx} />),
        sample("/heatmap", "Activity by day × hour", <Heatmap report={report} weeks={8} />),
        sample("/roadmap", "Initiatives over the weeks", <Roadmap report={report} />),
        sample(
          "/sparkline",
          "In a sentence",
          <p>
            Cost this week {money(report.cost_now)} <Sparkline values={report.weeks.map((w) => num(w.claude_usd) + num(w.codex_usd))} label="Weekly cost" />.
          </p>,
        ),
      ],
    ],
    [
      "Data & text",
      [
        sample("/table", "Threads that cost most", <ThreadsTable report={report} />),
        sample("/query", "Data", <ChartTable weeks={report.weeks.slice(-3)} measure="cost" />),
        sample(
          "/filters",
          "Page filters",
          <p>
            <span className="chip">Last 8 weeks</span> <span className="chip">All projects</span> <span className="chip">Agents: all</span>
          </p>,
        ),
        sample("/insight", "Agent's reading", <p>{insightText(report, 2)}</p>),
      ],
    ],
  ];
  return (
    <div className="reports">
      <h1>Pelko Artifacts · Blocks</h1>
      <p className="muted">Every block is a Pelko Docs block: typed in with /, bound to a source, versioned, commented.</p>
      <div>
        <button className="ghost" autoFocus onClick={onBack}>
          Back to the report
        </button>
      </div>
      {copied && (
        <p className="muted" role="status">
          Copied {copied}
        </p>
      )}
      {sections.map(([name, list]) => (
        <section key={name} aria-label={name}>
          <h2>{name}</h2>
          <div className="report-blocks catalogue-blocks">{list}</div>
        </section>
      ))}
    </div>
  );
}
