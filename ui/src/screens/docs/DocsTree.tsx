// The side of the documents screen: each space with its tree of folders and documents.
import { ChevronDown, ChevronRight, File } from "lucide-react";
import { ancestors, type DocNode, type Space, sorted } from "./model";

export function DocsTree(props: {
  spaces: Space[] | null;
  trees: Record<string, DocNode[]> | null;
  chosen: Record<string, boolean>;
  openId: string | null;
  onFold: (id: string, open: boolean) => void;
  onOpen: (id: string) => void;
}) {
  const { spaces, trees, chosen, openId } = props;
  const several = (spaces?.length ?? 0) > 1;
  const allNodes = Object.values(trees ?? {}).flat();
  const above = new Set(openId ? ancestors(allNodes, openId).map((n) => n.id) : []);
  const isOpen = (n: DocNode, nodes: DocNode[]) =>
    n.id in chosen ? chosen[n.id] : above.has(n.id) || nodes.some((m) => m.parentId === n.id);

  const rows = (nodes: DocNode[], parent: string | null, level: number): React.ReactNode =>
    sorted(nodes, parent).map((n) => {
      const expanded = n.folder && isOpen(n, nodes);
      return (
        <li key={n.id}>
          <button
            className={`tree-row${n.id === openId ? " active" : ""}`}
            style={{ paddingLeft: 8 + 14 * level }}
            aria-expanded={n.folder ? expanded : undefined}
            onClick={() => (n.folder ? props.onFold(n.id, !expanded) : props.onOpen(n.id))}
          >
            {n.folder ? expanded ? <ChevronDown size={14} aria-hidden /> : <ChevronRight size={14} aria-hidden /> : <File size={14} aria-hidden />}
            {n.title}
          </button>
          {expanded && <ul className="tree">{rows(nodes, n.id, level + 1)}</ul>}
        </li>
      );
    });

  return (
    <aside className="pages-side" aria-label="Spaces">
      <h2 className="side-caption">Spaces</h2>
      {!spaces ? (
        <p className="quiet">Reading the spaces…</p>
      ) : (
        spaces.map((s) => (
          <section key={s.key} aria-label={s.name || s.key}>
            {several && (
              <p className="side-caption">
                {s.name} · {s.documents}
              </p>
            )}
            {!trees ? <p className="quiet">Reading…</p> : <ul className="tree">{rows(trees[s.key] ?? [], null, 0)}</ul>}
          </section>
        ))
      )}
    </aside>
  );
}
