// The left column's clock, for the threads' ages.
import { useEffect, useState } from "react";

// It ticks only while `running`: with no age on show, an idle page has nothing to redraw.
export function useClock(ms: number, running = true) {
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    if (!running) return;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), ms);
    return () => clearInterval(timer);
  }, [ms, running]);
  return now;
}
