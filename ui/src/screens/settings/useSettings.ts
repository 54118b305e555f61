// The Settings screen's commands besides the store's: quitting the app and opening a page of the
// cloud in the person's browser; a failure goes to the error toast.
import { useStoreObject } from "../../store/react";
import { openInBrowser } from "../usePages";

export function useSettings() {
  const store = useStoreObject();
  return {
    store,
    quit: () => void store.guard(() => store.api.quit()),
    openPage: (url: string) => openInBrowser(store, url),
  };
}
