// Installing a marketplace plug-in: its source read first, then for this machine, a project or the
// whole Pelko workspace (asked of its owner).
import * as Dialog from "@radix-ui/react-dialog";
import { useEffect, useState } from "react";
import { errorText } from "../../bridge/bridge";
import { AlertLine } from "../../components/AlertLine";
import { Modal } from "../../components/Modal";
import { isWebAddress, networkLine, type PluginListing, type PluginReview, reviewReadLine, reviewSummary, runsLine, type WorkspacePlugins } from "../../lib/plugins";
import { useStoreObject } from "../../store/react";
import { ProjectScope, useProjectChoice } from "./ProjectScope";
import { version } from "./shared";
import type { PluginIo } from "./usePlugins";

export type Outcome = { name: string; asked: boolean } | null;

export function PluginReviewDialog(props: {
  listing: PluginListing;
  connected: boolean;
  workspace: WorkspacePlugins | null;
  io: PluginIo;
  onClose: (outcome: Outcome) => void;
}) {
  const store = useStoreObject();
  const { listing, workspace } = props;
  const [review, setReview] = useState<PluginReview | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const entry = workspace?.plugins.find((p) => p.name === listing.name && p.marketplace === listing.marketplace);
  const workspacePossible = props.connected && workspace !== null && entry?.status !== "approved" && entry?.status !== "requested";
  const [picked, setPicked] = useState<"workspace" | "machine" | "project" | null>(null);
  const scope = picked === "workspace" && !workspacePossible ? "machine" : (picked ?? (workspacePossible ? "workspace" : "machine"));
  const setScope = (s: "workspace" | "machine" | "project") => setPicked(s);
  const project = useProjectChoice();
  const { projects, projectId } = project;

  useEffect(() => {
    let live = true;
    props.io
      .review(listing.marketplace, listing.name)
      .then((r: unknown) => live && setReview(r as PluginReview))
      .catch((failure: unknown) => live && setError(errorText(failure)));
    return () => {
      live = false;
    };
  }, [props.io, listing]);

  const install = async () => {
    if (!review) return;
    setBusy(true);
    setError(null);
    try {
      if (scope === "workspace") {
        await props.io.request({
          name: listing.name,
          kind: "plugin",
          marketplace: listing.marketplace,
          source: listing.source,
          version: review.version || listing.version,
          description: review.description || listing.description,
          adds: review.parts,
          summary: `Read by Pelko Desktop: ${reviewSummary(review)}`,
        });
        props.onClose({ name: listing.name, asked: true });
        return;
      }
      await props.io.install(listing.marketplace, listing.name, scope, scope === "project" ? projectId : undefined);
      props.onClose({ name: listing.name, asked: false });
    } catch (failure) {
      setError(errorText(failure));
      setBusy(false);
    }
  };
  const openSource = async () => {
    if (!review) return;
    const url = isWebAddress(review.source) ? review.source : `file://${review.dir}`;
    try {
      await props.io.openUrl(url);
    } catch (failure) {
      store.fail(errorText(failure));
    }
  };
  const where = listing.source && listing.source !== "local" ? listing.source : listing.marketplace;
  const projectName = projects.find((p) => p.id === projectId)?.name ?? projects[0]?.name;

  return (
    <Modal onClose={() => !busy && props.onClose(null)} className="dialog plugins-dialog">
      <Dialog.Title>Install {listing.name}</Dialog.Title>
      <Dialog.Description className="dialog-description">
        Plugin{version(review?.version || listing.version)} · {where}
        {review?.commit ? ` @ ${review.commit}` : ""}
      </Dialog.Description>
      {!review && !error && <p className="quiet">Reading the source…</p>}
      {review && (
        <>
          <h3>What it adds</h3>
          {review.parts.length ? (
            <ul className="parts">
              {review.parts.map((p) => (
                <li key={`${p.kind}/${p.name}`}>
                  <span className="badge">{p.kind}</span> <strong>{p.name}</strong> <span className="quiet">{p.what}</span>
                </li>
              ))}
            </ul>
          ) : (
            <p>{review.description || "Nothing this app can name: read its files."}</p>
          )}
          <h3>What it can do</h3>
          <ul>
            <li>Read files of the project</li>
            <li>{networkLine(review.network)}</li>
            <li className={review.scripts.length ? "warn" : ""}>{runsLine(review.scripts)}</li>
          </ul>
          <p className="quiet" title={review.dir}>
            {reviewReadLine(review)}{" "}
            {review.scripts.length === 0 && (
              <button className="link" title={review.dir} onClick={() => void openSource()}>
                Summary ↗
              </button>
            )}
          </p>
          <fieldset className="choices" aria-label="Install for">
            <legend>Install for</legend>
            <label className="check">
              <input type="radio" name="plugin-scope" checked={scope === "machine"} onChange={() => setScope("machine")} />
              This machine <span className="quiet">Every thread of Claude Code on this computer</span>
            </label>
            <label className="check">
              <input
                type="radio"
                name="plugin-scope"
                disabled={!workspacePossible}
                checked={scope === "workspace"}
                onChange={() => setScope("workspace")}
              />
              {workspace ? `Workspace ${workspace.workspace}` : "The workspace"}{" "}
              <span className="quiet">
                {!props.connected
                  ? "Sign in to Pelko to install it for the whole workspace"
                  : entry?.status === "approved"
                    ? `Already installed on Pelko for ${workspace?.workspace}`
                    : entry?.status === "requested"
                      ? "Already asked: waiting for the owner"
                      : "Every machine and runner of the team — the owner approves first"}
              </span>
            </label>
            <ProjectScope
              name="plugin-scope"
              choice={project}
              checked={scope === "project"}
              onPick={() => setScope("project")}
            >
              {projects.length ? `Project ${projectName}` : "A project"} <span className="quiet">Only threads of this project</span>
            </ProjectScope>
          </fieldset>
          <div className="check-row" role="group" aria-label="For">
            For{" "}
            <label className="check">
              <input type="checkbox" checked disabled /> Claude Code
            </label>
            <label
              className="check"
              title={scope === "workspace" ? "The cloud gives the plugin to every runner of the workspace, Codex too" : "Codex has no plugins"}
            >
              <input type="checkbox" checked={scope === "workspace"} disabled /> Codex
            </label>
          </div>
          <p className="quiet">
            {scope === "workspace"
              ? "The cloud keeps the request and what was read here; the owner approves it in the Pelko web app, and every machine of the workspace then installs it."
              : "For Claude Code: installed with its own claude plugin install. Codex has no plugins."}
          </p>
        </>
      )}
      <AlertLine text={error} className="error-line" />
      <div className="dialog-actions">
        {review && (
          <button className="button" title={review.dir} onClick={() => void openSource()}>
            Read the source
          </button>
        )}
        <button className="button" disabled={busy} onClick={() => props.onClose(null)}>
          Cancel
        </button>
        {review && (scope === "workspace" || !listing.installed) && (
          <button className="button primary" disabled={busy || (scope === "project" && !projectId)} onClick={() => void install()}>
            {scope === "workspace" ? (busy ? "Asking…" : "Ask the owner to install") : busy ? "Installing…" : "Install"}
          </button>
        )}
      </div>
    </Modal>
  );
}
