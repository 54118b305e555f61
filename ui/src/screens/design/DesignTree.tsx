// The side of the design screen: the workspace's UX tree, or the screens of the open workflow.
import { File, Folder, Layout } from "lucide-react";
import { childrenOf, type TreeNode, type UxItem } from "./common";

export function DesignTree(props: {
  tree: TreeNode[] | null;
  item: UxItem | null;
  workflow: TreeNode | undefined;
  closed: Set<string>;
  onToggle: (id: string) => void;
  onOpen: (id: string) => void;
  onLive: (design: string, focus: string) => void;
  onAll: () => void;
}) {
  const { tree, item, workflow, closed } = props;

  const row = (node: TreeNode, level: number): React.ReactNode => {
    const container = node.kind === "folder" || node.kind === "workflow";
    const expanded = container && !closed.has(node.id);
    const Icon = node.kind === "folder" ? Folder : node.kind === "workflow" ? Layout : File;
    return (
      <li key={node.id}>
        <button
          className={`tree-row${item?.id === node.id ? " active" : ""}`}
          style={{ paddingLeft: 8 + 14 * level }}
          aria-expanded={node.kind === "folder" ? expanded : undefined}
          onClick={() => {
            if (node.kind === "folder") props.onToggle(node.id);
            else props.onOpen(node.id);
          }}
        >
          <Icon size={14} aria-hidden /> {node.title}
        </button>
        {expanded && tree && <ul className="tree">{childrenOf(tree, node.id).map((c) => row(c, level + 1))}</ul>}
      </li>
    );
  };

  return (
    <aside className="pages-side" aria-label="Designs">
      {workflow ? (
        <>
          {item?.designId ? (
            <button
              className="link-button"
              title={`${workflow.title}, live: who is on it and what each one does, comments and suggestions`}
              onClick={() => props.onLive(item.designId!, item.id)}
            >
              {workflow.title}
            </button>
          ) : (
            <h2 className="side-caption">{workflow.title}</h2>
          )}
          <ul className="tree">
            {childrenOf(tree ?? [], workflow.id)
              .filter((n) => n.kind === "screen")
              .map((n) => (
                <li key={n.id}>
                  <button className={`tree-row${n.id === item?.id ? " active" : ""}`} aria-current={n.id === item?.id} onClick={() => props.onOpen(n.id)}>
                    <File size={14} aria-hidden /> {n.title}
                  </button>
                </li>
              ))}
          </ul>
          <button className="link-button" onClick={props.onAll}>
            All designs
          </button>
        </>
      ) : (
        <>
          <h2 className="side-caption">Designs</h2>
          {!tree ? <p className="quiet">Reading the design…</p> : <ul className="tree">{childrenOf(tree, null).map((n) => row(n, 0))}</ul>}
        </>
      )}
    </aside>
  );
}
