// Adding a skill from a git address or a folder: its source is read and shown before it is installed.
import * as Dialog from "@radix-ui/react-dialog";
import { useState } from "react";
import { errorText } from "../../bridge/bridge";
import { AlertLine } from "../../components/AlertLine";
import { Modal } from "../../components/Modal";
import { agentWord, type SkillReview } from "../../lib/plugins";
import { ProjectScope, useProjectChoice } from "./ProjectScope";
import { version } from "./shared";
import type { PluginIo } from "./usePlugins";

export function AddSkillDialog(props: { io: PluginIo; onClose: (installed: boolean) => void }) {
  const [from, setFrom] = useState("");
  const [review, setReview] = useState<SkillReview | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [scope, setScope] = useState<"machine" | "project">("machine");
  const project = useProjectChoice();
  const { projectId } = project;
  const [agents, setAgents] = useState<string[]>(["claude"]);

  const readSource = async () => {
    setBusy(true);
    setError(null);
    try {
      setReview((await props.io.skillReview(from)) as SkillReview);
    } catch (failure) {
      setError(errorText(failure));
    }
    setBusy(false);
  };
  const install = async () => {
    if (!review) return;
    setBusy(true);
    setError(null);
    try {
      await props.io.skillInstall(review.dir, review.name, scope, scope === "project" ? projectId : undefined, agents, from.trim());
      props.onClose(true);
    } catch (failure) {
      setError(errorText(failure));
      setBusy(false);
    }
  };
  const toggle = (agent: string) => setAgents((a) => (a.includes(agent) ? a.filter((x) => x !== agent) : [...a, agent]));

  return (
    <Modal onClose={() => !busy && props.onClose(false)} className="dialog plugins-dialog">
      <Dialog.Title>{review ? `Install ${review.name}` : "Add a skill from git or a folder"}</Dialog.Title>
      <Dialog.Description className="dialog-description">
        {review
          ? `Skill${version(review.version)}${review.source ? ` · ${review.source}` : ""}`
          : "Its source is read before anything is installed. Nothing of it runs here."}
      </Dialog.Description>
      <label className="field">
        Git address or folder
        <input
          value={from}
          placeholder="https://github.com/owner/skill.git or /home/you/skills/my-skill"
          onChange={(e) => {
            setFrom(e.target.value);
            setReview(null);
          }}
        />
      </label>
      <button className="button" disabled={busy || from.trim() === ""} onClick={() => void readSource()}>
        {busy && !review ? "Reading…" : "Read the source"}
      </button>
      {review && (
        <>
          <h3>What it adds</h3>
          <p>{review.description || "No description."}</p>
          <ul className="files">
            {review.files.map((f) => (
              <li key={f}>{f}</li>
            ))}
          </ul>
          <h3>What it can do</h3>
          <p className={review.scripts.length ? "warn" : "quiet"}>
            {review.scripts.length ? `Holds scripts an agent may run: ${review.scripts.join(", ")}` : "Runs no commands: instructions only"}
          </p>
          <p className={review.network.length ? "warn" : "quiet"}>
            {review.network.length ? `Names the network: ${review.network.join(", ")}` : "Names no address on the network"}
          </p>
          {review.skipped && review.skipped.length > 0 && (
            <p className="warn">Links that lead out of the skill, left out: {review.skipped.join(", ")}</p>
          )}
          {review.unscanned && review.unscanned.length > 0 && (
            <p className="warn">Too large or not plain files, not read for network addresses: {review.unscanned.join(", ")}</p>
          )}
          <fieldset className="choices" aria-label="Install for">
            <legend>Install for</legend>
            <label className="check">
              <input type="radio" name="scope" checked={scope === "machine"} onChange={() => setScope("machine")} />
              This machine
            </label>
            <ProjectScope
              name="scope"
              choice={project}
              checked={scope === "project"}
              onPick={() => setScope("project")}
            >
              A project
            </ProjectScope>
          </fieldset>
          {scope === "machine" && (
            <div className="check-row" role="group" aria-label="For">
              For
              {(["claude", "codex"] as const).map((agent) => (
                <label key={agent} className="check">
                  <input type="checkbox" checked={agents.includes(agent)} onChange={() => toggle(agent)} />
                  {agentWord(agent)}
                </label>
              ))}
            </div>
          )}
          <p className="quiet">The whole workspace's plugins and skills are installed through Pelko, where the owner approves them.</p>
        </>
      )}
      <AlertLine text={error} className="error-line" />
      <div className="dialog-actions">
        <button className="button" disabled={busy} onClick={() => props.onClose(false)}>
          Cancel
        </button>
        {review && (
          <button
            className="button primary"
            disabled={busy || (scope === "machine" && agents.length === 0)}
            onClick={() => void install()}
          >
            Install
          </button>
        )}
      </div>
    </Modal>
  );
}
