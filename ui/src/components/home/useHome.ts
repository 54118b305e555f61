// The home screen's read in Pelko: the pieces of the linked cloud project's initiatives that an
// agent may take and no thread of this machine has started.
import { useEffect, useState } from "react";
import { obj, str } from "../../lib/items";
import { useStoreObject } from "../../store/react";
import type { ProjectLink } from "../../types";

export interface WorkItem {
  id: string;
  key?: string | null;
  title?: string;
  kind?: string;
  capability?: string;
  state?: string;
  mode?: string;
  waitsFor?: string | string[] | null;
  quote?: { midCents?: number } | null;
}
export interface ReadyItem {
  item: WorkItem;
  initiative: { id: string; tag: string; title: string };
}

/** A work item is ready when an agent may take it and everything it waits for is done. */
export function isReady(item: WorkItem, siblings: WorkItem[]): boolean {
  if (item.state !== "todo" && item.state !== "ready") return false;
  if (item.mode !== "agent" && item.mode !== "agent_review") return false;
  const waits = item.waitsFor == null ? [] : Array.isArray(item.waitsFor) ? item.waitsFor : [item.waitsFor];
  return waits.every((name) => {
    const found = siblings.find((s) => s.id === name || s.key === name);
    return found?.state === "done";
  });
}

/** The first four ready pieces, read again when the link or the number of threads changes. */
export function useReadyInPelko(connected: boolean, link: ProjectLink | undefined, threadCount: number): ReadyItem[] {
  const store = useStoreObject();
  const [ready, setReady] = useState<ReadyItem[]>([]);
  useEffect(() => {
    if (!connected || !link) {
      setReady([]);
      return;
    }
    let gone = false;
    (async () => {
      let plan: { initiatives?: { id: string; tag: string; title: string }[] };
      try {
        plan = await store.api.pelkoPlan(link.key);
      } catch {
        if (!gone) setReady([]);
        return;
      }
      const started = new Set(store.get().threads.map((t) => str(obj(t.origin).workItemId)).filter(Boolean));
      const found: ReadyItem[] = [];
      for (const initiative of Array.isArray(plan?.initiatives) ? plan.initiatives : []) {
        let items: WorkItem[] = [];
        try {
          const answer = await store.api.pelkoWorkItems(link.key, initiative.id);
          items = Array.isArray(answer) ? answer : [];
        } catch {
          items = [];
        }
        for (const item of items) {
          if (isReady(item, items) && !started.has(item.id) && !found.some((f) => f.item.id === item.id)) found.push({ item, initiative });
        }
      }
      if (!gone) setReady(found.slice(0, 4));
    })();
    return () => {
      gone = true;
    };
  }, [store, connected, link?.key, threadCount]);
  return ready;
}
