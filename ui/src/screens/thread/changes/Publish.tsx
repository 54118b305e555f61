import { useMemo, useState } from "react";
import { useOpenUrl } from "../../../components/useOpenUrl";
import { pipelineLook, publishStatus } from "../../../lib/changes";
import { useCommit, usePublish } from "./useChanges";

export function CommitBox({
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
  const [message, setMessage] = useState(title);
  const { busy, error, commit: send } = useCommit(id, repository, onCommitted, onPushed);
  const disabled = message.trim() === "" || busy !== "";
  const commit = (push: boolean) => {
    if (!disabled) void send(message.trim(), push);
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
            commit(false);
          }
        }}
      />
      <div className="commit-buttons">
        <button
          className="button"
          disabled={disabled}
          title={running ? "Commit the files as they are now; the agent is still working" : "Commit all these files on the thread's branch"}
          onClick={() => commit(false)}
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
          onClick={() => commit(true)}
        >
          {busy === "push" ? "Committing and pushing…" : "Commit, push & open MR"}
        </button>
      </div>
      {error && <div className="danger-line" role="alert">{error}</div>}
    </div>
  );
}

export function PushBar({ id, repository, stamp, running }: { id: string; repository: string | null; stamp: number; running: boolean }) {
  const { state, mr, pushing, error, push } = usePublish(id, repository, stamp);
  const openUrl = useOpenUrl();
  const look = useMemo(() => (mr?.pipeline ? pipelineLook(mr.pipeline) : null), [mr]);
  if (!state?.remote) return null;
  const branch = state.branch ?? "";
  const ahead = state.ahead ?? 0;
  const status = publishStatus(state, !!mr);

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
        <button className={`pill tone-${look?.tone ?? "neutral"}`} title="This merge request on GitLab" onClick={() => openUrl.quiet(mr.url)}>
          MR !{mr.iid}
          {look && ` · pipeline ${look.word}`}
        </button>
      ) : (
        state.pushed &&
        ahead === 0 &&
        !state.refused &&
        state.merge_request_url && (
          <button className="button" onClick={() => openUrl.quiet(state.merge_request_url!)}>
            Open a merge request
          </button>
        )
      )}
      {error && <div className="danger-line" role="alert">{error}</div>}
    </div>
  );
}
