// The shared pieces of the cloud pages: the page history of the window, the line compare of two
// saved versions and the faces of the people on a page.

export type PageId = "docs" | "ux" | "marketing" | "artifacts";

export interface History {
  entries: PageId[];
  index: number;
}

export const emptyHistory: History = { entries: [], index: -1 };

/** Showing a page that differs from the current entry drops what lies ahead and appends it. */
export function visitPage(history: History, page: PageId): History {
  if (history.index >= 0 && history.entries[history.index] === page) return history;
  const entries = [...history.entries.slice(0, history.index + 1), page];
  return { entries, index: entries.length - 1 };
}

/** Moves by one (−1 back, +1 forward); null when there is no entry that way. */
export function stepPage(history: History, by: -1 | 1): History | null {
  const index = history.index + by;
  if (index < 0 || index >= history.entries.length) return null;
  return { entries: history.entries, index };
}

export type LineSign = "+" | "−" | "";
export interface Line {
  sign: LineSign;
  text: string;
}

// Above this many table cells the compare gives up and shows the whole text replaced.
const MAX_CELLS = 4_000_000;

/** Line-by-line compare of two texts by their longest common subsequence. */
export function compareLines(before: string, after: string): Line[] {
  const a = before.split("\n");
  const b = after.split("\n");
  if (a.length * b.length > MAX_CELLS) {
    return [...a.map((text) => ({ sign: "−" as const, text })), ...b.map((text) => ({ sign: "+" as const, text }))];
  }
  const width = b.length + 1;
  const table = new Uint32Array((a.length + 1) * width);
  for (let i = a.length - 1; i >= 0; i--) {
    for (let j = b.length - 1; j >= 0; j--) {
      table[i * width + j] =
        a[i] === b[j] ? table[(i + 1) * width + j + 1] + 1 : Math.max(table[(i + 1) * width + j], table[i * width + j + 1]);
    }
  }
  const out: Line[] = [];
  let i = 0;
  let j = 0;
  while (i < a.length && j < b.length) {
    if (a[i] === b[j]) {
      out.push({ sign: "", text: a[i] });
      i++;
      j++;
    } else if (table[(i + 1) * width + j] >= table[i * width + j + 1]) {
      out.push({ sign: "−", text: a[i++] });
    } else {
      out.push({ sign: "+", text: b[j++] });
    }
  }
  while (i < a.length) out.push({ sign: "−", text: a[i++] });
  while (j < b.length) out.push({ sign: "+", text: b[j++] });
  return out;
}

export function compareDescription(lines: Line[]): string {
  const added = lines.filter((l) => l.sign === "+").length;
  const removed = lines.filter((l) => l.sign === "−").length;
  return `${added} lines added, ${removed} removed.`;
}

export interface PresencePerson {
  name: string;
  kind: string;
  initials: string;
}

export interface Face {
  key: string;
  text: string;
  title: string;
  agent: boolean;
}

/** The first four people on a page, the person themselves left out, and "+n" for the rest. */
export function presenceFaces(people: PresencePerson[], own?: string | null): Face[] {
  const shown = people.filter((p) => !(p.kind === "person" && own && p.name === own));
  const faces: Face[] = shown.slice(0, 4).map((p, i) => ({
    key: `${i}:${p.name}`,
    text: p.initials,
    agent: p.kind === "agent",
    title: p.kind === "agent" ? `${p.name}, agent, on this page in Pelko` : `${p.name}, on this page in Pelko`,
  }));
  if (shown.length > 4) {
    const rest = shown.slice(4);
    faces.push({ key: "more", text: `+${rest.length}`, agent: false, title: rest.map((p) => p.name).join(", ") });
  }
  return faces;
}

/** The presence answer's people when it is available, else none. */
export function presencePeople(answer: unknown): PresencePerson[] {
  if (!answer || typeof answer !== "object") return [];
  const { available, people } = answer as { available?: unknown; people?: unknown };
  if (available !== true || !Array.isArray(people)) return [];
  return people
    .filter((p): p is Record<string, unknown> => !!p && typeof p === "object")
    .map((p) => ({ name: String(p.name ?? ""), kind: String(p.kind ?? ""), initials: String(p.initials ?? "") }));
}
