// The switch that lets this machine take the work launched in Pelko, and what such work may do.
import { str } from "../../lib/items";
import { useStore, useStoreObject } from "../../store/react";
import { useDefaultAgent, useLaunchedWork } from "./useInitiatives";

const LAUNCH_EXPLAINED =
  "Pieces launched in Pelko for your account run here, each as a conversation across its namespace, also in place of Pelko's container when it runs on this machine. Repositories are cloned only when needed.";

export function LaunchedWork() {
  const store = useStoreObject();
  const agent = useDefaultAgent();
  const threads = useStore((s) => s.threads);
  const { work, set } = useLaunchedWork();
  if (!work) return null;

  const on = work.mode !== "off";
  const full = work.mode === "full";
  const running = work.thread ? threads.find((t) => t.id === work.thread) : undefined;
  const runningTitle = running ? running.title || str((running.origin as { title?: unknown } | null)?.title) : "";

  return (
    <section className="card launched" aria-label="Work launched in Pelko" title={on ? LAUNCH_EXPLAINED : undefined}>
      <div className="launched-text">
        <h2>Take work launched in Pelko</h2>
        {on ? (
          <p className="quiet">
            {agent} works across the launched piece’s namespace,{" "}
            <button
              className="link-button"
              title={full ? "Full access: any command, without asking. Click for edit files only." : "Edit files, asking before commands. Click for full access."}
              aria-label={`What a launched piece's agent may do: ${full ? "full access" : "edit files"} — click to change`}
              onClick={() => set(full ? "edit" : "full")}
            >
              {full ? "full access — any command, without asking" : "edit files"}
            </button>
            , under the launch's cost cap
          </p>
        ) : (
          <p className="quiet">This app takes no launched work.</p>
        )}
      </div>
      {work.thread && (
        <button className="button small" title={`Open the thread: ${runningTitle || "the piece"}`} onClick={() => void store.openThread(work.thread!)}>
          1 running
        </button>
      )}
      <input
        type="checkbox"
        role="switch"
        aria-label="Take the work launched in Pelko"
        checked={on}
        onChange={(e) => set(e.target.checked ? "edit" : "off")}
      />
    </section>
  );
}
