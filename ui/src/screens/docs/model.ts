// The records of the documents screen and the readings of their tree.
export interface Space {
  key: string;
  name: string;
  documents: number;
}

export interface DocNode {
  id: string;
  parentId: string | null;
  title: string;
  folder: boolean;
  position: number;
}

export interface Doc {
  id: string;
  title: string;
  markdown: string;
  version: number;
  author: string;
  updatedAt: string;
  spaceKey: string;
}

/** "just now", "{n} min ago", "{n} h ago", "{n} d ago", else the day and short month. */
export function docAge(at: string, now: number): string {
  const t = Date.parse(at);
  const s = Number.isNaN(t) ? 0 : Math.max(0, (now - t) / 1000);
  if (s < 60) return "just now";
  if (s < 3600) return `${Math.floor(s / 60)} min ago`;
  if (s < 86400) return `${Math.floor(s / 3600)} h ago`;
  if (s < 7 * 86400) return `${Math.floor(s / 86400)} d ago`;
  return new Date(t).toLocaleDateString(undefined, { day: "numeric", month: "short" });
}

export function sorted(nodes: DocNode[], parent: string | null): DocNode[] {
  return nodes
    .filter((n) => (n.parentId ?? null) === parent)
    .sort((a, b) => Number(b.folder) - Number(a.folder) || a.position - b.position);
}

/** The folders above a node, from the top, at most 12. */
export function ancestors(nodes: DocNode[], id: string): DocNode[] {
  const out: DocNode[] = [];
  let at = nodes.find((n) => n.id === id)?.parentId ?? null;
  while (at && out.length < 12) {
    const node = nodes.find((n) => n.id === at);
    if (!node) break;
    out.unshift(node);
    at = node.parentId ?? null;
  }
  return out;
}
