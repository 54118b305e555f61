// Where the error toast sits: above the composer when one is on screen, so it never covers it.
import { useLayoutEffect, useState } from "react";

const GAP = 12;
const BOTTOM = 20;

export function toastBottom(composerTop: number | null, viewport: number): number {
  if (composerTop === null) return BOTTOM;
  return Math.max(BOTTOM, viewport - composerTop + GAP);
}

export function useToastBottom(shown: boolean): number {
  const [bottom, setBottom] = useState(BOTTOM);
  useLayoutEffect(() => {
    if (!shown) return;
    const place = () => {
      const composer = document.querySelector(".composer");
      const top = composer ? composer.getBoundingClientRect().top : null;
      setBottom(toastBottom(top, window.innerHeight));
    };
    place();
    window.addEventListener("resize", place);
    return () => window.removeEventListener("resize", place);
  }, [shown]);
  return bottom;
}
