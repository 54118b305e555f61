// The head of the live view: back, the design's name and revision, editor or snapshots, who is here,
// what the agent may do, and the design's address to share.
import type { Colour, Mode } from "../../lib/design";
import type { PersonHere } from "./live";
import { COLOURS } from "./Snapshot";

const MODES: { id: Mode; label: string; title: string }[] = [
  { id: "live", label: "Edit live", title: "The agent applies its changes; each one is a revision" },
  { id: "suggest", label: "Suggest", title: "The agent leaves its changes as suggestions; you apply them" },
  { id: "comment", label: "Comment only", title: "The agent leaves comments and changes nothing" },
];

export function LiveHead(props: {
  info: { name: string; revision: number } | null;
  editor: boolean;
  here: PersonHere[];
  colourOf: (p: PersonHere) => Colour;
  mode: Mode;
  copied: boolean;
  onBack: () => void;
  onEditor: () => void;
  onMode: (mode: Mode) => void;
  onShare: () => void;
}) {
  const { info, editor, here, colourOf, mode } = props;
  return (
    <div className="live-head">
      <button className="chip small" aria-label="Back to the screen" title="Back to the screen, with its workflow" onClick={props.onBack}>
        ←
      </button>
      <h1>{info ? info.name : "Reading the design…"}</h1>
      {info && <span className="quiet">revision {info.revision}</span>}
      <button className="chip small" onClick={props.onEditor}>
        {editor ? "Review snapshots" : "Open live editor"}
      </button>
      <span className="faces">
        {here.slice(0, 5).map((p, i) => (
          <span
            key={i}
            className={`face${p.mine ? " agent" : ""}`}
            role="img"
            aria-label={`${p.name} · ${p.doing}`}
            title={`${p.name} · ${p.doing}`}
            style={{ boxShadow: `0 0 0 2px ${COLOURS[colourOf(p)]}` }}
          >
            {p.initials}
          </span>
        ))}
      </span>
      <span className="quiet">{here.length} here</span>
      <div role="radiogroup" aria-label="What the agent may do" className="mode-switch">
        {MODES.map((m) => (
          <button key={m.id} role="radio" aria-checked={mode === m.id} title={m.title} className={`chip small${mode === m.id ? " pressed" : ""}`} onClick={() => props.onMode(m.id)}>
            {m.label}
          </button>
        ))}
      </div>
      <button className="chip small" title="Copy the design's address in the Pelko web app" onClick={props.onShare}>
        {props.copied ? "Copied" : "Share"}
      </button>
    </div>
  );
}
