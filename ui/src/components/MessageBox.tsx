import { ArrowUp, ListEnd, Plus, Square } from "lucide-react";
import { type ReactNode, useEffect, useLayoutEffect, useRef, useState } from "react";
import { errorText } from "../bridge/bridge";
import { useTypingOrder } from "../lib/typing";
import { useStoreObject } from "../store/react";
import { IconButton } from "./IconButton";
import { VoiceButton } from "./VoiceButton";

// The choosers beside the box, kept where the screens that hold a box import them from.
export { AccessChooser, PlanSwitch, ProviderChooser } from "./Choosers";

/** Appends "@path " to a text, with a space before it when the text does not end in one. */
export function appendMention(text: string, paths: string[]): string {
  const sep = text === "" || text.endsWith(" ") ? "" : " ";
  return `${text}${sep}${paths.map((p) => `@${p}`).join(" ")} `;
}

/**
 * What a message box holds, kept outside React's state: a key press changes the text area and this
 * value, and renders nothing else. The screen around the box reads it when it sends, and sets it to
 * put text in the box (a cleared box after a send, a message taken back).
 */
export class Draft {
  private value: string;
  private readonly listeners = new Set<(text: string) => void>();

  constructor(text = "") {
    this.value = text;
  }

  get text(): string {
    return this.value;
  }

  set(text: string) {
    if (text === this.value) return;
    this.value = text;
    for (const listener of [...this.listeners]) listener(text);
  }

  update(change: (text: string) => string) {
    this.set(change(this.value));
  }

  subscribe(listener: (text: string) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }
}

/** A draft that lives as long as the component holding it. */
export function useDraft(initial = ""): Draft {
  const [draft] = useState(() => new Draft(initial));
  return draft;
}

export interface MessageBoxProps {
  /** The box's text held by the caller: `draft`, or `text` with each change told to `onChange`. */
  draft?: Draft;
  text?: string;
  onChange?: (text: string) => void;
  onSend: () => void;
  onStop?: () => void;
  onQueue?: () => void;
  running?: boolean;
  busy?: boolean;
  placeholder: string;
  autoFocus?: boolean;
  chips?: ReactNode;
  context?: ReactNode;
  status?: string;
  plain?: boolean;
  bare?: boolean;
}

export function MessageBox(props: MessageBoxProps) {
  const { onSend, onStop, onQueue, running = false, busy = false } = props;
  const store = useStoreObject();
  const own = useDraft(props.text ?? "");
  const draft = props.draft ?? own;
  const area = useRef<HTMLTextAreaElement>(null);
  const box = useRef<HTMLDivElement>(null);
  const whole = useRef<HTMLDivElement>(null);
  const typing = useTypingOrder(whole);
  const [dropping, setDropping] = useState(false);
  // What the microphone has to say, on a line of its own under its button so that it reads whole.
  const [voiceNote, setVoiceNote] = useState("");
  // Only whether the box holds text renders anything beside the text area itself.
  const [filled, setFilled] = useState(() => draft.text.trim() !== "");
  const filledRef = useRef(filled);
  const canSend = filled && !running && !busy;
  const canQueue = filled && running && !!onQueue;

  // A change made in the box: the draft takes it, and a caller holding `text` hears of it.
  const onChangeRef = useRef(props.onChange);
  onChangeRef.current = props.onChange;
  const change = (text: string) => {
    draft.set(text);
    onChangeRef.current?.(text);
  };

  // A caller holding `text` puts its text in the box.
  useLayoutEffect(() => {
    if (props.text !== undefined) draft.set(props.text);
  }, [draft, props.text]);

  // The box grows with its text up to a third of the window. Typing at the end cannot make the
  // text shorter, so while it still fits the box keeps its height without a second layout.
  useLayoutEffect(() => {
    let sizedFor: string | null = null;
    const show = (text: string) => {
      const some = text.trim() !== "";
      if (some !== filledRef.current) setFilled((filledRef.current = some));
      const el = area.current;
      if (!el) return;
      if (el.value !== text) el.value = text;
      const previous = sizedFor;
      sizedFor = text;
      const cap = window.innerHeight / 3;
      if (previous !== null && text.startsWith(previous) && el.style.height !== "") {
        if (el.scrollHeight <= el.clientHeight || parseFloat(el.style.height) >= cap) return;
      }
      el.style.height = "auto";
      el.style.height = `${Math.min(el.scrollHeight, cap)}px`;
    };
    show(draft.text);
    return draft.subscribe(show);
  }, [draft]);

  // Files dragged onto the window: a drop inside the box names them for the agent.
  useEffect(() => {
    if (props.bare) return;
    let gone = false;
    let unlisten: (() => void) | undefined;
    const inside = (pos: { x: number; y: number }) => {
      const rect = box.current?.getBoundingClientRect();
      if (!rect) return false;
      const x = pos.x / (window.devicePixelRatio || 1);
      const y = pos.y / (window.devicePixelRatio || 1);
      return x >= rect.left && x <= rect.right && y >= rect.top && y <= rect.bottom;
    };
    void store.shell
      .onDragDrop((e) => {
        if (e.type === "leave") return setDropping(false);
        if (e.type === "enter" || e.type === "over") return setDropping(inside(e.position));
        setDropping(false);
        if (e.paths.length && inside(e.position)) change(appendMention(draft.text, e.paths));
      })
      .then((u) => (gone ? u() : (unlisten = u)));
    return () => {
      gone = true;
      unlisten?.();
    };
  }, [store, draft, props.bare]);

  const onKeyDown = (e: React.KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === "Escape" && running && onStop) {
      e.preventDefault();
      onStop();
      return;
    }
    if (e.key === "Enter" && !e.shiftKey && !e.nativeEvent.isComposing) {
      e.preventDefault();
      const some = draft.text.trim() !== "";
      if (some && !running && !busy) onSend();
      else if (some && running && onQueue) onQueue();
    }
  };

  // A click on Send sends what the box held when the person clicked: keys made before the click
  // that the engine hands over after it are waited for, keys made after it are not sent.
  const sending = useRef(false);
  const sendClicked = async (stamp: number) => {
    if (sending.current) return;
    sending.current = true;
    try {
      const order = typing.current;
      const el = area.current;
      if (order && el) {
        await order.keysBefore(stamp);
        const text = order.valueBefore(el, stamp);
        if (text !== draft.text) change(text);
      }
      if (draft.text.trim() !== "") onSend();
    } finally {
      sending.current = false;
    }
  };

  const addFile = async () => {
    try {
      const path = await store.shell.openDialog({ directory: false, title: "A file for the agent to read" });
      if (path) change(appendMention(draft.text, [path]));
    } catch (failure) {
      store.fail(errorText(failure));
    }
  };

  const hint = running
    ? onStop
      ? "Esc to stop"
      : "Enter queues for after the turn"
    : "Enter to send · Shift Enter for a new line";

  return (
    <div ref={whole} className={`composer${props.plain ? " plain" : ""}`}>
      <div ref={box} className={`composer-box${dropping ? " dropping" : ""}`}>
        <textarea
          ref={area}
          rows={1}
          aria-label="Message to the agent"
          placeholder={props.placeholder}
          autoFocus={props.autoFocus}
          defaultValue={draft.text}
          onChange={(e) => change(e.target.value)}
          onKeyDown={onKeyDown}
        />
        <div className="composer-bar">
          {!props.bare && (
            <button className="icon-button" title="Name a file for the agent (@)" aria-label="Add a file" onClick={() => void addFile()}>
              <Plus size={15} />
            </button>
          )}
          <div className="chips">{props.chips}</div>
          <span className="strip-spacer" />
          {props.status && (
            <span className="composer-status">
              {running && <span className="dot running pulse" />}
              {props.status}
            </span>
          )}
          {!props.bare && <VoiceButton onText={(t) => change(appendSpoken(draft.text, t))} onNote={setVoiceNote} />}
          {canQueue && (
            <IconButton label="Send when the agent has finished" title="Send when the agent has finished (Enter)" onClick={onQueue}>
              <ListEnd size={15} />
            </IconButton>
          )}
          {running && onStop ? (
            <button className="send-button stop" title="Stop the agent (Esc)" aria-label="Stop the agent" onClick={onStop}>
              <Square size={13} />
            </button>
          ) : (
            <button
              className="send-button"
              title="Send (Enter)"
              aria-label="Send"
              disabled={!canSend}
              onClick={(e) => void sendClicked(e.timeStamp)}
            >
              <ArrowUp size={15} />
            </button>
          )}
        </div>
        {voiceNote && (
          <div className="voice-note" role="status">
            {voiceNote}
          </div>
        )}
      </div>
      <div className="composer-foot">
        <div className="composer-context">{props.context}</div>
        <span className="key-hint">{hint}</span>
      </div>
    </div>
  );
}

function appendSpoken(text: string, spoken: string): string {
  const sep = text === "" || /\s$/.test(text) ? "" : " ";
  return `${text}${sep}${spoken} `;
}
