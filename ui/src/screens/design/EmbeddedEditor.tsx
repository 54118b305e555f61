// The box of the live view the cloud's editor is placed over, with its connecting and failed states.
import { useRef } from "react";
import { useEmbeddedEditor } from "./useDesignData";

/** The cloud's editor as a native view the shell places over this box. */
export function EmbeddedEditor({ workspace, design, onDesign }: { workspace: string; design: string; onDesign: (d: string) => void }) {
  const box = useRef<HTMLDivElement>(null);
  const { loaded, error, reconnect } = useEmbeddedEditor(box, workspace, design, onDesign);
  if (error) {
    return (
      <div className="embed-error" role="alert">
        <p>{error}</p>
        <button className="chip" onClick={reconnect}>
          Reconnect editor
        </button>
      </div>
    );
  }
  return (
    <div ref={box} className="embed-box" role="region" aria-label="Pelko UX editor">
      {!loaded && <p className="quiet">Connecting to the live Pelko UX editor…</p>}
    </div>
  );
}
