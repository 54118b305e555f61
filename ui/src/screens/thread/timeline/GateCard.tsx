import { Diamond } from "lucide-react";
import { input, obj, readableGate, splitMcpName, str, toolName, toolStatus } from "../../../lib/items";
import { useOpenUrl } from "../../../components/useOpenUrl";
import { useStore } from "../../../store/react";
import type { ThreadItem } from "../../../types";
import { useGatePage } from "./useTimeline";

export function isGate(item: ThreadItem): boolean {
  if (toolStatus(item) === "error") return false;
  const mcp = splitMcpName(toolName(item));
  if (!mcp || (mcp.tool !== "request_initiative_gate" && mcp.tool !== "request_gate")) return false;
  return !!str(input(item).project);
}

export function GateCard({ item }: { item: ThreadItem }) {
  const inp = input(item);
  const initiativeGate = splitMcpName(toolName(item))?.tool === "request_initiative_gate";
  const project = str(inp.project);
  const initiative = initiativeGate ? str(inp.initiativeId) : "";
  const gate = initiativeGate
    ? str(inp.gateKey) || "gate"
    : `${str(inp.kind) || "gate"}${inp.number != null && inp.number !== "" ? ` of ticket #${inp.number}` : ""}`;
  const threads = useStore((s) => s.threads);
  const tagged = threads.find((t) => initiative && str(obj(t.origin).initiativeId) === initiative && str(obj(t.origin).tag));
  const name = (tagged ? str(obj(tagged.origin).tag) : "") || initiative || project;
  const page = useGatePage(project, initiative);
  const openUrl = useOpenUrl();
  return (
    <div className="card gate" aria-label="A gate waits in Pelko">
      <div className="card-head">
        <Diamond size={14} aria-hidden /> Gate requested · {readableGate(gate)}
        <span className="chip small">Waiting for a person</span>
      </div>
      <p>Decided in Pelko by the initiative's owner. This app never decides a gate.</p>
      {page.failure && <p className="quiet-note">{page.failure}</p>}
      <button className="button" disabled={!page.url} onClick={() => page.url && openUrl.quiet(page.url)}>
        Open {name} in Pelko ↗
      </button>
    </div>
  );
}
