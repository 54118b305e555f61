// The canvas of the live view: the cloud's editor or the screens' snapshots, the newest thread's
// notice and the one toast.
import { firstSentence, liveAge, parseSuggestion } from "../../lib/design";
import { EmbeddedEditor } from "./EmbeddedEditor";
import { snapshotLabel } from "./live";
import { Snapshot } from "./Snapshot";
import type { LiveView } from "./liveView";
import type { LiveDesignData } from "./useLiveDesign";

export function LiveCanvas(props: { live: LiveDesignData; view: LiveView; workspace: string; design: string; onDesign: (design: string) => void }) {
  const { live } = props;
  const { here, colourOf, notice, noticeComment, toast } = props.view;
  const { first12, threads, screenVersion, drawings, focused, setFocused, chooseThread, now, busy } = live;
  return (
    <div className="live-canvas">
      {live.editor ? (
        <EmbeddedEditor workspace={props.workspace} design={props.design} onDesign={props.onDesign} />
      ) : (
        <div className="snapshots">
          {first12.map((s) => {
            const own = threads.filter((t) => t.screen === s.id);
            const onScreen = here.filter((p) => p.screen === s.id);
            const v = screenVersion[s.id];
            const author = v ? onScreen.find((p) => p.name === v.author) : undefined;
            return (
              <Snapshot
                key={s.id}
                screen={s}
                html={drawings[s.id]}
                focused={focused === s.id}
                onFocus={() => setFocused(s.id)}
                threads={own}
                onPin={chooseThread}
                revision={v && author ? { shapes: v.shapes, colour: colourOf(author), author: v.author } : null}
                labels={onScreen.map((p) => snapshotLabel(p, s.title))}
              />
            );
          })}
        </div>
      )}
      {notice && noticeComment && (
        <p className="live-notice">
          <b>{notice.number}</b> {noticeComment.author} · {liveAge(Date.parse(noticeComment.createdAt) || 0, now)}{" "}
          {firstSentence(parseSuggestion(noticeComment.body).text)}
          {notice.suggestion?.state === "open" ? " Suggestion ready." : ""}{" "}
          <button className="chip small" onClick={() => chooseThread(notice)}>
            Open
          </button>
        </p>
      )}
      {toast && (
        <div className="live-toast" role="status">
          <span>{toast.text}</span> <span className="quiet">{toast.meta}</span>
          {toast.undo && (
            <button className="chip small" disabled={busy} aria-label={toast.undo.label} title={toast.undo.title} onClick={toast.undo.run}>
              Undo
            </button>
          )}
          <button className="chip small" onClick={toast.follow}>
            Follow
          </button>
        </div>
      )}
    </div>
  );
}
