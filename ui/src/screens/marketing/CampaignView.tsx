// One campaign: its line and due day, its creatives as cards, and the post copy of the one chosen.
import { splitObjective } from "../../lib/design";
import { type Campaign, campaignLine, type Creative, firstLanguage, stateMark } from "./model";

export function CampaignView(props: {
  current: Campaign | undefined;
  creatives: Creative[] | null;
  chosen: Creative | undefined;
  rewriting: boolean;
  agentName: string;
  onSchedule: () => void;
  onChoose: (id: string) => void;
}) {
  const { current, creatives, chosen, rewriting } = props;
  const due = current ? splitObjective(current.objective ?? "").when : "";
  const lang = chosen ? firstLanguage(chosen.copy) : null;
  const copy = chosen && lang ? chosen.copy[lang] : undefined;
  const copyText = copy ? [copy.caption || copy.headline, copy.cta].filter(Boolean).join(" ") : "";
  return (
    <article className="pages-article">
      {current && (
        <>
          <h1>Campaign · {current.title}</h1>
          <p className="quiet">
            <span>{campaignLine(current)}</span> {due && <span className="mark small">{due}</span>}
          </p>
          <button className="chip small" title="Scheduling is decided in the Pelko web app, where the campaign opens" onClick={props.onSchedule}>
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
            const [word, tone] = rewriting && c.id === chosen?.id ? [`${props.agentName} is rewriting`, "neutral"] : stateMark(c.state);
            const variants = Math.max(first.length, 1);
            return (
              <button key={c.id} className="creative-card" aria-pressed={c.id === chosen?.id} title={`v${c.version} · ${c.author} · ${c.title}`} onClick={() => props.onChoose(c.id)}>
                <b>{head}</b>
                <span className={`mark small tone-${tone}`}>{word}</span>
                <span className="quiet">
                  {first
                    .map((l) => l.toUpperCase())
                    .sort()
                    .reverse()
                    .join(" · ")}
                </span>
                {rewriting && c.id === chosen?.id && (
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
  );
}
