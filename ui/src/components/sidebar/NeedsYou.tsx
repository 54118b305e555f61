// What needs the person (teammates' asks and threads waiting for an answer), and what waits on
// others.
import { useMemo, useState } from "react";
import { needsYou } from "../../store/derive";
import { useStoreObject } from "../../store/react";
import type { State } from "../../store/store";
import { ThreadWorkspaceMark } from "./ThreadRow";

export function NeedsYou({ s, mode }: { s: State; mode: boolean }) {
  const store = useStoreObject();
  const [expanded, setExpanded] = useState(false);
  const { asks, threads, others } = useMemo(() => needsYou(s), [s]);
  const rows = [
    ...asks.map((ask) => (
      <button
        key={`ask-${ask.id}`}
        className={`side-row thread-row${s.view.kind === "ask" && s.view.id === ask.id ? " active" : ""}`}
        title={`${ask.from?.name ?? ""}'s agent asks you, as ${ask.role ?? ""}`}
        onClick={() => store.openAsk(ask.id)}
      >
        <span className="dot needs" />
        <span className="side-label">
          {ask.role} · {ask.from?.name}
        </span>
        <span className="reason">ask</span>
      </button>
    )),
    ...threads.map(({ thread, reason }) => (
      <button
        key={`needs-${thread.id}`}
        className={`side-row thread-row${s.view.kind === "thread" && s.view.id === thread.id ? " active" : ""}`}
        onClick={() => void store.openThread(thread.id)}
      >
        {mode ? <ThreadWorkspaceMark s={s} thread={thread} /> : <span className="dot needs" />}
        <span className="side-label">{thread.title || "New thread"}</span>
        <span className="reason">{reason}</span>
      </button>
    )),
  ];
  const limit = mode && !expanded ? 2 : rows.length;
  return (
    <>
      {rows.length > 0 && (
        <section className="side-section">
          <h2 className="side-heading">
            Needs you <span className="count">{rows.length}</span>
          </h2>
          {rows.slice(0, limit)}
          {rows.length > limit && (
            <button className="side-more" onClick={() => setExpanded(true)}>
              +{rows.length - limit} more
            </button>
          )}
        </section>
      )}
      {others.length > 0 && (
        <section className="side-section">
          <h2 className="side-heading">
            Waiting on others <span className="count">{others.length}</span>
          </h2>
          {others.map(({ thread, teammate }) => (
            <button
              key={thread.id}
              className={`side-row thread-row${s.view.kind === "thread" && s.view.id === thread.id ? " active" : ""}`}
              onClick={() => void store.openThread(thread.id)}
            >
              <span className="dot quiet" />
              <span className="side-label">{thread.title || "New thread"}</span>
              <span className="reason">waits on {teammate || "a teammate"}</span>
            </button>
          ))}
        </section>
      )}
    </>
  );
}
