import { Plus, X } from "lucide-react";
import { useEffect, useMemo, useState } from "react";
import {
  type ChangedFile,
  chooseFile,
  type DiffRow,
  fingerprint,
  isViewed,
  parseDiff,
  pipelineLook,
  type PublishState,
  publishStatus,
  statusLetter,
  statusWord,
  viewedKey,
} from "../lib/changes";
import { plural, wordMatch } from "../lib/format";
import { useStore, useStoreObject } from "../store/react";

interface ThreadChanges {
  is_repo: boolean;
  branch: string;
  files: ChangedFile[];
}
interface MergeRequest {
  iid: number;
  url: string;
  pipeline?: string | null;
}

const failureText = (failure: unknown) => String(failure instanceof Error ? failure.message : failure);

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
  const [changes, setChanges] = useState<ThreadChanges | null>(null);
  const [error, setError] = useState("");
  const [stamp, setStamp] = useState(0);
  const [clicked, setClicked] = useState<string | null>(null);
  const [filter, setFilter] = useState("");
  const [base, setBase] = useState<string | null>(null);
  const [start, setStart] = useState("");
  const [committed, setCommitted] = useState("");
  const [focusTick, setFocusTick] = useState(0);

  // The start branch, read once per thread and repository.
  useEffect(() => {
    let gone = false;
    store.api.publishState(id, repository).then(
      (state: PublishState) => {
        if (gone) return;
        const target = state?.target ?? "";
        setStart(target && target !== state?.branch ? target : "");
      },
      () => {},
    );
    return () => {
      gone = true;
    };
  }, [store, id, repository]);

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

  useEffect(() => {
    let gone = false;
    const timer = setTimeout(() => {
      store.api.changes(id, base, repository).then(
        (answer: ThreadChanges) => {
          if (gone) return;
          setChanges({ is_repo: !!answer?.is_repo, branch: answer?.branch ?? "", files: Array.isArray(answer?.files) ? answer.files : [] });
          setError("");
          setStamp((n) => n + 1);
        },
        (failure: unknown) => !gone && setError(failureText(failure)),
      );
    }, 400);
    return () => {
      gone = true;
      clearTimeout(timer);
    };
  }, [store, id, base, repository, activity, focusTick]);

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

  let line: React.ReactNode;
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
  const store = useStoreObject();
  const [rows, setRows] = useState<DiffRow[] | null>(null);
  const [error, setError] = useState("");
  useEffect(() => {
    let gone = false;
    setRows(null);
    setError("");
    store.api.diff(id, path, base, repository).then(
      (text: unknown) => !gone && setRows(parseDiff(typeof text === "string" ? text : "")),
      (failure: unknown) => !gone && setError(failureText(failure)),
    );
    return () => {
      gone = true;
    };
  }, [store, id, path, base, repository, stamp]);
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

function CommitBox({
  id,
  repository,
  running,
  title,
  onCommitted,
  onPushed,
}: {
  id: string;
  repository: string | null;
  running: boolean;
  title: string;
  onCommitted: (answer: string) => void;
  /** After a push, so the push bar reads the branch's state again. */
  onPushed: () => void;
}) {
  const store = useStoreObject();
  const [message, setMessage] = useState(title);
  const [busy, setBusy] = useState<"" | "commit" | "push">("");
  const [error, setError] = useState("");
  const disabled = message.trim() === "" || busy !== "";

  const commit = async (push: boolean) => {
    if (disabled) return;
    setBusy(push ? "push" : "commit");
    setError("");
    try {
      const answer = await store.api.commit(id, message.trim(), repository);
      onCommitted(typeof answer === "string" ? answer : String(answer ?? ""));
      if (push) {
        const state = (await store.api.push(id, repository)) as PublishState;
        onPushed();
        if (state?.refused) setError(state.refused);
        else if (state?.merge_request_url) await store.api.openUrl(state.merge_request_url);
      }
    } catch (failure) {
      setError(failureText(failure));
    }
    setBusy("");
  };

  return (
    <div className="commit-box">
      <input
        aria-label="Commit message"
        placeholder="Commit message"
        value={message}
        onChange={(e) => setMessage(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            void commit(false);
          }
        }}
      />
      <div className="commit-buttons">
        <button
          className="button"
          disabled={disabled}
          title={running ? "Commit the files as they are now; the agent is still working" : "Commit all these files on the thread's branch"}
          onClick={() => void commit(false)}
        >
          {busy === "commit" ? "Committing…" : "Commit"}
        </button>
        <button
          className="button primary"
          disabled={disabled}
          title={
            running
              ? "Commit the files as they are now, push and open the merge request; the agent is still working"
              : "Commit, push the branch to origin and open GitLab's merge request page"
          }
          onClick={() => void commit(true)}
        >
          {busy === "push" ? "Committing and pushing…" : "Commit, push & open MR"}
        </button>
      </div>
      {error && <div className="danger-line" role="alert">{error}</div>}
    </div>
  );
}

function PushBar({ id, repository, stamp, running }: { id: string; repository: string | null; stamp: number; running: boolean }) {
  const store = useStoreObject();
  const [state, setState] = useState<PublishState | null>(null);
  const [mr, setMr] = useState<MergeRequest | null>(null);
  const [pushing, setPushing] = useState(false);
  const [error, setError] = useState("");

  useEffect(() => {
    let gone = false;
    store.api.publishState(id, repository).then(
      (answer: PublishState) => {
        if (gone) return;
        setState(answer ?? null);
        if (!answer?.pushed) return setMr(null);
        store.api.threadMergeRequest(id, repository).then(
          (found: MergeRequest | null) => !gone && setMr(found && found.url ? found : null),
          () => !gone && setMr(null),
        );
      },
      () => {},
    );
    return () => {
      gone = true;
    };
  }, [store, id, repository, stamp]);

  const look = useMemo(() => (mr?.pipeline ? pipelineLook(mr.pipeline) : null), [mr]);
  if (!state?.remote) return null;
  const branch = state.branch ?? "";
  const ahead = state.ahead ?? 0;
  const status = publishStatus(state, !!mr);

  const push = async () => {
    setPushing(true);
    setError("");
    try {
      setState((await store.api.push(id, repository)) as PublishState);
    } catch (failure) {
      setError(failureText(failure));
    }
    setPushing(false);
  };

  return (
    <div className="push-bar" role="group" aria-label="Push and merge request">
      <span>
        {branch}
        {state.target ? ` → ${state.target}` : ""}
        {status !== null && ` · ${status}`}
      </span>
      {!state.refused && ahead > 0 && (
        <button className="button" disabled={running || pushing} title={running ? "The agent is still working" : `Push ${branch} to origin`} onClick={() => void push()}>
          {pushing ? "Pushing…" : "Push"}
        </button>
      )}
      {mr ? (
        <button className={`pill tone-${look?.tone ?? "neutral"}`} title="This merge request on GitLab" onClick={() => void store.api.openUrl(mr.url).catch(() => {})}>
          MR !{mr.iid}
          {look && ` · pipeline ${look.word}`}
        </button>
      ) : (
        state.pushed &&
        ahead === 0 &&
        !state.refused &&
        state.merge_request_url && (
          <button className="button" onClick={() => void store.api.openUrl(state.merge_request_url).catch(() => {})}>
            Open a merge request
          </button>
        )
      )}
      {error && <div className="danger-line" role="alert">{error}</div>}
    </div>
  );
}
