// "Ready in Pelko": the pieces of the linked cloud project that an agent may take, each started
// as a new thread's draft.
import { useStoreObject } from "../../store/react";
import type { ProjectLink } from "../../types";
import { workItemDraft } from "../workItem";
import type { ReadyItem } from "./useHome";

export function ReadyInPelko({ ready, link }: { ready: ReadyItem[]; link: ProjectLink }) {
  const store = useStoreObject();
  return (
    <section className="ready-section">
      <h2>Ready in Pelko</h2>
      {ready.map(({ item, initiative }) => (
        <div key={item.id} className="ready-row">
          <span className="ready-key">{item.key || initiative.tag}</span>
          <span className="ready-title">{item.title}</span>
          <span className="quiet-note">{[initiative.tag, item.kind || item.capability].filter(Boolean).join(" · ")}</span>
          {typeof item.quote?.midCents === "number" && (
            <span className="quiet-note" title="Pelko's forecast of what the piece will cost">
              ~ ${(item.quote.midCents / 100).toFixed(2)}
            </span>
          )}
          <button
            className="button"
            onClick={() =>
              store.goHome(
                workItemDraft(link.project_id, {
                  project: link.key,
                  tag: initiative.tag || "initiative",
                  initiative: initiative.title,
                  initiativeId: initiative.id,
                  kind: item.kind ?? "",
                  title: item.title ?? "",
                  workItemId: item.id,
                  key: item.key ?? null,
                  workspace: link.slug,
                }),
              )
            }
          >
            Start thread
          </button>
        </div>
      ))}
    </section>
  );
}
