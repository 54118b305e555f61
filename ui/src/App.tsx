import { AlertCircle, X } from "lucide-react";
import { lazy, Suspense, useEffect, useRef, useState } from "react";
import { nextTheme, readTheme, setTheme } from "./look";
import { useStore, useStoreObject } from "./store/react";
import { workspaceMode } from "./store/store";
import type { View } from "./store/state";
import { lazyScreen } from "./lazyScreen";
import { ResizeEdges, useWindowShape } from "./components/WindowFrame";
import { Sidebar } from "./components/sidebar/Sidebar";
import { useToastBottom } from "./components/toastPlace";
import { WindowStrip } from "./components/WindowStrip";

// The screens a start can open on; the start waits for the one it opens on, so it shows whole.
const home = lazyScreen(() => import("./components/home/Home"), (m) => m.Home);
const addRepo = lazyScreen(() => import("./screens/addRepo/AddRepo"), (m) => m.AddRepo);
const Home = home.Screen;
const AddRepo = addRepo.Screen;
const startScreenCode = (view: View) =>
  view.kind === "home" ? home.code() : view.kind === "addRepo" ? addRepo.code() : Promise.resolve();
const Palette = lazy(() => import("./screens/palette/Palette").then((m) => ({ default: m.Palette })));
const Schedules = lazy(() => import("./screens/schedules/Schedules").then((m) => ({ default: m.Schedules })));
const Agents = lazy(() => import("./screens/agents/Agents").then((m) => ({ default: m.Agents })));
const Plugins = lazy(() => import("./screens/plugins/Plugins").then((m) => ({ default: m.Plugins })));
const Settings = lazy(() => import("./screens/settings/Settings").then((m) => ({ default: m.Settings })));
const ConnectPrompt = lazy(() => import("./screens/SignIn").then((m) => ({ default: m.ConnectPrompt })));
const Overview = lazy(() => import("./screens/overview/Overview").then((m) => ({ default: m.Overview })));
const Initiatives = lazy(() => import("./screens/initiatives/Initiatives").then((m) => ({ default: m.Initiatives })));
const AskView = lazy(() => import("./screens/AskView").then((m) => ({ default: m.AskView })));
const Reports = lazy(() => import("./screens/reports/Reports").then((m) => ({ default: m.Reports })));
const Design = lazy(() => import("./screens/Design").then((m) => ({ default: m.Design })));
const Docs = lazy(() => import("./screens/Docs").then((m) => ({ default: m.Docs })));
const Marketing = lazy(() => import("./screens/Marketing").then((m) => ({ default: m.Marketing })));
const TurnView = lazy(() => import("./screens/TurnView").then((m) => ({ default: m.TurnView })));
const FloatingFrameHost = lazy(() => import("./components/browser/FloatingFrame").then((m) => ({ default: m.FloatingFrameHost })));

export function App() {
  const store = useStoreObject();
  const ready = useStore((s) => s.ready);
  const sidebarHidden = useStore((s) => s.sidebarHidden);
  const viewKind = useStore((s) => s.view.kind);
  const maximized = useWindowShape();

  useEffect(() => {
    store.threadScreenCode = loadThreadScreen;
    store.startScreenCode = startScreenCode;
    void store.init();
  }, [store]);
  useShortcuts();
  const prompt = useConnectPrompt();
  usePreloadOnInput();

  return (
    <div className={`app${sidebarHidden ? " sidebar-hidden" : ""}`}>
      {!maximized && <ResizeEdges />}
      {!sidebarHidden && <Sidebar />}
      <div className="main-column">
        <WindowStrip maximized={maximized} />
        <main className={`main-card${sidebarHidden ? " wide" : ""}`}>
          {ready ? (
            // One boundary a view: a screen whose code is still loading never keeps the screen
            // before it alive, hidden, to be taken up again by the view after it.
            <Suspense key={viewKind} fallback={null}>
              <Screen />
            </Suspense>
          ) : (
            <div className="opening">Opening Pelko Desktop…</div>
          )}
        </main>
      </div>
      <ErrorToast />
      <FloatingBrowser />
      <Suspense fallback={null}>
        <PaletteHost />
      </Suspense>
      {prompt.state === "show" && (
        <Suspense fallback={null}>
          <ConnectPrompt onClose={prompt.close} />
        </Suspense>
      )}
    </div>
  );
}

// The thread screen (its timeline and the markdown renderer) loads when a thread first opens, so
// the start-up page parses and keeps only what the first screen shows.
let threadScreenModule: Promise<typeof import("./screens/thread/ThreadScreen")> | null = null;
const loadThreadScreen = () => (threadScreenModule ??= import("./screens/thread/ThreadScreen"));
const ThreadScreen = lazy(() => loadThreadScreen().then((m) => ({ default: m.ThreadScreen })));

function Screen() {
  const view = useStore((s) => s.view);
  const threadExists = useStore((s) => (view.kind === "thread" ? s.threads.some((t) => t.id === view.id) : false));
  if (view.kind === "thread" && threadExists) {
    return (
      <Suspense fallback={null}>
        <ThreadScreen key={view.id} id={view.id} />
      </Suspense>
    );
  }
  if (view.kind === "home" || view.kind === "thread") return <Home />;
  if (view.kind === "addRepo") return <AddRepo path={view.path} workspace={view.workspace} />;
  if (view.kind === "schedules") return <Schedules />;
  if (view.kind === "agents") return <Agents />;
  if (view.kind === "skills") return <Plugins />;
  if (view.kind === "settings") return <Settings section={view.section} />;
  if (view.kind === "overview") return <Overview />;
  if (view.kind === "pelko") return <Initiatives />;
  if (view.kind === "artifacts") return <Reports />;
  if (view.kind === "ux") return <Design />;
  if (view.kind === "docs") return <Docs />;
  if (view.kind === "marketing") return <Marketing />;
  if (view.kind === "ask") return <AskView key={view.id} id={view.id} />;
  if (view.kind === "turn") return <TurnView key={`${view.thread}:${view.item}`} thread={view.thread} item={view.item} />;
  // Every view has its screen; a view added later without one says so.
  const kind: string = (view as { kind: string }).kind;
  return <NotBuiltScreen title={SCREEN_TITLES[kind] ?? "Pelko"} />;
}

const SCREEN_TITLES: Record<string, string> = {
  schedules: "Schedules",
  agents: "Agents",
  overview: "Home",
  settings: "Settings",
  addRepo: "Add a repository",
  docs: "Docs",
  ux: "UX",
  marketing: "Marketing",
  artifacts: "Artifacts",
  skills: "Plugins & skills",
  ask: "Ask",
  turn: "Your turn",
  pelko: "Initiatives",
};

/** The floating frame's code loads the first time a thread's browser floats. */
function FloatingBrowser() {
  const pip = useStore((s) => s.pip);
  if (pip === null) return null;
  return (
    <Suspense fallback={null}>
      <FloatingFrameHost />
    </Suspense>
  );
}

function PaletteHost() {
  const open = useStore((s) => s.palette);
  return open ? <Palette /> : null;
}

function NotBuiltScreen({ title }: { title: string }) {
  return (
    <div className="screen-placeholder">
      <h1>{title}</h1>
      <p>This part of Pelko is not built yet.</p>
    </div>
  );
}

function ErrorToast() {
  const store = useStoreObject();
  const error = useStore((s) => s.error);
  const bottom = useToastBottom(error !== null);
  useEffect(() => {
    if (error === null) return;
    const timer = setTimeout(() => store.dismissError(), 9000);
    return () => clearTimeout(timer);
  }, [error, store]);
  if (error === null) return null;
  return (
    <div className="toast" role="alert" style={{ bottom }}>
      <AlertCircle size={16} aria-hidden />
      <span className="toast-text">{error}</span>
      <button className="icon-button" aria-label="Close this message" title="Close this message" onClick={store.dismissError}>
        <X size={14} />
      </button>
    </div>
  );
}

/** The page's keyboard shortcuts; each needs Ctrl (or ⌘). */
function useShortcuts() {
  const store = useStoreObject();
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const s = store.get();
      if (e.key === "Escape") {
        if (s.palette) store.closePalette();
        if (s.switcher) store.openSwitcher(false);
        return;
      }
      if (!(e.ctrlKey || e.metaKey)) return;
      const key = e.key.toLowerCase();
      const mode = workspaceMode(s.ws);
      if (key === "n" && !e.shiftKey && !e.altKey) {
        e.preventDefault();
        store.closePalette();
        store.goHome();
      } else if ((key === "k" || key === "p") && !e.shiftKey && !e.altKey) {
        e.preventDefault();
        if (s.palette) store.closePalette();
        else store.openPalette();
      } else if (key === "g" && e.shiftKey && !e.altKey && s.view.kind === "thread") {
        e.preventDefault();
        store.toggleChanges();
      } else if ((key === "a" || e.code === "KeyA") && e.altKey && !e.shiftKey) {
        e.preventDefault();
        setTheme(nextTheme(readTheme()));
      } else if (key === "w" && e.shiftKey && !e.altKey && mode) {
        e.preventDefault();
        store.openSwitcher(!s.switcher);
      } else if (/^Digit[0-9]$/.test(e.code) && !e.shiftKey && !e.altKey && mode) {
        e.preventDefault();
        const n = Number(e.code.slice(5));
        if (n === 0) store.setWsPrefs({ focus: null });
        else {
          const ws = s.ws?.workspaces[n - 1];
          if (ws) store.setWsPrefs({ focus: ws.slug });
        }
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [store]);
}

/**
 * The start screens' code loads the first time the person moves the pointer or types, ahead of
 * the click that opens one: a window left idle keeps only the code of the screen it shows.
 */
function usePreloadOnInput() {
  useEffect(() => {
    const events = ["pointermove", "pointerdown", "keydown"] as const;
    const stop = () => events.forEach((e) => window.removeEventListener(e, preload, true));
    function preload() {
      stop();
      for (const screen of [home, addRepo]) void screen.code().catch(() => {});
    }
    events.forEach((e) => window.addEventListener(e, preload, { capture: true, passive: true }));
    return stop;
  }, []);
}

/**
 * The connect prompt's state: "waiting" until the cloud status is known, then "show" or "done";
 * "desktop-opened" arms a dismissed prompt again. The prompt itself belongs to the sign-in screen.
 */
function useConnectPrompt() {
  const store = useStoreObject();
  const ready = useStore((s) => s.ready);
  const pelko = useStore((s) => s.pelko);
  const [state, setState] = useState<"waiting" | "show" | "done">("waiting");
  const stateRef = useRef(state);
  stateRef.current = state;
  useEffect(() => {
    if (!ready || !pelko) return;
    if (state === "waiting") setState(pelko.connected ? "done" : "show");
    else if (state === "show" && pelko.connected) setState("done");
  }, [ready, pelko, state]);
  useEffect(() => {
    let unlisten: (() => void) | undefined;
    let gone = false;
    void store.bridge
      .listen("desktop-opened", () => {
        if (stateRef.current === "done") setState("waiting");
        void store.refreshPelko();
      })
      .then((u) => (gone ? u() : (unlisten = u)));
    return () => {
      gone = true;
      unlisten?.();
    };
  }, [store]);
  return { state, close: () => setState("done") };
}
