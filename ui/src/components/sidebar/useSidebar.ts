// The left column's data besides the store's: a clock for the threads' ages and the one page it
// opens in the person's browser itself.
import { useEffect, useState } from "react";
import { useStoreObject } from "../../store/react";

export function useClock(ms: number) {
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), ms);
    return () => clearInterval(timer);
  }, [ms]);
  return now;
}

export function useSidebarData() {
  const store = useStoreObject();
  // A page the column offers on the side: a failure to open it says nothing.
  const openQuietly = (url: string) => void store.api.openUrl(url).catch(() => {});
  return { store, openQuietly };
}
