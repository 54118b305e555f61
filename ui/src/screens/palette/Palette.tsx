// The command palette: finds threads by title and by the text of their conversation, files of the
// open thread, and runs the app's commands.
import * as Dialog from "@radix-ui/react-dialog";
import { useEffect, useMemo, useState } from "react";
import { Modal } from "../../components/Modal";
import { useStore, useStoreObject } from "../../store/react";
import { paletteRows, type Row } from "./rows";
import { usePaletteData } from "./usePalette";

/** The snippet with the first case-insensitive occurrence of the query marked. */
export function Highlight({ text, query }: { text: string; query: string }) {
  const q = query.trim();
  const at = q ? text.toLowerCase().indexOf(q.toLowerCase()) : -1;
  if (at < 0) return <>{text}</>;
  return (
    <>
      {text.slice(0, at)}
      <mark>{text.slice(at, at + q.length)}</mark>
      {text.slice(at + q.length)}
    </>
  );
}

export function Palette() {
  const store = useStoreObject();
  const state = useStore((s) => s);
  const [query, setQuery] = useState("");
  const [chosen, setChosen] = useState(0);
  // The element that had the focus when the palette opened gets it back on close.
  const [before] = useState(() => (typeof document !== "undefined" ? (document.activeElement as HTMLElement | null) : null));
  useEffect(
    () => () => {
      setTimeout(() => {
        if (before && before.isConnected && before !== document.body) before.focus();
      }, 0);
    },
    [before],
  );
  const { hits, files, cloud, openInitiative } = usePaletteData(state, query);

  const rows = useMemo(
    () => paletteRows(store, state, query, hits, files, Date.now(), cloud, openInitiative),
    [store, state, query, hits, files, cloud],
  );
  const at = rows.length ? Math.min(chosen, rows.length - 1) : 0;

  const close = () => store.closePalette();
  const run = (row: Row) => {
    close();
    row.run();
  };
  const onKey = (e: React.KeyboardEvent) => {
    if (!rows.length) return;
    if (e.key === "ArrowDown") {
      e.preventDefault();
      setChosen((at + 1) % rows.length);
    } else if (e.key === "ArrowUp") {
      e.preventDefault();
      setChosen((at - 1 + rows.length) % rows.length);
    } else if (e.key === "Enter") {
      e.preventDefault();
      run(rows[at]);
    }
  };

  return (
    <Modal onClose={close}
      className="dialog palette"
      onCloseAutoFocus={(e) => {
        e.preventDefault();
      }}
      onEscapeKeyDown={close}
    >
      <Dialog.Title className="sr-only">Search and commands</Dialog.Title>
      <Dialog.Description className="sr-only">
        Type to search threads and commands, arrows to choose, Enter to run, Escape to close.
      </Dialog.Description>
      <div className="palette-search">
        <input
          autoFocus
          aria-label="Command or thread"
          placeholder="Search threads, or type a command"
          value={query}
          role="combobox"
          aria-expanded
          aria-controls="palette-rows"
          aria-activedescendant={rows.length ? `palette-row-${at}` : undefined}
          onChange={(e) => {
            setQuery(e.target.value);
            setChosen(0);
          }}
          onKeyDown={onKey}
        />
        <kbd>Esc</kbd>
      </div>
      <div className="palette-rows" id="palette-rows" role="listbox" aria-label="Results">
        {rows.length === 0 && <p className="quiet palette-empty">Nothing matches “{query}”.</p>}
        {rows.map((row, i) => (
          <div key={row.id} role="presentation">
            {(i === 0 || rows[i - 1].group !== row.group) && (
              <div className="palette-group" role="presentation">
                {row.group}
              </div>
            )}
            <div
              id={`palette-row-${i}`}
              role="option"
              aria-selected={i === at}
              className={`palette-row${i === at ? " chosen" : ""}`}
              onMouseMove={() => i !== at && setChosen(i)}
              onClick={() => run(row)}
            >
              {row.icon}
              <span className="palette-label">{row.label}</span>
              {row.hint && <span className="palette-hint">{row.hint}</span>}
              {row.keys && <kbd>{row.keys}</kbd>}
              {row.snippet && (
                <span className="palette-snippet">
                  <Highlight text={row.snippet} query={query} />
                </span>
              )}
            </div>
          </div>
        ))}
      </div>
    </Modal>
  );
}
