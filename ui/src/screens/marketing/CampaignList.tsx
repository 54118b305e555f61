// The side of the marketing screen: the workspace's campaigns.
import { Megaphone } from "lucide-react";
import type { Campaign } from "./model";

export function CampaignList({ campaigns, campaign, onChoose }: { campaigns: Campaign[] | null; campaign: string | null; onChoose: (id: string) => void }) {
  return (
    <aside className="pages-side" aria-label="Campaigns">
      <h2 className="side-caption">Campaigns</h2>
      {!campaigns ? (
        <p className="quiet">Reading the campaigns…</p>
      ) : campaigns.length === 0 ? (
        <p className="quiet">No campaign yet. Campaigns are made in Pelko.</p>
      ) : (
        <ul className="tree">
          {campaigns.map((c) => (
            <li key={c.id}>
              <button className={`tree-row${c.id === campaign ? " active" : ""}`} aria-current={c.id === campaign} onClick={() => onChoose(c.id)}>
                <Megaphone size={14} aria-hidden /> {c.title} <span className="quiet">{c.creatives}</span>
              </button>
            </li>
          ))}
        </ul>
      )}
    </aside>
  );
}
