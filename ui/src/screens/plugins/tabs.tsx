// The Browse tab: the marketplaces' plug-ins by category, each to read and install; and the Sources
// tab: where the listings come from.
import { capCards, categories, categoryLabel, isSkillListing, type PluginListing, searchMatches, type WorkspacePlugins } from "../../lib/plugins";
import { PELKO } from "./shared";

export function BrowseTab(props: {
  read: boolean;
  listings: PluginListing[];
  workspace: WorkspacePlugins | null;
  search: string;
  category: string | null;
  setCategory: (c: string | null) => void;
  onReview: (listing: PluginListing) => void;
}) {
  const { read, listings, search, category, setCategory } = props;
  const shownWorkspace = props.workspace;
  const entries = shownWorkspace?.plugins ?? [];
  const browseShown = listings
    .filter((l) =>
      category === null
        ? true
        : category === PELKO
          ? entries.some((p) => p.name === l.name && p.marketplace === l.marketplace)
          : l.category === category,
    )
    .filter((l) => searchMatches(search, `${l.name} ${l.description} ${l.author} ${l.marketplace}`));
  const { shown: cards, more } = capCards(browseShown);
  const marketplaces = [...new Set(listings.map((l) => l.marketplace))];
  const listingMark = (l: PluginListing) => {
    const status = entries.find((p) => p.name === l.name && p.marketplace === l.marketplace)?.status;
    if (status === "approved") return "On Pelko";
    if (status === "requested") return "Asked";
    return isSkillListing(l) ? "Skill" : "Plugin";
  };

  return (
      <section className="plugins-browse" id="plugins-panel-browse" role="tabpanel" aria-labelledby="plugins-tab-browse">
        <div className="filters">
          <button className="chip" aria-pressed={category === null} onClick={() => setCategory(null)}>
            All
          </button>
          {shownWorkspace && (
            <button className="chip" aria-pressed={category === PELKO} onClick={() => setCategory(PELKO)}>
              Pelko
            </button>
          )}
          {categories(listings).map((c) => (
            <button key={c} className="chip" aria-pressed={category === c} onClick={() => setCategory(c)}>
              {categoryLabel(c)}
            </button>
          ))}
        </div>
        {(marketplaces.length > 0 || shownWorkspace) && (
          <p className="quiet" title="The workspace's plugins on Pelko, and the marketplaces Claude Code knows on this machine (/plugin marketplace add).">
            Sources: {[...(shownWorkspace ? [`Pelko · ${shownWorkspace.workspace}`] : []), ...marketplaces].join(" · ")}
          </p>
        )}
        {!read && <p className="quiet">Reading the marketplaces…</p>}
        {read && listings.length === 0 && (
          <p className="quiet">No marketplace on this machine yet. Add one in Claude Code with /plugin marketplace add.</p>
        )}
        {read && listings.length > 0 && browseShown.length === 0 && <p className="quiet">No plugin matches.</p>}
        <ul className="plugin-cards">
          {cards.map((l, i) => (
            <li key={`${l.marketplace}/${l.name}`} aria-label={l.name} className="card">
              <strong>{l.name}</strong>
              <span className="quiet"> {l.author ? `${l.author} · ${l.marketplace}` : l.marketplace}</span>
              <span className="badge"> {listingMark(l)}</span>
              <p>{l.description || "No description."}</p>
              {l.installed ? (
                <span className="place-mark">Installed</span>
              ) : (
                <div className="card-actions">
                  <button className="button" onClick={() => props.onReview(l)}>
                    Read the source
                  </button>
                  <button className={i === 0 ? "button primary" : "button"} onClick={() => props.onReview(l)}>
                    Install
                  </button>
                </div>
              )}
            </li>
          ))}
        </ul>
        {more > 0 && <p className="quiet">{more} more: search to narrow them.</p>}
      </section>
  );
}

export function SourcesTab(props: { listings: PluginListing[]; workspace: WorkspacePlugins | null; onAdd: () => void }) {
  const { listings } = props;
  const shownWorkspace = props.workspace;
  const entries = shownWorkspace?.plugins ?? [];
  const marketplaces = [...new Set(listings.map((l) => l.marketplace))];
  return (
      <section className="plugins-sources" id="plugins-panel-sources" role="tabpanel" aria-labelledby="plugins-tab-sources">
        <ul>
          {shownWorkspace && (
            <li>
              <strong>Pelko · {shownWorkspace.workspace}</strong>{" "}
              <span className="quiet">
                {entries.filter((p) => p.status === "approved").length} installed for the workspace,{" "}
                {entries.filter((p) => p.status === "requested").length} waiting for the owner
              </span>
            </li>
          )}
          {marketplaces.map((m) => (
            <li key={m}>
              <strong>{m}</strong>{" "}
              <span className="quiet">{listings.filter((l) => l.marketplace === m).length} plugins · known to Claude Code on this machine</span>
            </li>
          ))}
        </ul>
        <p className="quiet">
          A marketplace is added in Claude Code: <code>/plugin marketplace add owner/repo</code>. A skill comes from git or a folder:{" "}
          <button className="link" onClick={props.onAdd}>
            Add from git or a folder
          </button>
          .
        </p>
      </section>
  );
}
