// An installed skill's detail: what it holds, which agents have it, its updates and uninstalling it.
import * as Dialog from "@radix-ui/react-dialog";
import { useState } from "react";
import { errorText } from "../../bridge/bridge";
import { AlertLine } from "../../components/AlertLine";
import { Modal } from "../../components/Modal";
import { agentWord, newerWarning, type SkillGroup, skillReadLine, type SkillUpdateCheck, withoutScheme } from "../../lib/plugins";
import { useStore, useStoreObject } from "../../store/react";
import { version } from "./shared";
import type { PluginIo } from "./usePlugins";

export function SkillDetail(props: { group: SkillGroup; io: PluginIo; onChanged: () => Promise<void> }) {
  const store = useStoreObject();
  const { group } = props;
  const first = group.skills[0];
  const pending = useStore((s) => s.updates[first.dir]);
  const [busy, setBusy] = useState(false);
  const [asking, setAsking] = useState(false);
  const [state, setState] = useState<"idle" | "reading" | "current" | "found" | "updating" | "updated">(pending ? "found" : "idle");
  const [check, setCheck] = useState<SkillUpdateCheck | null>((pending?.skill as SkillUpdateCheck | undefined) ?? null);
  const [error, setError] = useState<string | null>(null);
  const machine = first.scope === "machine";
  const warns = first.scripts.length > 0 || first.network.length > 0;

  const uninstallAll = async () => {
    for (const skill of group.skills) {
      try {
        await props.io.skillUninstall(skill.dir);
      } catch (failure) {
        store.fail(errorText(failure));
      }
    }
    setAsking(false);
    await props.onChanged();
  };
  const switchAgent = async (agent: string, on: boolean) => {
    const copy = group.skills.find((s) => s.agent === agent);
    if (!on && copy && group.skills.length === 1) {
      setAsking(true);
      return;
    }
    setBusy(true);
    try {
      if (on && !copy) await props.io.skillInstall(first.dir, first.name, "machine", undefined, [agent], first.from);
      if (!on && copy) await props.io.skillUninstall(copy.dir);
    } catch (failure) {
      store.fail(errorText(failure));
    }
    setBusy(false);
    await props.onChanged();
  };
  const checkUpdate = async () => {
    setState("reading");
    setError(null);
    try {
      const answer = (await props.io.skillCheckUpdate(first.dir)) as SkillUpdateCheck | null;
      setCheck(answer);
      setState(answer ? "found" : "current");
    } catch (failure) {
      setError(errorText(failure));
      setState("idle");
    }
  };
  const applyUpdate = async () => {
    if (!check) return;
    setState("updating");
    setError(null);
    try {
      for (const skill of group.skills) {
        await props.io.skillApplyUpdate(skill.dir, check.review.dir);
        store.forgetUpdate(skill.dir);
      }
      setState("updated");
      await props.onChanged();
    } catch (failure) {
      setError(errorText(failure));
      setState("found");
    }
  };

  return (
    <aside className="detail" aria-label={group.name}>
      <h2>{group.name}</h2>
      <p className="quiet">
        Skill{version(group.version)}
        {first.source ? ` · ${first.source}` : ""}
      </p>
      {group.description && <p>{group.description}</p>}
      <h3>Source read before install</h3>
      <p className={warns ? "warn" : "quiet"}>{skillReadLine(first)}</p>
      <h3>Contains</h3>
      <ul className="files">
        {first.files.map((f) => (
          <li key={f}>{f}</li>
        ))}
      </ul>
      <h3>Enabled for</h3>
      {machine ? (
        (["claude", "codex"] as const).map((agent) => (
          <label key={agent} className="check">
            <input
              type="checkbox"
              role="switch"
              aria-label={`Enabled for ${agentWord(agent)}`}
              disabled={busy}
              checked={group.agents.includes(agent)}
              onChange={(e) => void switchAgent(agent, e.target.checked)}
            />
            {agentWord(agent)}
          </label>
        ))
      ) : (
        <p>
          {group.agents.map(agentWord).join(", ")} · {group.place}
        </p>
      )}
      <p className="quiet">
        {first.from ? `${group.place} · installed from ${withoutScheme(first.from)}` : `${group.place} · installed outside the app`}
      </p>
      <div className="update-box">
        {!first.from && <p className="quiet">Installed outside the app: it cannot be checked for updates here.</p>}
        {first.from && state === "idle" && (
          <button className="button" onClick={() => void checkUpdate()}>
            Check for an update
          </button>
        )}
        {first.from && state === "reading" && <p className="quiet">Reading {first.from}…</p>}
        {first.from && state === "current" && <p className="quiet">Up to date with {first.from}.</p>}
        {first.from && state === "updated" && <p className="quiet">Updated to {check?.review.version || "the latest"}.</p>}
        {first.from && (state === "found" || state === "updating") && check && (
          <>
            <button
              className="button primary"
              disabled={state === "updating"}
              title={`Update ${group.version || "this"} → ${check.review.version || "the latest"}`}
              onClick={() => void applyUpdate()}
            >
              {state === "updating" ? "Updating…" : `Update to ${check.review.version || "the latest"}`}
            </button>
            <h3>What changed</h3>
            <ul className="files">
              {check.added.map((f) => (
                <li key={`+${f}`}>+ {f}</li>
              ))}
              {check.changed.map((f) => (
                <li key={`~${f}`}>~ {f}</li>
              ))}
              {check.removed.map((f) => (
                <li key={`-${f}`}>− {f}</li>
              ))}
            </ul>
            {newerWarning(check.review) && <p className="warn">{newerWarning(check.review)}</p>}
          </>
        )}
        <AlertLine text={error} className="error-line" />
      </div>
      <button className="button danger" onClick={() => setAsking(true)}>
        Uninstall
      </button>
      <Modal open={asking} onClose={() => setAsking(false)} className="dialog plugins-dialog">
        <Dialog.Title>Uninstall {group.name}?</Dialog.Title>
        <Dialog.Description className="dialog-description">
          Its folder is removed ({group.skills.map((s) => s.dir).join(", ")}). The agents no longer find it.
        </Dialog.Description>
        <div className="dialog-actions">
          <button className="button" onClick={() => setAsking(false)}>
            Keep it
          </button>
          <button className="button danger" onClick={() => void uninstallAll()}>
            Uninstall
          </button>
        </div>
      </Modal>
    </aside>
  );
}
