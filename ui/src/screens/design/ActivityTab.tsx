// The activity tab of the live view: who is on the page, and the changes of the last five minutes
// by the agent, by each author of a revision and by each commenter.
import { MessageSquare } from "lucide-react";
import { changeSummary, liveAge, parseSuggestion } from "../../lib/design";
import { data, toolLabel, toolName, toolStatus } from "../../lib/items";
import { originOf } from "./common";
import { capitalise, isApplyTool, STATE_WORDS } from "./live";
import { COLOURS } from "./Snapshot";
import type { LiveView } from "./liveView";
import type { LiveDesignData } from "./useLiveDesign";

export function ActivityTab({ live, view }: { live: LiveDesignData; view: LiveView }) {
  const { here, colourOf, steps, lastSteps, stepRevisions, recentByAuthor, commentsByAuthor } = view;
  const { thread, agentName, busy, now, shapeName, undoRevisions, openThread, titleOf, openSuggestions, setTab } = live;
  return (
    <div role="tabpanel" aria-label="Activity">
      <h3 className="side-caption">On this page</h3>
      <ul className="plain-list">
        {here.map((p, i) => (
          <li key={i} className="here-row">
            <span className="face" aria-hidden style={{ boxShadow: `0 0 0 2px ${COLOURS[colourOf(p)]}` }}>
              {p.initials}
            </span>{" "}
            <b>{p.name}</b> <span className="quiet">{p.doing}</span>{" "}
            <span className="state-mark">{p.kind === "you" ? "You" : STATE_WORDS[p.state]}</span>
          </li>
        ))}
      </ul>
      <h3 className="side-caption">Changes · last 5 min</h3>
      {thread && lastSteps.length > 0 && (
        <div className="activity-block">
          <b>
            {agentName} · {steps.length} step{steps.length === 1 ? "" : "s"} on the design
          </b>
          <ul className="plain-list">
            {lastSteps.map((i) => {
              const name = toolName(i);
              const words = isApplyTool(name)
                ? (() => {
                    const s = changeSummary(originOf(data(i).input).operations, shapeName);
                    return capitalise(`${s.done} ${s.what}`);
                  })()
                : toolLabel(name);
              return (
                <li key={i.id}>
                  {words} <span className="quiet">{toolStatus(i) === "running" ? "live" : liveAge(i.created_at, now)}</span>
                </li>
              );
            })}
          </ul>
          {stepRevisions.length > 0 && (
            <button
              className="chip small"
              disabled={busy}
              title={
                stepRevisions.length === 1
                  ? "Undo the revision these changes saved, newest first"
                  : `Undo the ${stepRevisions.length} revisions these changes saved, newest first`
              }
              onClick={() => void undoRevisions(stepRevisions)}
            >
              Undo all
            </button>
          )}
          <button className="icon-button" aria-label="Open as thread" title="Open as thread" onClick={() => openThread()}>
            <MessageSquare size={13} aria-hidden />
          </button>
        </div>
      )}
      {recentByAuthor.map(([author, list]) => (
        <div key={`v:${author}`} className="activity-block">
          <b>
            {author} · {list.length} revision{list.length === 1 ? "" : "s"}
          </b>
          <ul className="plain-list">
            {list.slice(0, 3).map((v) => (
              <li key={v.number}>
                {v.label || `Revision ${v.number}`} <span className="quiet">{liveAge(Date.parse(v.createdAt) || 0, now)}</span>
              </li>
            ))}
          </ul>
        </div>
      ))}
      {[...commentsByAuthor].map(([author, list]) => {
        const suggestions = list.filter((c) => parseSuggestion(c.body).suggestion).length;
        const plain = list.length - suggestions;
        const counts = [
          plain ? `${plain} comment${plain === 1 ? "" : "s"}` : "",
          suggestions ? `${suggestions} suggestion${suggestions === 1 ? "" : "s"}` : "",
        ].filter(Boolean);
        return (
          <div key={`c:${author}`} className="activity-block">
            <b>
              {author} · {counts.join(", ")}
            </b>
            <ul className="plain-list">
              {list.slice(-2).map((c) => (
                <li key={c.id}>
                  {c.selector.trim()
                    ? `${c.selector.trim()} · ${titleOf(c.screen)}`
                    : (parseSuggestion(c.body).text.split("\n")[0] ?? "").slice(0, 140)}{" "}
                  <span className="quiet">{liveAge(Date.parse(c.createdAt) || 0, now)}</span>
                </li>
              ))}
            </ul>
          </div>
        );
      })}
      {!(thread && lastSteps.length > 0) && recentByAuthor.length === 0 && commentsByAuthor.size === 0 && (
        <p className="quiet">No change in the last five minutes.</p>
      )}
      <p className="quiet">
        Every change is a revision · undo any time{" "}
        <button className="chip small" disabled={openSuggestions.length === 0} onClick={() => setTab("suggestions")}>
          Review {openSuggestions.length}
        </button>
      </p>
    </div>
  );
}
