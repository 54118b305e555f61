// Rules of the views where the person plays a sub-agent: the texts that go back to the agent,
// the waiting time, the context pills' icons and the marked draft.

/** Minutes since the ask or item was made, to the nearest whole minute, at least 1. */
export function waitMinutes(createdMs: number, nowMs: number): number {
  const minutes = Math.round((nowMs - createdMs) / 60_000);
  return Number.isFinite(minutes) ? Math.max(1, minutes) : 1;
}

export type PillKind = "ticket" | "layout" | "chart" | "file";

export function pillKind(text: string): PillKind {
  if (/^[A-Z]+-\d+$/.test(text)) return "ticket";
  if (text.startsWith("UX")) return "layout";
  if (/^(DA|Doc|Docs|Report|Artifact)/.test(text)) return "chart";
  return "file";
}

export type TurnAction = "return" | "question" | "handBack";

/** The answer text that goes to the agent for an action of the turn view. */
export function turnAnswer(action: TurnAction, o: { text: string; role: string; asRole: boolean; first: string }): string {
  if (action === "handBack") {
    return `The person handed this back: decide it yourself, as ${o.role}, and say in one line what you chose and why.`;
  }
  if (action === "question") {
    return `Before answering, ${o.role} asks you: ${o.text.trim()}\nAnswer it in the thread, then ask again with ask_person.`;
  }
  if (o.asRole) return o.text;
  return `(${o.first || "The person"} answers for themself, not as ${o.role}:) ${o.text}`;
}

/** The draft as the turn view puts it in the box. */
export function quotedDraft(draft: string): string {
  return `“${draft}” `;
}

/** The turn view marks a draft while the box equals it or begins with it in quotes. */
export function draftMarked(box: string, draft: string): boolean {
  return box === draft || box.startsWith(`“${draft}”`);
}

/** The box with "@{path} " appended, after a blank unless the box is empty or ends with one. */
export function withFile(box: string, path: string): string {
  const gap = box === "" || box.endsWith(" ") ? "" : " ";
  return `${box}${gap}@${path} `;
}
