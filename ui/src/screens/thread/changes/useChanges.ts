// What a thread changed and publishing it: the changed files, a file's diff, the commit, the push and
// the merge request. The only place the changes panel and the screen's summary of it call the core.
import { useEffect, useState } from "react";
import { type ChangedFile, type DiffRow, parseDiff, type PublishState } from "../../../lib/changes";
import { str } from "../../../lib/items";
import { useStoreObject } from "../../../store/react";
import { failureText } from "../failure";

export interface ThreadChanges {
  is_repo: boolean;
  branch: string;
  files: ChangedFile[];
}

export interface MergeRequest {
  iid: number;
  url: string;
  pipeline?: string | null;
}

/**
 * The thread's changes against `base` (null: the last commit), read `delay` ms after any of its
 * inputs or `again` changed. A failure keeps the last answer and says why in `error`; `stamp`
 * counts the answers.
 */
export function useChangesRead(id: string, base: string | null, repository: string | null, delay: number, again: string) {
  const store = useStoreObject();
  const [changes, setChanges] = useState<ThreadChanges | null>(null);
  const [error, setError] = useState("");
  const [stamp, setStamp] = useState(0);
  useEffect(() => {
    let gone = false;
    const timer = setTimeout(() => {
      store.api.changes(id, base, repository).then(
        (answer: ThreadChanges) => {
          if (gone) return;
          setChanges({ is_repo: !!answer?.is_repo, branch: str(answer?.branch), files: Array.isArray(answer?.files) ? answer.files : [] });
          setError("");
          setStamp((n) => n + 1);
        },
        (failure: unknown) => !gone && setError(failureText(failure)),
      );
    }, delay);
    return () => {
      gone = true;
      clearTimeout(timer);
    };
  }, [store, id, base, repository, delay, again]);
  return { changes, error, stamp };
}

/**
 * The branch the thread's branch started from, when it is another one; read once per thread,
 * repository and `key`, and not while `key` is null.
 */
export function useStartBranch(id: string, repository: string | null, key: string | null = ""): string {
  const store = useStoreObject();
  const [start, setStart] = useState("");
  useEffect(() => {
    if (key === null) return;
    let gone = false;
    store.api.publishState(id, repository).then(
      (state: PublishState) => {
        if (gone) return;
        const target = str(state?.target);
        setStart(target && target !== str(state?.branch) ? target : "");
      },
      () => {},
    );
    return () => {
      gone = true;
    };
  }, [store, id, repository, key]);
  return start;
}

/** One file's diff rows, read again when `stamp` moves; null while reading. */
export function useDiff(id: string, path: string, base: string | null, repository: string | null, stamp: number) {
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
  return { rows, error };
}

/**
 * Commits every changed file, and with `push` pushes the branch and opens the merge request's page.
 * `onCommitted` hears the core's answer to the commit, `onPushed` of a finished push.
 */
export function useCommit(id: string, repository: string | null, onCommitted: (answer: string) => void, onPushed: () => void) {
  const store = useStoreObject();
  const [busy, setBusy] = useState<"" | "commit" | "push">("");
  const [error, setError] = useState("");
  const commit = async (message: string, push: boolean) => {
    setBusy(push ? "push" : "commit");
    setError("");
    try {
      const answer = await store.api.commit(id, message, repository);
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
  return { busy, error, commit };
}

/** The branch's state at its remote and its merge request, read again when `stamp` moves, and a push. */
export function usePublish(id: string, repository: string | null, stamp: number) {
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
  return { state, mr, pushing, error, push };
}
