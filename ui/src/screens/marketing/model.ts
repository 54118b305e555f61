// The records of the marketing screen and the words shown for them.
import { splitObjective } from "../../lib/design";

export interface Campaign {
  id: string;
  title: string;
  creatives: number;
  objective: string;
  channels: string[];
  languages: string[];
}

export interface Copy {
  headline?: string;
  caption?: string;
  cta?: string;
}

export interface Creative {
  id: string;
  title: string;
  version: number;
  author: string;
  state: string;
  copy: Record<string, Copy>;
}

const STATES: Record<string, [string, string]> = {
  draft: ["Draft", "neutral"],
  in_review: ["In review", "warning"],
  approved: ["Approved", "good"],
  rejected: ["Rejected", "danger"],
};

export function stateMark(state: string): [string, string] {
  return STATES[state] ?? [state.replace("_", " "), "neutral"];
}

/** The language shown first: "en" when there is one, else the first as stored. */
export function firstLanguage(copy: Record<string, Copy>): string | null {
  const keys = Object.keys(copy ?? {});
  return keys.includes("en") ? "en" : (keys[0] ?? null);
}

export function campaignLine(c: Campaign): string {
  const { what } = splitObjective(c.objective ?? "");
  if (what) return what;
  const channels = c.channels?.length ? c.channels.join(", ") : "No channel";
  const languages = (c.languages ?? []).map((l) => l.toUpperCase()).join(" / ");
  return `${channels} · ${c.creatives} creative${c.creatives === 1 ? "" : "s"} · ${languages}`;
}
