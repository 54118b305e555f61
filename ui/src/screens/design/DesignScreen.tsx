// The design screen: the workspace's UX tree with one item and its neighbours, or the live view of
// a whole design.
import { useState } from "react";
import { PageAgent } from "../PageAgent";
import { agentSwitch, useAgentIdentity } from "../usePageAgent";
import { PagesScreen } from "../PagesFrame";
import { CompareDialog } from "./CompareDialog";
import { DesignTree } from "./DesignTree";
import { ItemView } from "./ItemView";
import { LiveDesign } from "./LiveDesign";
import { useDesignData } from "./useDesignData";
import "../pages.css";

export function Design() {
  const d = useDesignData();
  const { pages, workspace, tree, item, live, setLive, agentOn, setAgentOn, snapshot, compare, open } = d;
  const [closed, setClosed] = useState<Set<string>>(new Set());
  const agentFace = useAgentIdentity();
  const [changing, setChanging] = useState(false);

  if (live && workspace) {
    return (
      <LiveDesign
        key={live.design}
        workspace={workspace}
        design={live.design}
        focus={live.focus}
        tree={tree ?? []}
        onBack={() => setLive(null)}
        onDesign={(design) => setLive({ design, focus: null })}
      />
    );
  }

  const parent = item && tree ? tree.find((n) => n.id === tree.find((m) => m.id === item.id)?.parentId) : undefined;
  const workflow = item?.kind === "screen" && parent?.kind === "workflow" ? parent : undefined;
  const path = `/dashboard/w/${workspace ?? "…"}/ux${item ? `?item=${item.id}` : ""}`;

  return (
    <PagesScreen
      active="ux"
      path={path}
      workspace={workspace}
      agent={agentSwitch(!!item, agentOn, setAgentOn, agentFace)}
      error={pages.error ?? d.error}
    >
      <div className="pages-body">
        <DesignTree
          tree={tree}
          item={item}
          workflow={workflow}
          closed={closed}
          onToggle={(id) =>
            setClosed((s) => {
              const next = new Set(s);
              if (next.has(id)) next.delete(id);
              else next.add(id);
              return next;
            })
          }
          onOpen={(id) => void open(id)}
          onLive={(design, focus) => setLive({ design, focus })}
          onAll={() => d.setItem(null)}
        />
        <article className="pages-article">
          {d.reading ? (
            <p className="quiet">Reading…</p>
          ) : !item ? (
            <p className="quiet">Open a workflow or a screen on the left. It is read from Pelko, as it is there now.</p>
          ) : (
            <ItemView
              item={item}
              workspace={workspace!}
              tree={tree ?? []}
              workflow={workflow}
              onOpen={(id) => void open(id)}
              onLive={() => item.designId && setLive({ design: item.designId, focus: item.id })}
              onError={d.setError}
              changing={changing ? agentFace.name : null}
              panelOpen={agentOn}
              snapshotTaken={snapshot?.id === item.id}
              onUndo={async () => {
                if (await d.screenUndo()) void open(item.id, true);
              }}
              onBrowse={d.browse}
            />
          )}
        </article>
        {agentOn && item && workspace && (
          <PageAgent
            workspace={workspace}
            page={{ id: item.id, title: item.title, kind: "ux", label: "UX", version: item.revision, name: (r) => `design revision ${r}` }}
            brief={(text) =>
              [
                `This thread works on the Pelko UX item “${item.title}” (workspace ${workspace}, item id ${item.id}).`,
                item.designId
                  ? "Read it with get_ux and get_ux_structure, then change it with apply_design_changes: each change is a new revision people see in Pelko."
                  : "Read it with get_ux, then save it with save_ux (the same id): each save is a new revision people see in Pelko.",
                "",
                text.trim(),
              ].join("\n")
            }
            reread={() => d.reread(workspace, item.id)}
            onRunning={(running) => setChanging(running)}
            beforeSend={d.takeSnapshot}
            undo={item.designId && item.frameId ? () => d.screenUndo() : undefined}
            onCompare={(from, to) => d.setCompare({ from, to })}
            onClose={() => setAgentOn(false)}
          />
        )}
      </div>
      {compare && item && <CompareDialog item={item} compare={compare} snapshot={snapshot} onClose={() => d.setCompare(null)} />}
    </PagesScreen>
  );
}
