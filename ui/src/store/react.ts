import { createContext, useContext, useSyncExternalStore } from "react";
import type { State, Store } from "./store";

export const StoreContext = createContext<Store | null>(null);

export function useStoreObject(): Store {
  const store = useContext(StoreContext);
  if (!store) throw new Error("The store is not provided.");
  return store;
}

/** Reads one value of the store; the component re-renders when that value changes. */
export function useStore<T>(select: (s: State) => T): T {
  const store = useStoreObject();
  return useSyncExternalStore(store.subscribe, () => select(store.get()));
}
