// What the chosen workspace brings to the repository: its agents, plug-ins, budget and access.
import { agentName, formatMoney } from "../../lib/format";
import { ACCESS_WORDS } from "./model";
import type { AddRepoData } from "./useAddRepo";

export function ComesWith({ r }: { r: AddRepoData }) {
  const { state, plugins, fallback, first, targetName, group, access, approved } = r;
  return (
    <section className="card-section comes-with" aria-label={`What comes with ${targetName}`}>
      <h2>What comes with {targetName}</h2>
      <dl className="facts">
        <dt>Agents</dt>
        <dd>{state.personas.map((p) => p.name).filter(Boolean).join(", ") || agentName(fallback, first)}</dd>
        <dt>Team plugins</dt>
        <dd>{plugins === null ? "…" : `${approved} offered · you choose`}</dd>
        <dt>Budget</dt>
        <dd>{formatMoney(group?.month ?? 0)} spent this month here · no cap set</dd>
        <dt>Access</dt>
        <dd>
          {ACCESS_WORDS[access] ?? "Edit files"}
          {access === "edit" ? " · commands ask first" : ""}
        </dd>
      </dl>
      <p className="quiet">
        Your code stays on this machine and in GitLab. {targetName} gets the link to the repo and what threads report: runs, costs, gates.
      </p>
    </section>
  );
}
