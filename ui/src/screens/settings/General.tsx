// The General section: the theme, the text size and quitting the app.
import * as Dialog from "@radix-ui/react-dialog";
import { useState, useSyncExternalStore } from "react";
import { Modal } from "../../components/Modal";
import { onTextSizeChange, onThemeChange, readTextSize, readTheme, setTextSize, setTheme, TEXT_SIZES, type Theme } from "../../look";
import { ChoiceRow, Head, Row } from "./rows";
import { useSettings } from "./useSettings";

const THEMES: [Theme, string][] = [
  ["system", "System"],
  ["light", "Light"],
  ["dark", "Dark"],
];

function useTheme(): Theme {
  return useSyncExternalStore(
    (l) => {
      const off = onThemeChange(l);
      return () => void off();
    },
    readTheme,
  );
}

function useTextSize() {
  return useSyncExternalStore(
    (l) => {
      const off = onTextSizeChange(l);
      return () => void off();
    },
    readTextSize,
  );
}

export function General() {
  const { store, quit } = useSettings();
  const theme = useTheme();
  const size = useTextSize();
  const [quitting, setQuitting] = useState(false);
  return (
    <>
      <Head title="General" lead="How the app looks. Ctrl Alt A goes through the themes too; Ctrl + and Ctrl − change the text size." />
      <ChoiceRow title="Theme" note="System follows your desktop's light or dark" value={theme} options={THEMES} onChange={setTheme} />
      <ChoiceRow
        title="Text size"
        note="The whole window follows, on this machine · Ctrl + and Ctrl −"
        value={size}
        options={TEXT_SIZES.map((t) => [t.id, t.label])}
        onChange={(v) => setTextSize(store.shell, v)}
      >
        <button className="button" disabled={size === "default"} onClick={() => setTextSize(store.shell, "default")}>
          Reset
        </button>
      </ChoiceRow>
      <Row
        title="Run in background"
        note="Closing the window keeps schedules and agents running. Open Desktop again to return. Quitting stops background work."
      >
        <button className="button" onClick={() => setQuitting(true)}>
          Quit Desktop
        </button>
      </Row>
      <Modal open={quitting} onClose={() => setQuitting(false)} className="dialog">
        <Dialog.Title>Quit Pelko Desktop?</Dialog.Title>
        <Dialog.Description className="dialog-description">
          Running agents will stop. Schedules will wait until you open Desktop again.
        </Dialog.Description>
        <div className="dialog-actions">
          <button className="button" onClick={() => setQuitting(false)}>
            Keep running
          </button>
          <button
            className="button danger"
            onClick={() => {
              setQuitting(false);
              quit();
            }}
          >
            Quit Desktop
          </button>
        </div>
      </Modal>
    </>
  );
}
