// The Settings screen's one command besides the store's: quitting the app; a failure goes to the
// error toast.
import { useStoreObject } from "../../store/react";

export function useSettings() {
  const store = useStoreObject();
  return { store, quit: () => void store.guard(() => store.api.quit()) };
}
