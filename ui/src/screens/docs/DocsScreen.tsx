// The documents screen: the spaces of the pages workspace with their trees, and one cloud document
// rendered from its markdown with its version and the people on it.
import { useState } from "react";
import { PageAgent } from "../PageAgent";
import { agentSwitch, useAgentIdentity } from "../usePageAgent";
import { documentBrief } from "../pageBriefs";
import { PagesScreen } from "../PagesFrame";
import { DocsTree } from "./DocsTree";
import { DocView } from "./DocView";
import { ancestors } from "./model";
import { useDocsData } from "./useDocsData";
import "../pages.css";

export function Docs() {
  const d = useDocsData();
  const { pages, workspace, pelko, spaces, trees, doc, openId, agentOn, setAgentOn, open } = d;
  const agent = useAgentIdentity();
  const [run, setRun] = useState<{ snapshot: string; section: string } | null>(null);

  const several = (spaces?.length ?? 0) > 1;
  const allNodes = Object.values(trees ?? {}).flat();
  const space = spaces?.find((s) => s.key === doc?.spaceKey);
  const crumbs = doc
    ? [...(several && space ? [space.name || space.key] : []), ...ancestors(allNodes, doc.id).map((n) => n.title), doc.title]
    : [];
  const user = pelko?.me?.gitlab?.username ?? null;
  const userName = pelko?.me?.gitlab?.name ?? "";

  return (
    <PagesScreen
      active="docs"
      path={`/dashboard/w/${workspace ?? "…"}/docs${openId ? `/${openId}` : ""}`}
      workspace={workspace}
      agent={agentSwitch(!!openId, agentOn, setAgentOn, agent)}
      onReload={openId ? () => void open(openId) : undefined}
      error={pages.error ?? d.error}
    >
      <div className="pages-body">
        <DocsTree
          spaces={spaces}
          trees={trees}
          chosen={d.chosen}
          openId={openId}
          onFold={(id, open) => d.setChosen((c) => ({ ...c, [id]: open }))}
          onOpen={(id) => void open(id)}
        />
        <article className="pages-article">
          {d.reading ? (
            <p className="quiet">Reading the document…</p>
          ) : !doc ? (
            <p className="quiet">Open a document on the left. It is read from Pelko, as it is there now.</p>
          ) : (
            <DocView doc={doc} crumbs={crumbs} user={user} userName={userName} people={d.people} agent={agent} agentOn={agentOn} run={run} />
          )}
        </article>
        {agentOn && doc && workspace && (
          <PageAgent
            workspace={workspace}
            page={{ id: doc.id, title: doc.title, kind: "doc", label: "Docs", version: doc.version, name: (v) => `v${v}` }}
            brief={(text) => documentBrief(doc, workspace, text)}
            reread={async () => (await open(doc.id, true))?.version ?? null}
            undo={(version) => d.restore(workspace, doc.id, version)}
            onRunning={(running, section) =>
              setRun((r) => (running ? { snapshot: r?.snapshot ?? doc.markdown, section } : null))
            }
            onClose={() => setAgentOn(false)}
          />
        )}
      </div>
    </PagesScreen>
  );
}
