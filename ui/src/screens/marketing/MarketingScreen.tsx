// The marketing screen: the workspace's campaigns, one campaign with its creatives and the post
// copy of the chosen creative.
import { useState } from "react";
import { PageAgent } from "../PageAgent";
import { agentSwitch, useAgentIdentity } from "../usePageAgent";
import { PagesScreen } from "../PagesFrame";
import { CampaignList } from "./CampaignList";
import { CampaignView } from "./CampaignView";
import { useMarketingData } from "./useMarketingData";
import "../pages.css";

export function Marketing() {
  const d = useMarketingData();
  const { pages, workspace, campaigns, campaign, creatives, creative, agentOn, setAgentOn } = d;
  const [rewriting, setRewriting] = useState(false);
  const agent = useAgentIdentity();

  const current = campaigns?.find((c) => c.id === campaign);
  const chosen = creatives?.find((c) => c.id === creative);
  const path = `/dashboard/w/${workspace ?? "…"}/marketing${campaign ? `/campaigns/${campaign}` : ""}`;

  return (
    <PagesScreen
      active="marketing"
      path={path}
      workspace={workspace}
      agent={agentSwitch(!!creative, agentOn, setAgentOn, agent)}
      error={pages.error ?? d.error}
    >
      <div className="pages-body">
        {campaigns?.length !== 1 && <CampaignList campaigns={campaigns} campaign={campaign} onChoose={d.setCampaign} />}
        <CampaignView
          current={current}
          creatives={creatives}
          chosen={chosen}
          rewriting={rewriting}
          agentName={agent.name}
          onSchedule={() => d.browse(d.cloud + path)}
          onChoose={d.setCreative}
        />
        {agentOn && chosen && current && workspace && (
          <PageAgent
            workspace={workspace}
            page={{ id: chosen.id, title: chosen.title, kind: "creative", label: "Marketing", version: chosen.version, name: (v) => `v${v}` }}
            brief={(text) =>
              [
                `This thread works on the Pelko marketing creative “${chosen.title}” of the campaign “${current.title}” (workspace ${workspace}, creative id ${chosen.id}).`,
                "Read it with get_creative, then save a new version with save_creative_version (the same id, the texts per language): each save is a new version people see in Pelko. A person reviews it there; do not ask for its review unless asked.",
                "",
                text.trim(),
              ].join("\n")
            }
            reread={() => d.reread(workspace, current.id, chosen.id)}
            undo={(version) => d.restore(workspace, chosen.id, version)}
            onRunning={(running) => setRewriting(running)}
            onClose={() => setAgentOn(false)}
          />
        )}
      </div>
    </PagesScreen>
  );
}
