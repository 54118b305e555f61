import { Plus, X } from "lucide-react";
import { type ReactNode, useEffect, useState } from "react";
import { type ChangedFile, chooseFile, fingerprint, isViewed, statusLetter, statusWord, viewedKey } from "../../../lib/changes";
import { plural, wordMatch } from "../../../lib/format";
import { useStore, useStoreObject } from "../../../store/react";
import { CommitBox, PushBar } from "./Publish";
import { useChangesRead, useDiff, useStartBranch } from "./useChanges";

export interface ChangesPanelProps {
  id: string;
  repository: string | null;
  namespace: boolean;
  running: boolean;
  title: string;
  /** Changes when the thread's tools finish or its status moves, which reads the changes again. */
  activity: string;
}

export function ChangesPanel({ id, repository, namespace, running, title, activity }: ChangesPanelProps) {
  const store = useStoreObject();
  const marks = useStore((s) => s.viewed[id]);
  const [clicked, setClicked] = useState<string | null>(null);
  const [filter, setFilter] = useState("");
  const [base, setBase] = useState<string | null>(null);
  const start = useStartBranch(id, repository);
  const [committed, setCommitted] = useState("");
  const [focusTick, setFocusTick] = useState(0);
  const { changes, error, stamp } = useChangesRead(id, base, repository, 400, `${activity}:${focusTick}`);

  // The window's focus and the page's visibility read the changes again.
  useEffect(() => {
    const again = () => document.visibilityState !== "hidden" && setFocusTick((n) => n + 1);
    window.addEventListener("focus", again);
    document.addEventListener("visibilitychange", again);
    return () => {
      window.removeEventListener("focus", again);
      document.removeEventListener("visibilitychange", again);
    };
  }, []);

  const files = changes?.files ?? [];
  const viewed = (f: ChangedFile) => isViewed(marks, f, repository);
  const shown = filter.trim() ? files.filter((f) => wordMatch(f.path, filter)) : files;
  const chosen = chooseFile(shown, clicked, viewed);
  const viewedCount = files.filter(viewed).length;
  const added = files.reduce((n, f) => n + f.added, 0);
  const removed = files.reduce((n, f) => n + f.removed, 0);

  const toggleViewed = (f: ChangedFile) => {
    const key = viewedKey(f.path, repository);
    if (viewed(f)) return store.setViewed(id, key, null);
    store.setViewed(id, key, fingerprint(f));
    if (f.path === chosen) {
      const next = shown.find((o) => o.path !== f.path && !viewed(o));
      if (next) setClicked(next.path);
    }
  };

  let line: ReactNode;
  if (!changes) line = "Reading…";
  else if (!changes.is_repo) line = namespace && !repository ? "No repository prepared yet" : "Not a git repository";
  else if (!files.length) line = `Nothing changed on ${changes.branch}`;
  else
    line = (
      <>
        <span title={`On ${changes.branch}`}>{plural(files.length, "file")}</span>
        {" · "}
        <span className="added">+{added}</span> <span className="removed">−{removed}</span>
        {viewedCount > 0 && <span className="sr-only"> {`${viewedCount} of ${files.length} viewed`}</span>}
      </>
    );

  return (
    <aside className="side-panel changes-panel">
      <div className="panel-head">
        <strong>Changes</strong>
        <span className="quiet-note changes-line">{line}</span>
        {start && (
          <button
            className={`chip${base ? " on" : ""}`}
            aria-pressed={!!base}
            title={
              base
                ? `Everything this branch changed since it left ${start}: click for what is not committed`
                : `What is not committed yet: click for everything since the branch left ${start}`
            }
            onClick={() => setBase(base ? null : start)}
          >
            {base ? `vs ${start}` : "vs last commit"}
          </button>
        )}
        <button className="icon-button" aria-label="Close the changes" onClick={store.toggleChanges}>
          <X size={14} />
        </button>
      </div>
      <div className="panel-body">
        {error && <div className="danger-line" role="alert">{error}</div>}
        {changes && !changes.is_repo && (
          <p className="quiet-note">
            {namespace && !repository
              ? "The conversation covers the whole namespace. Repositories appear here when they are needed."
              : "This folder is not under Git, so no Git changes are available."}
          </p>
        )}
        {changes?.is_repo && <PushBar id={id} repository={repository} stamp={stamp} running={running} />}
        {committed && !files.length && <p className="quiet-note">{`Committed as ${committed} on ${changes?.branch ?? ""}.`}</p>}
        {files.length > 0 && (
          <>
            <CommitBox
              id={id}
              repository={repository}
              running={running}
              title={title}
              onCommitted={(answer) => {
                setCommitted(answer);
                setFocusTick((n) => n + 1);
              }}
              onPushed={() => setFocusTick((n) => n + 1)}
            />
            {files.length > 1 && (
              <input className="changes-filter" aria-label="Filter files" placeholder="Filter files" value={filter} onChange={(e) => setFilter(e.target.value)} />
            )}
            {shown.length === 0 ? (
              <p className="quiet-note">{`No file matches “${filter}”.`}</p>
            ) : (
              <ul className="changed-files" aria-label="Changed files">
                {shown.map((f) => {
                  const seen = viewed(f);
                  const isNew = f.status === "added" || f.status === "untracked";
                  return (
                    <li key={f.path} className={`changed-file${f.path === chosen ? " chosen" : ""}${seen ? " viewed" : ""}`} title={`${statusWord(f.status)}: ${f.path}`}>
                      <input type="checkbox" aria-label={`Viewed: ${f.path}`} title={seen ? "Viewed — unmark" : "Mark as viewed"} checked={seen} onChange={() => toggleViewed(f)} />
                      <button className="changed-file-name" aria-current={f.path === chosen || undefined} onClick={() => setClicked(f.path)}>
                        <span className={`status-letter ${f.status}`}>{statusLetter(f.status)}</span> <span className="path">{f.path}</span>
                      </button>
                      <span className="added">+{f.added}</span>
                      <span className="removed">{isNew ? "new" : `−${f.removed}`}</span>
                    </li>
                  );
                })}
              </ul>
            )}
            {chosen && <FileDiff key={chosen} id={id} path={chosen} base={base} repository={repository} stamp={stamp} />}
          </>
        )}
      </div>
    </aside>
  );
}

function FileDiff({ id, path, base, repository, stamp }: { id: string; path: string; base: string | null; repository: string | null; stamp: number }) {
  const { rows, error } = useDiff(id, path, base, repository, stamp);
  if (error) return <div className="danger-line">{error}</div>;
  if (!rows) return <p className="quiet-note">Reading the diff…</p>;
  if (!rows.length) return <p className="quiet-note">Nothing to show for this file (it may be binary or empty).</p>;
  return (
    <table className="diff" aria-label={`Diff of ${path}`}>
      <tbody>
        {rows.map((r, i) => (
          <tr key={i} className={`diff-row ${r.kind}`}>
            <td className="diff-no">{r.old ?? ""}</td>
            <td className="diff-no">{r.new ?? ""}</td>
            <td className="diff-sign">
              {r.kind === "add" && <Plus size={11} aria-label="added" />}
              {r.kind === "del" && <span aria-label="removed">-</span>}
            </td>
            <td className="diff-text">{r.text}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}
