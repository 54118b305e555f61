// A modal dialog over the scrim; whatever closes it (Escape, a click outside) calls onClose.
import * as Dialog from "@radix-ui/react-dialog";
import type { ComponentProps } from "react";

export function Modal({ open = true, onClose, ...content }: { open?: boolean; onClose: () => void } & ComponentProps<typeof Dialog.Content>) {
  return (
    <Dialog.Root open={open} onOpenChange={(o) => !o && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="scrim" />
        <Dialog.Content {...content} />
      </Dialog.Portal>
    </Dialog.Root>
  );
}
