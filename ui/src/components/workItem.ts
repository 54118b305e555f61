// A thread started from a piece of work of a cloud initiative: its first message and the origin
// the thread keeps. The home screen, the palette and the Initiatives view start pieces alike.
import type { Draft } from "../store/store";

export interface WorkItemPiece {
  project: string;
  tag: string;
  initiative: string;
  initiativeId: string;
  kind: string;
  title: string;
  workItemId: string;
}

/** The work-item prompt that starts a thread from a piece of an initiative. */
export function workItemPrompt(o: WorkItemPiece) {
  return [
    `Work on this piece of the Pelko initiative ${o.tag} "${o.initiative}" (project ${o.project}):`,
    `${o.kind} — ${o.title}`,
    "",
    `You have Pelko's tools in this thread. First read the initiative's context with get_initiative_context (project ${o.project}, initiativeId ${o.initiativeId}), then do the piece and say what you did.`,
    `The piece's id is ${o.workItemId}.`,
  ].join("\n");
}

/** The new-thread draft of a piece: its prompt, and an origin naming the workspace only when one is given. */
export function workItemDraft(projectId: string | null, piece: WorkItemPiece & { key: string | null; workspace?: string }): Draft {
  const { project, tag, initiative, initiativeId, kind, title, workItemId, key, workspace } = piece;
  return {
    projectId,
    text: workItemPrompt(piece),
    origin: { project, tag, initiative, initiativeId, kind, title, workItemId, key, ...(workspace === undefined ? {} : { workspace }) },
  };
}
