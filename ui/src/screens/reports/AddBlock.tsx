// The box under the blocks: type / to find a block to add, or open the catalogue.
import { useState } from "react";
import { blockMatches } from "../../lib/report";

export function AddBlock({ onPage, onAdd, onCatalogue }: { onPage: string[]; onAdd: (id: string) => void; onCatalogue: () => void }) {
  const [text, setText] = useState("");
  const found = blockMatches(text, onPage);
  const open = text.startsWith("/");
  const add = (id: string) => {
    onAdd(id);
    setText("");
  };
  return (
    <div className="add-block">
      <input
        aria-label="Add a block"
        placeholder="Type / to add a block"
        value={text}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Escape") setText("");
          // The key's own press must not reach whatever takes the focus next.
          if (e.key === "Enter") e.preventDefault();
          if (e.key === "Enter" && found.blocks[0]) add(found.blocks[0].id);
          else if (e.key === "Enter" && found.catalogue) onCatalogue();
        }}
      />
      {open && (
        <ul className="add-block-list" aria-label="Blocks to add">
          {found.blocks.map((b) => (
            <li key={b.id}>
              <button onClick={() => add(b.id)}>
                <strong>{b.name}</strong> <span className="muted">{b.what}</span>
              </button>
            </li>
          ))}
          {found.blocks.length === 0 && <li className="muted">Every block of this kind is on the page.</li>}
          {found.catalogue && (
            <li>
              <button onClick={onCatalogue}>
                <strong>Every kind of block</strong> <span className="muted">the catalogue</span>
              </button>
            </li>
          )}
        </ul>
      )}
    </div>
  );
}
