import { useEffect, useLayoutEffect, useRef } from "react";
import type { ThreadItem } from "../../types";

/**
 * The timeline's scrolling: it sticks to the end while the person is near it, and the first display
 * puts the last message of the person near the top.
 */
export function useStickToEnd(o: { items: ThreadItem[]; live: string; running: boolean; loaded: boolean }) {
  const { items, live, running, loaded } = o;
  const scroller = useRef<HTMLDivElement>(null);
  const sticking = useRef(true);
  const firstShown = useRef(false);
  const nearEnd = () => {
    const el = scroller.current;
    return !el || el.scrollHeight - el.scrollTop - el.clientHeight <= 80;
  };
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    if (!firstShown.current) {
      if (!loaded || !items.length) return;
      firstShown.current = true;
      const users = el.querySelectorAll(".user-bubble");
      const last = users[users.length - 1] as HTMLElement | undefined;
      if (last) el.scrollTop += last.getBoundingClientRect().top - el.getBoundingClientRect().top - 16;
      else el.scrollTop = el.scrollHeight;
      sticking.current = nearEnd();
      return;
    }
    if (sticking.current) el.scrollTop = el.scrollHeight;
  }, [items, live, running, loaded]);
  useEffect(() => {
    const el = scroller.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => {
      if (sticking.current && firstShown.current) el.scrollTop = el.scrollHeight;
    });
    observer.observe(el);
    if (el.firstElementChild) observer.observe(el.firstElementChild);
    return () => observer.disconnect();
  }, []);
  return {
    scroller,
    onScroll: () => (sticking.current = nearEnd()),
    /** Sticks to the end again, as after the person sends. */
    stick: () => (sticking.current = true),
  };
}
