// One UX item read from Pelko: a workflow's or folder's list, or a screen's drawing between its
// neighbours, with the editor's tools and its revision.
import { PresenceFaces } from "../PagesFrame";
import { useCloudAddress, usePresence } from "../usePages";
import { childrenOf, type TreeNode, type UxItem } from "./common";
import { Drawing } from "./Drawing";
import { useNeighbours } from "./useDesignData";

export function ItemView(props: {
  item: UxItem;
  workspace: string;
  tree: TreeNode[];
  workflow?: TreeNode;
  onOpen: (id: string) => void;
  onLive: () => void;
  onError: (text: string) => void;
  changing: string | null;
  panelOpen: boolean;
  snapshotTaken: boolean;
  onUndo: () => Promise<void>;
  onBrowse: (url: string) => void;
}) {
  const { item, workspace, tree, workflow } = props;
  const cloud = useCloudAddress();
  const people = usePresence(workspace, item.id, "ux");
  const screens = workflow ? childrenOf(tree, workflow.id).filter((n) => n.kind === "screen") : [];
  const at = screens.findIndex((n) => n.id === item.id);
  const previous = at > 0 ? screens[at - 1] : undefined;
  const next = at >= 0 ? screens[at + 1] : undefined;

  const neighbours = useNeighbours(workspace, item.id, previous, next);

  const meta = (
    <span className="item-meta">
      <PresenceFaces people={people} />
      <span>Design revision {item.revision}</span>
      {item.designId && item.frameId && !props.snapshotTaken && (
        <button className="chip small" title="Go back to the screen's previous revision in Pelko" onClick={() => void props.onUndo()}>
          Undo
        </button>
      )}
    </span>
  );

  if (typeof item.html !== "string") {
    const children = childrenOf(tree, item.id);
    return (
      <>
        <p className="quiet">
          {item.kind} {meta}
        </p>
        {item.kind !== "screen" && <h1>{item.title}</h1>}
        {children.length === 0 ? (
          <p className="quiet">Nothing drawn here yet.</p>
        ) : (
          <ul className="plain-list">
            {children.map((c) => (
              <li key={c.id}>
                <button className="link-button" onClick={() => props.onOpen(c.id)}>
                  {c.title}
                </button>
              </li>
            ))}
          </ul>
        )}
      </>
    );
  }

  const host = cloud.replace(/^[a-z]+:\/\//i, "");
  const editUrl = `${cloud}/dashboard/w/${workspace}/ux/engine/edit/${item.designId}`;
  return (
    <>
      <div className="tool-row">
        {item.designId &&
          ["Select", "Rectangle", "Text", "Ellipse", "Pen"].map((tool) => (
            <button
              key={tool}
              className="chip small"
              aria-label={`${tool}, in Pelko's editor`}
              title={`${tool}: draw it in Pelko's editor, on ${host}`}
              onClick={() => props.onBrowse(editUrl)}
            >
              {tool}
            </button>
          ))}
        {!(item.kind === "screen" && workflow) && (
          <button className="chip small" title="The whole design, live: who is on it and what each one does, comments and suggestions" onClick={props.onLive}>
            Live
          </button>
        )}
        {item.kind === "screen" && !props.panelOpen && meta}
      </div>
      <div className="screen-cards">
        {previous && (
          <button className="screen-card side" onClick={() => props.onOpen(previous.id)}>
            {previous.title}
            {neighbours[previous.id] && <Drawing html={neighbours[previous.id]} title={previous.title} />}
          </button>
        )}
        <figure className="screen-card">
          <figcaption>
            {item.title} {props.changing && <span className="state-mark">↖ {props.changing} is changing</span>}
          </figcaption>
          <Drawing html={item.html} title={item.title} />
        </figure>
        {next && (
          <button className="screen-card side" onClick={() => props.onOpen(next.id)}>
            {next.title}
            {neighbours[next.id] && <Drawing html={neighbours[next.id]} title={next.title} />}
          </button>
        )}
      </div>
    </>
  );
}
