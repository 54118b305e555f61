// The overview's one read of the core: the merge requests of the signed-in workspaces' projects.
import { useMemo, useState } from "react";
import { mergedCount } from "../../lib/overview";
import { useStoreObject } from "../../store/react";
import type { State } from "../../store/store";
import { useAnswer } from "../useLoad";

export const WEEK = 7 * 24 * 3600 * 1000;

/** Merge requests merged in the last week in the signed-in workspaces' projects, or null. */
export function useMergedCount(s: State): number | null {
  const store = useStoreObject();
  const [count, setCount] = useState<number | null>(null);
  const ws = s.ws;
  const keys = useMemo(() => {
    if (!ws?.signed_in) return [];
    const signed = new Set(ws.workspaces.filter((w) => w.state === "signed_in").map((w) => w.slug));
    return [...new Set(ws.assignments.filter((a) => signed.has(a.workspace) && a.project).map((a) => a.project))].sort();
  }, [ws]);
  const joined = keys.join("\n");
  useAnswer(
    () => {
      setCount(null);
      if (!keys.length) return;
      const since = Date.now() - WEEK;
      const sinceText = new Date(since).toISOString();
      return Promise.all(keys.map((key) => store.api.sourceGitlab(key, sinceText))).then((answers: unknown[]) => mergedCount(answers, since));
    },
    [store, joined],
    setCount,
    () => setCount(null),
  );
  return count;
}
