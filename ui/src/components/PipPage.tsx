import { Globe } from "lucide-react";
import { useEffect, useState } from "react";
import { errorText } from "../bridge/bridge";
import { useStore, useStoreObject } from "../store/react";
import type { Thread } from "../types";
import { BrowserPanel } from "./browser/BrowserPanel";

/** The page of a pop-out window: one thread's browser, with a way back into the app. */
export function PipPage({ threadId }: { threadId: string }) {
  const store = useStoreObject();
  const [title, setTitle] = useState("");
  const [error, setError] = useState("");
  // This window has no toast: the failures of the browser's commands show under the bar.
  const failure = useStore((s) => s.error);
  useEffect(() => {
    store.api.threads().then(
      (list: Thread[]) => setTitle((Array.isArray(list) ? list : []).find((t) => t.id === threadId)?.title ?? ""),
      () => {},
    );
  }, [store, threadId]);
  return (
    <div className="pip-page">
      <div className="pip-bar" data-drag-region>
        <Globe size={14} aria-hidden />
        <span className="side-label">{title || "The agent's browser"}</span>
        <button
          className="button"
          title="Show the page in its thread again"
          onClick={() => store.api.popIn(threadId).catch((f: unknown) => setError(errorText(f)))}
        >
          Back into the app
        </button>
      </div>
      {error && <p className="quiet-note">{error}</p>}
      {failure && (
        <p className="notice error" role="alert">
          {failure}
        </p>
      )}
      <div className="pip-body">
        <BrowserPanel threadId={threadId} start="" ownWindow />
      </div>
    </div>
  );
}
