import { Mic, Trash2 } from "lucide-react";
import { useEffect } from "react";
import { IconButton } from "./IconButton";
import { useVoice } from "./useVoice";

/** The microphone of the message box; `onNote` hears the note to show under the box. */
export function VoiceButton({ onText, onNote }: { onText: (text: string) => void; onNote: (note: string) => void }) {
  const { state, note, seconds, starting, start, stop, drop } = useVoice(onText);
  // Notes show only while not recording.
  const shown = state === "recording" || state === "off" ? "" : note;
  useEffect(() => onNote(shown), [onNote, shown]);

  if (state === "off") return null;

  const recording = state === "recording";
  return (
    <span className="voice">
      {recording && (
        <span className="voice-live">
          <span className="dot failed pulse" />
          {Math.floor(seconds / 60)}:{String(seconds % 60).padStart(2, "0")}
          <IconButton label="Drop the recording" onClick={drop}>
            <Trash2 size={13} />
          </IconButton>
        </span>
      )}
      <button
        className={`icon-button${recording ? " pressed" : ""}`}
        aria-pressed={recording}
        disabled={state === "writing" || starting}
        title={recording ? "Stop and write it down (on this machine)" : "Speak your message — written down on this machine"}
        aria-label={recording ? "Stop recording" : "Speak a message"}
        onClick={() => void (recording ? stop() : start())}
      >
        <Mic size={15} />
      </button>
    </span>
  );
}
