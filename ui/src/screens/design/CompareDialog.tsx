// A screen as it was when the page agent was asked, beside the screen as it is now.
import type { UxItem } from "./common";
import { Drawing } from "./Drawing";
import type { ScreenSnapshot } from "./useDesignData";

export function CompareDialog(props: { item: UxItem; compare: { from: number; to: number }; snapshot: ScreenSnapshot | null; onClose: () => void }) {
  const { item, compare, snapshot } = props;
  return (
    <div className="compare-dialog" role="dialog" aria-modal="true" aria-labelledby="screen-compare-title" data-state="open">
      <h2 id="screen-compare-title">
        {item.title}: design revision {compare.from} → {compare.to}
      </h2>
      <p>The screen as it was when you asked, and as it is now in Pelko.</p>
      <div className="screen-cards">
        <figure className="screen-card">
          <figcaption>Revision {compare.from} · before</figcaption>
          {snapshot?.id === item.id ? <Drawing html={snapshot.html} title={`Revision ${compare.from}`} /> : <p className="quiet">The earlier drawing was not kept here.</p>}
        </figure>
        <figure className="screen-card">
          <figcaption>Revision {compare.to} · now</figcaption>
          <Drawing html={item.html ?? ""} title={`Revision ${compare.to}`} />
        </figure>
      </div>
      <button className="chip" onClick={props.onClose}>
        Close
      </button>
    </div>
  );
}
