// The Schedules screen's data: the list, read again every few seconds and after each change, and
// the changes themselves; a failed change leaves its sentence as the screen's error.
import { useCallback, useEffect, useState } from "react";
import { errorText } from "../../bridge/bridge";
import { useStore, useStoreObject } from "../../store/react";
import { REFRESH_MS, type Schedule } from "./model";

/** What a new schedule is made of: the schedule's own fields the person chooses. */
export type ScheduleInput = Pick<Schedule, "name" | "project_id" | "prompt" | "provider" | "access" | "next_at" | "repeat">;

export function useSchedules() {
  const store = useStoreObject();
  const projects = useStore((s) => s.projects);
  const threads = useStore((s) => s.threads);
  const [list, setList] = useState<Schedule[]>([]);
  const [loaded, setLoaded] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const load = useCallback(async () => {
    try {
      const answer = await store.api.schedules();
      setList(Array.isArray(answer) ? answer : []);
      setLoaded(true);
    } catch (failure) {
      setError(errorText(failure));
    }
  }, [store]);

  useEffect(() => {
    void load();
    const timer = setInterval(() => void load(), REFRESH_MS);
    return () => clearInterval(timer);
  }, [load]);

  const act = async (run: () => Promise<unknown>): Promise<boolean> => {
    setBusy(true);
    setError(null);
    let ok = true;
    try {
      await run();
    } catch (failure) {
      setError(errorText(failure));
      ok = false;
    }
    await load();
    setBusy(false);
    return ok;
  };

  return {
    store,
    projects,
    threads,
    list,
    loaded,
    error,
    setError,
    busy,
    create: (input: ScheduleInput) => act(() => store.api.createSchedule(input)),
    enable: (id: string, on: boolean) => act(() => store.api.enableSchedule(id, on)),
    remove: (id: string) => act(() => store.api.deleteSchedule(id)),
  };
}
