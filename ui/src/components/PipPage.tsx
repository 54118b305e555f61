import { Globe } from "lucide-react";
import { useStore } from "../store/react";
import { BrowserPanel } from "./browser/BrowserPanel";
import { usePipPage } from "./usePipPage";

/** The page of a pop-out window: one thread's browser, with a way back into the app. */
export function PipPage({ threadId }: { threadId: string }) {
  const { title, error, backIn } = usePipPage(threadId);
  // This window has no toast: the failures of the browser's commands show under the bar.
  const failure = useStore((s) => s.error);
  return (
    <div className="pip-page">
      <div className="pip-bar" data-drag-region>
        <Globe size={14} aria-hidden />
        <span className="side-label">{title || "The agent's browser"}</span>
        <button className="button" title="Show the page in its thread again" onClick={backIn}>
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
