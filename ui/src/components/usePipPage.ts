// The pop-out window's page: the title of its thread, and the way back into the app. The only place
// that page calls the core.
import { useEffect, useState } from "react";
import { errorText } from "../bridge/bridge";
import { useStoreObject } from "../store/react";
import type { Thread } from "../types";

export function usePipPage(threadId: string) {
  const store = useStoreObject();
  const [title, setTitle] = useState("");
  const [error, setError] = useState("");
  useEffect(() => {
    store.api.threads().then(
      (list: Thread[]) => setTitle((Array.isArray(list) ? list : []).find((t) => t.id === threadId)?.title ?? ""),
      () => {},
    );
  }, [store, threadId]);
  // This window has no toast: a failure to go back shows on the page.
  const backIn = () => store.api.popIn(threadId).catch((f: unknown) => setError(errorText(f)));
  return { title, error, backIn };
}
