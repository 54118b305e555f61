// Renders the whole app over a fake core and waits for its start-up reads.
import { act, render } from "@testing-library/react";
import { App } from "../src/App";
import { StoreContext } from "../src/store/react";
import type { Store } from "../src/store/store";
import { FakeCore, flush, makeStore } from "./fake";

export function installResizeObserver() {
  globalThis.ResizeObserver ??= class {
    observe() {}
    disconnect() {}
    unobserve() {}
  } as unknown as typeof ResizeObserver;
}

/** Lets answered promises, lazily loaded screens and their effects settle. */
export async function settle(rounds = 6) {
  for (let i = 0; i < rounds; i++) await act(flush);
}

/** Waits for the start the app began: its reads and the code of the screen it opens on. */
export async function settleStart(store: Store) {
  await act(() => store.init());
  await settle();
}

export async function renderApp(core: FakeCore) {
  installResizeObserver();
  const store = makeStore(core);
  render(
    <StoreContext.Provider value={store}>
      <App />
    </StoreContext.Provider>,
  );
  await settleStart(store);
  return store;
}
