// Keys and clicks in the order the person made them. The web engine hands key presses and mouse
// presses to the page through queues of their own, so when the page is busy a key typed before a
// click can arrive after it (and land in the field clicked next), or a key typed just after a
// click can arrive before it (and land in the field left). Each event carries the time the person
// made it; this puts the text each key made into the field that had the focus at that time, and
// tells the time of a click to whoever must read a field "as it was when the person clicked".

import { type RefObject, useEffect, useRef } from "react";

export type TextField = HTMLInputElement | HTMLTextAreaElement;

/** Of an input's types, those that take typed text. */
const TEXT_TYPES = new Set(["text", "search", "url", "email", "tel", "password", ""]);

export function isTextField(el: EventTarget | null): el is TextField {
  if (el instanceof HTMLTextAreaElement) return !el.readOnly && !el.disabled;
  return el instanceof HTMLInputElement && TEXT_TYPES.has(el.type) && !el.readOnly && !el.disabled;
}

interface Typed {
  stamp: number;
  value: string;
}

/** The values a field held after each key, newest last, with the time of that key. */
class FieldLog {
  private readonly byField = new WeakMap<TextField, Typed[]>();

  push(field: TextField, stamp: number) {
    const list = this.byField.get(field) ?? [];
    list.push({ stamp, value: field.value });
    if (list.length > 200) list.splice(0, list.length - 200);
    this.byField.set(field, list);
  }

  /** The field's value as it was before the first key made at or after `stamp`, if it changed. */
  before(field: TextField, stamp: number): string | null {
    const list = this.byField.get(field) ?? [];
    const at = list.findIndex((t) => t.stamp >= stamp);
    if (at < 0) return null;
    return at === 0 ? null : list[at - 1].value;
  }

  forget(field: TextField) {
    this.byField.delete(field);
  }
}

function putText(field: TextField, text: string, at: "end" | "caret") {
  const start = at === "end" ? field.value.length : (field.selectionStart ?? field.value.length);
  const end = at === "end" ? start : (field.selectionEnd ?? start);
  field.setRangeText(text, start, end, "end");
  field.dispatchEvent(new Event("input", { bubbles: true }));
}

/** A key that types one character, with no command key held. */
function typedCharacter(e: KeyboardEvent): string | null {
  if (e.ctrlKey || e.metaKey || e.altKey || e.isComposing) return null;
  return e.key.length === 1 ? e.key : null;
}

/** Keeps each typed key in the field it was typed into, within one part of the page. */
export class TypingOrder {
  private readonly log = new FieldLog();
  private lastKey = { stamp: -Infinity, at: -Infinity };
  // The last press of the pointer: its time, the field that had the focus before it, and whether
  // a key made after it has come (then every earlier key has come too).
  private press: { stamp: number; from: TextField | null; done: boolean } | null = null;

  constructor(private readonly root: HTMLElement) {
    root.addEventListener("keydown", this.onKeyDown, true);
    root.addEventListener("input", this.onInput, true);
    root.addEventListener("pointerdown", this.onPointerDown, true);
  }

  stop() {
    this.root.removeEventListener("keydown", this.onKeyDown, true);
    this.root.removeEventListener("input", this.onInput, true);
    this.root.removeEventListener("pointerdown", this.onPointerDown, true);
  }

  /** The field's value without the keys made at or after `stamp`. */
  valueBefore(field: TextField, stamp: number): string {
    return this.log.before(field, stamp) ?? field.value;
  }

  /**
   * Waits until the keys made before `stamp` have all arrived: a key made at or after it has come,
   * or no key has come for a moment (the keys still queued arrive one right after the other).
   */
  async keysBefore(stamp: number, quiet = 120, limit = 1500): Promise<void> {
    const start = performance.now();
    if (start - this.lastKey.at > 2000) return;
    // Quiet counts in turns of the page as well as in time: a page that was busy has had no turn
    // to take the keys that waited meanwhile.
    let turns = 0;
    let seen = this.lastKey.at;
    while (performance.now() - start < limit) {
      if (this.lastKey.stamp >= stamp) return;
      if (this.lastKey.at !== seen) {
        seen = this.lastKey.at;
        turns = 0;
      }
      if (turns >= quiet / 20 && performance.now() - this.lastKey.at >= quiet) return;
      await new Promise((resolve) => setTimeout(resolve, 10));
      turns++;
    }
  }

  private onKeyDown = (e: KeyboardEvent) => {
    const press = this.press;
    const from = press?.from;
    // Made before the click, arrived after it: it belongs to the field the click left.
    if (press && !press.done && from && e.target !== from && e.timeStamp < press.stamp && from.isConnected) {
      const ch = typedCharacter(e);
      if (ch !== null) {
        e.preventDefault();
        e.stopPropagation();
        this.lastKey = { stamp: e.timeStamp, at: performance.now() };
        putText(from, ch, "caret");
        return;
      }
    }
    if (press && e.timeStamp >= press.stamp) press.done = true;
    this.lastKey = { stamp: e.timeStamp, at: performance.now() };
  };

  private onInput = (e: Event) => {
    if (isTextField(e.target)) this.log.push(e.target, this.lastKey.stamp);
  };

  private onPointerDown = (e: PointerEvent) => {
    const active = document.activeElement;
    const from = isTextField(active) && this.root.contains(active) ? active : null;
    this.press = { stamp: e.timeStamp, from, done: false };
    if (!from) return;
    // Made after the click, arrived before it: it moves to the field the click chose.
    const earlier = this.log.before(from, e.timeStamp);
    if (earlier === null || from.value === earlier || !from.value.startsWith(earlier)) return;
    const moved = from.value.slice(earlier.length);
    window.setTimeout(() => {
      const to = document.activeElement;
      if (!isTextField(to) || to === from || !this.root.contains(to)) return;
      from.setRangeText("", earlier.length, from.value.length, "end");
      from.dispatchEvent(new Event("input", { bubbles: true }));
      this.log.forget(from);
      putText(to, moved, "caret");
    }, 0);
  };
}

/** Keeps the typing order within the element of `root` while it is mounted. */
export function useTypingOrder(root: RefObject<HTMLElement | null>): RefObject<TypingOrder | null> {
  const order = useRef<TypingOrder | null>(null);
  useEffect(() => {
    if (!root.current) return;
    const kept = new TypingOrder(root.current);
    order.current = kept;
    return () => {
      kept.stop();
      order.current = null;
    };
  }, [root]);
  return order;
}
