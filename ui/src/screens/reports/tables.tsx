// The table blocks: the threads that cost most and the initiatives of the Pelko project.
import { useMemo, useState } from "react";
import { money, num, type Report } from "../../lib/report";
import { useStore, useStoreObject } from "../../store/react";
import { cap } from "./charts";
import type { Ctx } from "./types";

const STATE_TEXT: Record<string, string> = { running: "Working", waiting: "Needs you", idle: "Done", stopped: "Stopped", failed: "Error", error: "Error" };

export function ThreadsTable({ report: r }: { report: Report }) {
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

const STAGES = ["backlog", "frame", "spec", "design", "build", "prove", "ship", "done"];

export function InitiativesTable({ ctx }: { ctx: Ctx }) {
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
