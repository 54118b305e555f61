// Installing the workspace's plug-ins missing here: each one's source read, then one confirmation.
import * as Dialog from "@radix-ui/react-dialog";
import { useEffect, useState } from "react";
import { errorText } from "../../bridge/bridge";
import { AlertLine } from "../../components/AlertLine";
import { Modal } from "../../components/Modal";
import { type PluginReview, reviewReadLine, type WorkspacePlugin } from "../../lib/plugins";
import type { PluginIo } from "./usePlugins";

/** Installing several workspace plug-ins: each one's review first, then one confirmation. */
export function BulkInstallDialog(props: { entries: WorkspacePlugin[]; io: PluginIo; onClose: (changed: boolean) => void }) {
  const [reviews, setReviews] = useState<Record<string, PluginReview | string>>({});
  const [running, setRunning] = useState<string | null>(null);
  const [done, setDone] = useState<string[]>([]);
  const [failure, setFailure] = useState<string | null>(null);
  const [finished, setFinished] = useState(false);

  useEffect(() => {
    let live = true;
    for (const entry of props.entries) {
      props.io
        .review(entry.marketplace, entry.name)
        .then((r: unknown) => live && setReviews((all) => ({ ...all, [entry.id]: r as PluginReview })))
        .catch((e: unknown) => live && setReviews((all) => ({ ...all, [entry.id]: errorText(e) })));
    }
    return () => {
      live = false;
    };
  }, [props.io, props.entries]);

  const allRead = props.entries.every((e) => typeof reviews[e.id] === "object");
  const installAll = async () => {
    const names: string[] = [];
    for (const entry of props.entries) {
      setRunning(entry.id);
      try {
        await props.io.install(entry.marketplace, entry.name, "machine", undefined);
        names.push(entry.name);
        setDone([...names]);
      } catch (e) {
        setFailure(`${entry.name}: ${errorText(e)}`);
        break;
      }
    }
    setRunning(null);
    setFinished(true);
  };

  return (
    <Modal onClose={() => running === null && props.onClose(finished)} className="dialog plugins-dialog">
      <Dialog.Title>Install {props.entries.length} plugins on this machine</Dialog.Title>
      <Dialog.Description className="dialog-description">Each one's source is read here first; nothing is installed until you confirm.</Dialog.Description>
      <ul className="plugin-rows">
        {props.entries.map((entry) => {
          const r = reviews[entry.id];
          return (
            <li key={entry.id} aria-label={entry.name}>
              <strong>{entry.name}</strong> <span className="quiet">{entry.marketplace}</span>{" "}
              {running === entry.id ? (
                <span className="quiet">Installing…</span>
              ) : r === undefined ? (
                <span className="quiet">Reading the source…</span>
              ) : typeof r === "string" ? (
                <span className="error-line">{r}</span>
              ) : (
                <span className={r.scripts.length ? "warn" : "quiet"}>{reviewReadLine(r)}</span>
              )}
            </li>
          );
        })}
      </ul>
      <AlertLine text={failure} className="error-line" />
      {done.length > 0 && <p className="note">Installed on this machine: {done.join(", ")}.</p>}
      <div className="dialog-actions">
        <button className="button" disabled={running !== null} onClick={() => props.onClose(finished)}>
          {finished ? "Close" : "Cancel"}
        </button>
        {!finished && (
          <button className="button primary" disabled={!allRead || running !== null} onClick={() => void installAll()}>
            {running !== null ? "Installing…" : "Install all"}
          </button>
        )}
      </div>
    </Modal>
  );
}
