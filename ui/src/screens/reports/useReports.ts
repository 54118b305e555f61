// The report screen's data: the filters, the computed report, what Pelko knows of the project,
// publishing and sharing. The only place the screen calls the core.
import { useCallback, useEffect, useMemo, useState } from "react";
import { errorText } from "../../bridge/bridge";
import { readNewThreadPrefs, writeKey } from "../../lib/storage";
import {
  type PlanInitiative,
  type Published,
  readBlocks,
  readBudget,
  readPublished,
  readScope,
  type Report,
  REPORT_KEYS,
  reportMarkdown,
  type Scope,
  writeBlocks,
} from "../../lib/report";
import { useStore, useStoreObject } from "../../store/react";
import { succeeded } from "../useLoad";
import type { ChartKind, Measure } from "./Chart";
import type { Sharing, SharingRead } from "./Inspector";
import type { MergeRequest, Piece, ReportIo, Table } from "./types";

const HOUR = 3_600_000;

export function useReports() {
  const store = useStoreObject();
  const pelko = useStore((s) => s.pelko);
  const links = useStore((s) => s.links);
  const projects = useStore((s) => s.projects);
  const waiting = useStore((s) => Object.keys(s.waiting).length);
  const signedIn = pelko?.connected === true;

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
  const [sharing, setSharing] = useState<SharingRead>({ value: null, error: null });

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

  const setBlockList = (next: string[]) => {
    setBlocks(next);
    writeBlocks(next);
  };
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

  // The readers the blocks call; one object for the screen's life so effects that use it stay put.
  const io = useMemo<ReportIo>(
    () => ({
      openUrl: (url: string) => store.api.openUrl(url).catch((f: unknown) => store.fail(errorText(f))),
      gitlab: (key: string, since: string) =>
        store.api.sourceGitlab(key, since) as Promise<{ requests?: MergeRequest[]; errors?: string[] }>,
      csv: (path: string) => store.api.sourceCsv(path) as Promise<Table>,
      clickhouse: (url: string, user: string, password: string, query: string) =>
        store.api.sourceClickhouse(url, user, password, query) as Promise<Table>,
      chooseCsv: () =>
        store.shell.openDialog({ directory: false, title: "Choose a CSV file", filters: [{ name: "CSV", extensions: ["csv", "tsv", "txt"] }] }),
    }),
    [store],
  );

  const docAddress = published && pelko?.host ? `${pelko.host}/dashboard/w/${published.workspace}/docs/${published.id}` : null;
  const openDoc = () => {
    if (docAddress) void io.openUrl(docAddress);
  };

  const readDocVersion = async (ws: string, id: string) => {
    try {
      const doc = (await store.api.docsRead(ws, id)) as { version?: unknown } | null;
      return typeof doc?.version === "number" ? doc.version : null;
    } catch {
      return null;
    }
  };
  const restoreDoc = (ws: string, id: string, version: number) => succeeded(store, () => store.api.docsRestore(ws, id, version));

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

  return {
    store,
    signedIn,
    projects,
    waiting,
    link,
    projectKey,
    workspace,
    workspaceReport,
    title,
    filters: { weeks, setWeeks, agent, setAgent, projectId, setProjectId },
    scope,
    setScope,
    blocks,
    setBlockList,
    budget,
    setBudget,
    published,
    publishedId,
    publishedTitle,
    publishing,
    publish,
    report,
    refreshedAt,
    refreshes,
    hourly,
    setHourly,
    now,
    initiatives,
    pieces,
    hasRepos,
    chart,
    setChart,
    sharing,
    checkSharing,
    compute,
    io,
    docAddress,
    openDoc,
    readDocVersion,
    restoreDoc,
    askAgent,
  };
}
