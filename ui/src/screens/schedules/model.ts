// What a schedule is and the words and times the Schedules screen shows of it.
import type { Thread } from "../../types";

export interface Schedule {
  id: string;
  name: string;
  project_id: string;
  prompt: string;
  provider: string;
  access: string;
  next_at: number;
  repeat: string;
  enabled: boolean;
  last_thread: string | null;
  last_error: string | null;
  last_at: number | null;
}

export const REFRESH_MS = 5000;
export const PAST_DATE = "Choose a date in the future.";

export const REPEATS: [string, string][] = [
  ["once", "Once"],
  ["hourly", "Every hour"],
  ["daily", "Every 24 hours"],
  ["weekly", "Every 7 days"],
];
export const label = (table: [string, string][], id: string) => table.find(([k]) => k === id)?.[1] ?? id;

export function isFinished(s: Schedule): boolean {
  return !s.enabled && s.repeat === "once" && s.last_at != null;
}

export function scheduleState(s: Schedule, lastThread: Thread | undefined): string {
  if (lastThread?.status === "running") return "Running";
  if (s.last_error) return "Needs attention";
  if (s.enabled) return "Scheduled";
  if (isFinished(s)) return "Finished";
  return "Paused";
}

export const when = (ms: number) => new Date(ms).toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" });

/** A local "YYYY-MM-DDTHH:MM" for a date-and-time field. */
export function localInput(ms: number): string {
  const d = new Date(ms);
  const two = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}T${two(d.getHours())}:${two(d.getMinutes())}`;
}

export interface Form {
  name: string;
  project_id: string;
  prompt: string;
  provider: string;
  access: string;
  first: string;
  repeat: string;
}
