// The merge requests merged per week in the Pelko project's GitLab repositories.
import { useEffect, useState } from "react";
import { errorText } from "../../bridge/bridge";
import { shortDate, WEEK_MS } from "../../lib/report";
import type { Ctx, MergeRequest } from "./types";

export function GitLab({ ctx }: { ctx: Ctx }) {
  const [read, setRead] = useState<{ state: "reading" } | { state: "failed"; error: string } | { state: "done"; mrs: MergeRequest[]; errors: string[] }>({
    state: "reading",
  });
  const first = ctx.report.weeks[0]?.start;
  useEffect(() => {
    if (!ctx.signedIn || !ctx.projectKey) return;
    let gone = false;
    setRead({ state: "reading" });
    const since = new Date(first ?? Date.now() - 8 * WEEK_MS).toISOString();
    ctx.io.gitlab(ctx.projectKey, since).then(
      (a) =>
        !gone && setRead({ state: "done", mrs: Array.isArray(a?.requests) ? a.requests : [], errors: Array.isArray(a?.errors) ? a.errors : [] }),
      (f: unknown) => !gone && setRead({ state: "failed", error: errorText(f) }),
    );
    return () => {
      gone = true;
    };
  }, [ctx.signedIn, ctx.projectKey, first, ctx.refreshes, ctx.io]);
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
            <button className="link" onClick={() => void ctx.io.openUrl(m.web_url)}>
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
