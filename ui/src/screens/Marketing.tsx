// The marketing screen: the workspace's campaigns, one campaign with its creatives and the post
// copy of the chosen creative.
import { Megaphone } from "lucide-react";
import { useEffect, useState } from "react";
import { errorText } from "../bridge/bridge";
import { splitObjective } from "../lib/design";
import { useStoreObject } from "../store/react";
import { PageAgent, useAgentIdentity } from "./PageAgent";
import { DangerLine, openInBrowser, PagesHeader, useCloudAddress, usePagesWorkspace } from "./PagesFrame";
import "./pages.css";

interface Campaign {
  id: string;
  title: string;
  creatives: number;
  objective: string;
  channels: string[];
  languages: string[];
}

interface Copy {
  headline?: string;
  caption?: string;
  cta?: string;
}

interface Creative {
  id: string;
  title: string;
  version: number;
  author: string;
  state: string;
  copy: Record<string, Copy>;
}

const STATES: Record<string, [string, string]> = {
  draft: ["Draft", "neutral"],
  in_review: ["In review", "warning"],
  approved: ["Approved", "good"],
  rejected: ["Rejected", "danger"],
};

export function stateMark(state: string): [string, string] {
  return STATES[state] ?? [state.replace("_", " "), "neutral"];
}

/** The language shown first: "en" when there is one, else the first as stored. */
export function firstLanguage(copy: Record<string, Copy>): string | null {
  const keys = Object.keys(copy ?? {});
  return keys.includes("en") ? "en" : (keys[0] ?? null);
}

export function campaignLine(c: Campaign): string {
  const { what } = splitObjective(c.objective ?? "");
  if (what) return what;
  const channels = c.channels?.length ? c.channels.join(", ") : "No channel";
  const languages = (c.languages ?? []).map((l) => l.toUpperCase()).join(" / ");
  return `${channels} · ${c.creatives} creative${c.creatives === 1 ? "" : "s"} · ${languages}`;
}

export function Marketing() {
  const store = useStoreObject();
  const cloud = useCloudAddress();
  const pages = usePagesWorkspace();
  const workspace = pages.workspace;
  const [campaigns, setCampaigns] = useState<Campaign[] | null>(null);
  const [campaign, setCampaign] = useState<string | null>(null);
  const [creatives, setCreatives] = useState<Creative[] | null>(null);
  const [creative, setCreative] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [agentOn, setAgentOn] = useState(false);
  const [rewriting, setRewriting] = useState(false);
  const agent = useAgentIdentity();

  useEffect(() => {
    setCampaigns(null);
    setCampaign(null);
    setError(null);
    if (!workspace) return;
    let gone = false;
    store.api.marketingCampaigns(workspace).then(
      (list: Campaign[]) => {
        if (gone) return;
        const all = Array.isArray(list) ? list : [];
        setCampaigns(all);
        setCampaign(all[0]?.id ?? null);
      },
      (failure: unknown) => !gone && setError(errorText(failure)),
    );
    return () => {
      gone = true;
    };
  }, [store, workspace]);

  useEffect(() => {
    setCreatives(null);
    setCreative(null);
    if (!workspace || !campaign) return;
    let gone = false;
    store.api.marketingCreatives(workspace, campaign).then(
      (list: Creative[]) => {
        if (gone) return;
        const all = Array.isArray(list) ? list : [];
        setCreatives(all);
        setCreative(all[0]?.id ?? null);
      },
      (failure: unknown) => !gone && setError(errorText(failure)),
    );
    return () => {
      gone = true;
    };
  }, [store, workspace, campaign]);

  const current = campaigns?.find((c) => c.id === campaign);
  const chosen = creatives?.find((c) => c.id === creative);
  const path = `/dashboard/w/${workspace ?? "…"}/marketing${campaign ? `/campaigns/${campaign}` : ""}`;
  const due = current ? splitObjective(current.objective ?? "").when : "";
  const lang = chosen ? firstLanguage(chosen.copy) : null;
  const copy = chosen && lang ? chosen.copy[lang] : undefined;
  const copyText = copy ? [copy.caption || copy.headline, copy.cta].filter(Boolean).join(" ") : "";

  return (
    <div className="screen pages">
      <PagesHeader
        active="marketing"
        path={path}
        workspace={workspace}
        agent={creative ? { on: agentOn, toggle: () => setAgentOn((v) => !v), name: agent.name, initials: agent.initials } : undefined}
      />
      <DangerLine text={pages.error ?? error} />
      <div className="pages-body">
        {campaigns?.length !== 1 && (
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
                    <button className={`tree-row${c.id === campaign ? " active" : ""}`} aria-current={c.id === campaign} onClick={() => setCampaign(c.id)}>
                      <Megaphone size={14} aria-hidden /> {c.title} <span className="quiet">{c.creatives}</span>
                    </button>
                  </li>
                ))}
              </ul>
            )}
          </aside>
        )}
        <article className="pages-article">
          {current && (
            <>
              <h1>Campaign · {current.title}</h1>
              <p className="quiet">
                <span>{campaignLine(current)}</span> {due && <span className="mark small">{due}</span>}
              </p>
              <button
                className="chip small"
                title="Scheduling is decided in the Pelko web app, where the campaign opens"
                onClick={() => openInBrowser(store, cloud + path)}
              >
                Schedule
              </button>
            </>
          )}
          {current && !creatives && <p className="quiet">Reading the creatives…</p>}
          {creatives && (
            <div className="creative-cards">
              {creatives.map((c) => {
                const first = Object.keys(c.copy ?? {});
                const head = (c.copy?.en ?? c.copy?.[first[0]])?.headline || "No headline yet";
                const [word, tone] = rewriting && c.id === creative ? [`${agent.name} is rewriting`, "neutral"] : stateMark(c.state);
                const variants = Math.max(first.length, 1);
                return (
                  <button
                    key={c.id}
                    className="creative-card"
                    aria-pressed={c.id === creative}
                    title={`v${c.version} · ${c.author} · ${c.title}`}
                    onClick={() => setCreative(c.id)}
                  >
                    <b>{head}</b>
                    <span className={`mark small tone-${tone}`}>{word}</span>
                    <span className="quiet">
                      {first
                        .map((l) => l.toUpperCase())
                        .sort()
                        .reverse()
                        .join(" · ")}
                    </span>
                    {rewriting && c.id === creative && (
                      <span className="mark small">
                        ↖ new headline, {variants} variant{variants > 1 ? "s" : ""}
                      </span>
                    )}
                  </button>
                );
              })}
            </div>
          )}
          {chosen && (
            <section aria-label="Post copy">
              <h2 className="side-caption">Post copy{lang ? ` · ${lang.toUpperCase()}` : ""}</h2>
              <p>{copyText || "No copy yet."}</p>
            </section>
          )}
        </article>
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
            reread={async () => {
              const list = (await store.api.marketingCreatives(workspace, current.id)) as Creative[];
              if (Array.isArray(list)) setCreatives(list);
              return (Array.isArray(list) ? list : []).find((c) => c.id === chosen.id)?.version ?? null;
            }}
            undo={async (version) => {
              try {
                await store.api.marketingRestore(workspace, chosen.id, version);
                return true;
              } catch (failure) {
                store.fail(errorText(failure));
                return false;
              }
            }}
            onRunning={(running) => setRewriting(running)}
            onClose={() => setAgentOn(false)}
          />
        )}
      </div>
    </div>
  );
}
