// Web addresses opened in the person's own browser, from anywhere on the page.
import { useMemo } from "react";
import { useStoreObject } from "../store/react";

/** `quiet` drops a failure to open; `told` shows it in the toast. */
export function useOpenUrl() {
  const store = useStoreObject();
  return useMemo(
    () => ({
      quiet: (url: string) => void store.api.openUrl(url).catch(() => {}),
      told: (url: string) => void store.guard(() => store.api.openUrl(url)),
    }),
    [store],
  );
}
