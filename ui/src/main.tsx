import "./styles/fonts.css";
import "./styles.css";
import { lazy, StrictMode, Suspense } from "react";
import { createRoot } from "react-dom/client";
import { Bridge } from "./bridge/bridge";
import { makeApi } from "./bridge/commands";
import { shellTransport } from "./bridge/transport";
import { App } from "./App";
import { installFocusHandOver, installTextSize, installTheme } from "./look";
import { StoreContext } from "./store/react";
import { Store } from "./store/store";

const bridge = new Bridge(shellTransport());
const api = makeApi(bridge);
const store = new Store({ api, bridge });

installFocusHandOver(api);
installTheme();
installTextSize(store.shell);

// A pop-out window's page is the agent's browser alone; its code loads only in that window.
const PipPage = lazy(() => import("./components/PipPage").then((m) => ({ default: m.PipPage })));

const hash = window.location.hash;
const pip = hash.startsWith("#pip=") ? decodeURIComponent(hash.slice(5)) : null;

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <StoreContext.Provider value={store}>
      {pip !== null ? (
        <Suspense fallback={null}>
          <PipPage threadId={pip} />
        </Suspense>
      ) : (
        <App />
      )}
    </StoreContext.Provider>
  </StrictMode>,
);
