// Speaking a message: the recorder's state on this machine, and its text once written down. The only
// place the message box calls the core.
import { useEffect, useState } from "react";
import { errorText } from "../bridge/bridge";
import { useStoreObject } from "../store/react";

export type VoiceState = "off" | "idle" | "recording" | "writing";

/** The recorder; `onText` hears what was written down. `note` says what happened, also while writing. */
export function useVoice(onText: (text: string) => void) {
  const store = useStoreObject();
  const [state, setState] = useState<VoiceState>("off");
  const [note, setNote] = useState("");
  const [seconds, setSeconds] = useState(0);
  // The core answers a start once the recorder has shown that it records; until then no time runs.
  const [starting, setStarting] = useState(false);

  useEffect(() => {
    let gone = false;
    store.api.voiceStatus().then(
      (st: { can_record?: boolean; recording?: boolean }) => {
        if (gone) return;
        setState(st?.can_record ? (st.recording ? "recording" : "idle") : "off");
      },
      () => !gone && setState("off"),
    );
    return () => {
      gone = true;
    };
  }, [store]);

  useEffect(() => {
    if (state !== "recording") return;
    setSeconds(0);
    const timer = setInterval(() => setSeconds((n) => n + 1), 1000);
    return () => clearInterval(timer);
  }, [state]);

  const start = async () => {
    setStarting(true);
    try {
      await store.api.voiceStart();
      setNote("");
      setState("recording");
    } catch (failure) {
      setNote(errorText(failure));
    }
    setStarting(false);
  };
  const stop = async () => {
    let modelReady = true;
    try {
      const st = await store.api.voiceStatus();
      modelReady = st?.model_ready !== false;
    } catch {
      // the note says it is writing
    }
    setNote(modelReady ? "Writing it down…" : "Fetching the voice model, once…");
    setState("writing");
    try {
      const text = await store.api.voiceStop();
      if (typeof text === "string" && text.trim()) {
        onText(text.trim());
        setNote("");
      } else {
        setNote("No words were heard.");
      }
    } catch (failure) {
      setNote(errorText(failure));
    }
    setState("idle");
  };
  const drop = () => {
    store.api.voiceCancel().catch(() => {});
    setState("idle");
  };

  return { state, note, seconds, starting, start, stop, drop };
}
