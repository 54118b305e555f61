// The first messages of new page threads on cloud documents.

/** A page thread on a cloud document: read it, change it as asked, save the whole markdown. */
export function documentBrief(doc: { id: string; title: string }, workspace: string, text: string): string {
  return [
    `This thread works on the Pelko document “${doc.title}” (workspace ${workspace}, document id ${doc.id}).`,
    `Read it with read_document, make the change asked below, and save it with save_document (id ${doc.id}, the whole markdown): each save is a new version people see in Pelko.`,
    "",
    text.trim(),
  ].join("\n");
}

export const REPORT_PAGE_TITLE = "Weekly delivery";

/** The document brief of the published weekly report, the person's text after a word on its numbers. */
export function reportBrief(id: string, workspace: string, text: string): string {
  return documentBrief(
    { id, title: REPORT_PAGE_TITLE },
    workspace,
    `This document is the weekly delivery report published from Pelko Desktop: keep its numbers as they are unless asked, and keep its tables.\n\n${text}`,
  );
}
