// The palette's reads of the core: what the search and the open thread's files give for the query
// (after a short pause in the typing; only the latest query's answers land), the linked cloud
// projects' initiatives and open work items, and an initiative opened in the cloud.
import { useEffect, useRef, useState } from "react";
import { obj, str } from "../../lib/items";
import { useStoreObject } from "../../store/react";
import type { State, Store } from "../../store/store";
import { useAnswer } from "../useLoad";
import { type Cloud, type Initiative, NO_CLOUD, type OpenItem, SEARCH_DELAY_MS, type SearchHit } from "./rows";

/** The initiatives of the linked cloud projects and the open work items of the first eight. */
export async function readCloud(store: Store, s: State): Promise<Cloud> {
  const keys = [...new Set(Object.values(s.links).map((l) => l.key).filter(Boolean))];
  const initiatives: Initiative[] = [];
  for (const key of keys) {
    try {
      const plan = await store.api.pelkoPlan(key);
      for (const raw of Array.isArray(plan?.initiatives) ? plan.initiatives : []) {
        const i = obj(raw);
        const id = str(i.id);
        if (!id || initiatives.some((x) => x.id === id)) continue;
        initiatives.push({ project: key, id, tag: str(i.tag), title: str(i.title), stage: str(i.stage) || str(i.status) });
      }
    } catch {
      // a failed plan gives nothing
    }
  }
  const items: OpenItem[] = [];
  for (const initiative of initiatives.slice(0, 8)) {
    try {
      const answer = await store.api.pelkoWorkItems(initiative.project, initiative.id);
      for (const raw of Array.isArray(answer) ? answer : []) {
        const item = obj(raw);
        const id = str(item.id);
        if (!id || str(item.state) === "done" || items.some((x) => x.id === id)) continue;
        items.push({ id, key: str(item.key) || null, title: str(item.title), kind: str(item.kind), state: str(item.state), initiative });
      }
    } catch {
      // a failed read gives nothing
    }
  }
  return { initiatives, items };
}

export function usePaletteData(state: State, query: string) {
  const store = useStoreObject();
  const [hits, setHits] = useState<SearchHit[]>([]);
  const [files, setFiles] = useState<string[]>([]);
  const asked = useRef(0);
  const openId = state.view.kind === "thread" ? state.view.id : null;

  useEffect(() => {
    const q = query.trim();
    const ask = ++asked.current;
    if (q.length < 2) {
      setHits([]);
      setFiles([]);
      return;
    }
    const timer = setTimeout(() => {
      store.api.search(q).then(
        (answer: unknown) => ask === asked.current && setHits(Array.isArray(answer) ? (answer as SearchHit[]) : []),
        () => ask === asked.current && setHits([]),
      );
      if (openId) {
        store.api.threadFiles(openId, q).then(
          (answer: unknown) => ask === asked.current && setFiles(Array.isArray(answer) ? answer.map(String) : []),
          () => ask === asked.current && setFiles([]),
        );
      }
    }, SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [query, openId, store]);

  const connected = state.pelko?.connected === true;
  const [cloud, setCloud] = useState<Cloud>(NO_CLOUD);
  useAnswer(() => (connected ? readCloud(store, store.get()) : null), [store, connected, state.links], setCloud);

  const openInitiative = (i: Initiative) =>
    void (async () => {
      const url = await store.guard<string>(() => store.api.pelkoPageUrl(i.project, i.id));
      if (url) await store.guard(() => store.api.openUrl(url.value));
    })();

  return { hits, files, cloud, openInitiative };
}
