import * as Dialog from "@radix-ui/react-dialog";
import * as Popover from "@radix-ui/react-popover";
import { MoreHorizontal } from "lucide-react";
import { useState } from "react";
import { useStore, useStoreObject } from "../../store/react";
import type { ThreadModel } from "./useThread";

/** The thread's menu: its folder, archiving it, and deleting it after a question. */
export function ThreadMenu({ model }: { model: ThreadModel }) {
  const { id, thread, running, openFolder } = model;
  const store = useStoreObject();
  const archived = useStore((s) => !!s.archived[id]);
  const [menu, setMenu] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const [removeWorktree, setRemoveWorktree] = useState(false);
  // Each row closes the menu first.
  const row = (then: () => void) => () => {
    setMenu(false);
    then();
  };

  return (
    <>
      <Popover.Root open={menu} onOpenChange={setMenu}>
        <Popover.Trigger className="icon-button" title="More: the folder, archive, delete" aria-label="More for this thread">
          <MoreHorizontal size={15} />
        </Popover.Trigger>
        <Popover.Portal>
          <Popover.Content className="menu" align="end" role="menu">
            <button className="menu-row" role="menuitem" aria-label="Open the thread's folder" onClick={row(openFolder)}>
              Open the folder
            </button>
            <button
              className="menu-row"
              role="menuitem"
              aria-label={archived ? "Unarchive this thread" : "Archive this thread"}
              disabled={running && !archived}
              onClick={row(() => void store.archive(id, !archived))}
            >
              {archived ? "Unarchive" : "Archive"}
            </button>
            <button
              className="menu-row danger"
              role="menuitem"
              disabled={running}
              onClick={row(() => {
                setRemoveWorktree(false);
                setDeleting(true);
              })}
            >
              Delete…
            </button>
          </Popover.Content>
        </Popover.Portal>
      </Popover.Root>
      <Dialog.Root open={deleting} onOpenChange={setDeleting}>
        <Dialog.Portal>
          <Dialog.Overlay className="scrim" />
          <Dialog.Content className="dialog">
            <Dialog.Title>Delete this thread?</Dialog.Title>
            <Dialog.Description className="dialog-description">
              "{thread.title}" and its timeline are removed from Pelko Desktop. The files the agent changed stay as they are.
            </Dialog.Description>
            {thread.branch && (
              <label className="check-row">
                <input type="checkbox" checked={removeWorktree} onChange={(e) => setRemoveWorktree(e.target.checked)} />
                Also delete its worktree folder. Changes not committed there are lost; the branch {thread.branch} is kept.
              </label>
            )}
            <div className="card-actions">
              <button className="button" onClick={() => setDeleting(false)}>
                Keep the thread
              </button>
              <button
                className="button danger"
                onClick={() => {
                  setDeleting(false);
                  void store.deleteThread(id, removeWorktree);
                }}
              >
                Delete
              </button>
            </div>
          </Dialog.Content>
        </Dialog.Portal>
      </Dialog.Root>
    </>
  );
}
