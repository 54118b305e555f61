// A found plug-in or MCP server: its row in the installed list and its detail beside it.
import { useState } from "react";
import { errorText } from "../../bridge/bridge";
import { agentsLabel, agentWord, type ExtraGroup, kindWord, type PluginListing } from "../../lib/plugins";
import { useStoreObject } from "../../store/react";
import { version } from "./shared";
import type { PluginIo } from "./usePlugins";

export function ExtraRow(props: {
  group: ExtraGroup;
  place: string;
  update?: string;
  onSelect: () => void;
  onToggle: (on: boolean) => void;
}) {
  const { group } = props;
  const switchable = group.items.find((i) => typeof i.enabled === "boolean");
  const on = Boolean(switchable?.enabled);
  const line = group.description || group.source;
  const tail = group.description && group.source ? `${group.source}${version(group.version)}` : group.version ? `v${group.version}` : "";
  return (
    <li>
      <button className="row" onClick={props.onSelect}>
        <strong>{group.name}</strong> <span className="badge">{kindWord(group.kind)}</span>
        <span className="quiet"> {line}</span>
        {tail && <span className="quiet"> {tail}</span>}
        <span className="place-mark"> {props.place}</span>
        <span className="agents"> {agentsLabel(group.agents)}</span>
        {group.kind === "plugin" && props.update && (
          <span className="badge warn">
            {" "}
            Update {group.version} → {props.update}
          </span>
        )}
      </button>
      {switchable && (
        <input
          type="checkbox"
          role="switch"
          aria-label={`${group.name}: ${on ? "on" : "off"}`}
          title={on ? "On: Claude Code loads it" : "Off: installed, not loaded"}
          checked={on}
          onChange={() => props.onToggle(!on)}
        />
      )}
    </li>
  );
}

export function ExtraDetail(props: { group: ExtraGroup; place: string; listings: PluginListing[]; io: PluginIo; onChanged: () => Promise<void> }) {
  const store = useStoreObject();
  const { group } = props;
  const [busy, setBusy] = useState(false);
  const listing = props.listings.find((l) => l.name === group.name && l.marketplace === group.source);
  const newer = group.kind === "plugin" && listing && listing.version && listing.version !== group.version ? listing.version : null;
  const where = group.project ? props.place : "this machine";
  const codex = group.agents.includes("codex");
  const set =
    codex && group.agents.includes("claude")
      ? "Set in Claude Code's settings and Codex's config.toml."
      : codex
        ? "Set in Codex's config.toml."
        : group.kind === "plugin"
          ? "Managed by Claude Code: /plugin to update or remove it."
          : "Set in Claude Code's settings (claude mcp).";
  const update = async () => {
    setBusy(true);
    try {
      await props.io.update(group.source, group.name);
    } catch (failure) {
      store.fail(errorText(failure));
    }
    setBusy(false);
    await props.onChanged();
  };
  return (
    <aside className="detail" aria-label={group.name}>
      <h2>{group.name}</h2>
      <p className="quiet">
        {kindWord(group.kind)}
        {version(group.version)}
        {group.source ? ` · ${group.source}` : ""}
      </p>
      {group.description && <p>{group.description}</p>}
      <h3>Enabled for</h3>
      <p>
        {group.agents.map(agentWord).join(", ")} · {where}
      </p>
      {newer && (
        <button className="button" disabled={busy} onClick={() => void update()}>
          {busy ? "Updating…" : `Update ${group.version} → ${newer}`}
        </button>
      )}
      <p className="quiet">{set} The app lists it; it does not change it.</p>
    </aside>
  );
}
