// The weekly delivery report: filters, the blocks of the page in their stored order, the add-block
// box and publishing to Pelko Docs. The numbers come from the core; the page only lays them out.
import { BarChart3 } from "lucide-react";
import { useEffect, useState } from "react";
import { Options } from "../../components/Options";
import { personInitials, personName } from "../../lib/format";
import { ago } from "../../lib/report";
import { useStore } from "../../store/react";
import { PageAgent } from "../PageAgent";
import { agentSwitch, useAgentIdentity } from "../usePageAgent";
import { REPORT_PAGE_TITLE, reportBrief } from "../pageBriefs";
import { PagesHeader } from "../PagesFrame";
import { AddBlock } from "./AddBlock";
import { BlockView } from "./blocks";
import { Catalogue } from "./Catalogue";
import { Inspector } from "./Inspector";
import type { Ctx } from "./types";
import { useReports } from "./useReports";
import "../pages.css";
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

export function Reports() {
  const data = useReports();
  const { store, signedIn, projects, waiting, link, projectKey, workspace, workspaceReport, title, scope, setScope, blocks, setBlockList } = data;
  const { budget, setBudget, published, publishedId, publishedTitle, publishing, publish, report, refreshedAt, refreshes, hourly, setHourly } = data;
  const { now, initiatives, pieces, hasRepos, chart, setChart, sharing, checkSharing, compute, io, docAddress, openDoc, askAgent } = data;
  const { weeks, setWeeks, agent, setAgent, projectId, setProjectId } = data.filters;
  const identity = useAgentIdentity();
  const agentName = identity.name;

  const [catalogue, setCatalogue] = useState(false);
  const [editing, setEditing] = useState(false);
  const [agentOn, setAgentOn] = useState(false);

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

  const remove = (id: string) => setBlockList(blocks.filter((b) => b !== id));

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
        io,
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
      reread={() => data.readDocVersion(published.workspace, published.id)}
      undo={(version) => data.restoreDoc(published.workspace, published.id, version)}
      onClose={() => setAgentOn(false)}
    />
  ) : null;

  return (
    <div className="reports-frame">
      <PagesHeader
        active="artifacts"
        path={published && workspace ? `/dashboard/w/${published.workspace}/docs/${published.id}` : "/ (this machine) · Weekly delivery"}
        workspace={published && workspace ? published.workspace : null}
        agent={agentSwitch(!!publishedId, agentOn, setAgentOn, identity)}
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
              <Options items={projects.map((p) => [p.id, p.name])} />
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
                  openUrl={(url) => void io.openUrl(url)}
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
