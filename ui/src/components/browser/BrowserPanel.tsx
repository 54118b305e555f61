import { ArrowLeft, ArrowRight, Hand, RotateCw } from "lucide-react";
import { type FormEvent, useEffect, useState } from "react";
import { IconButton } from "../IconButton";
import { normaliseWebsite } from "./address";
import { NativeSurface } from "./NativeSurface";
import { type BrowserPlace, useBrowserPlace, useThreadBrowser } from "./useBrowser";
import { type BrowserView, shownAddress, tabLabel } from "./view";
import "./browser.css";

/**
 * One thread's browser: its address, its controls, its tabs and the native view itself. In a
 * pop-out window (`ownWindow`) the browser is already out of the app, so it offers no float or pop out.
 */
export function BrowserPanel({ threadId, start, ownWindow = false }: { threadId: string; start: string; ownWindow?: boolean }) {
  const { place, wayland } = useBrowserPlace(threadId);
  const here = place === "here";
  const browser = useThreadBrowser(threadId, here);
  const { store, view, taken, navigate } = browser;

  const address = shownAddress(view) || start;
  const [text, setText] = useState(address);
  useEffect(() => setText(address), [address]);
  const [opening, setOpening] = useState(false);
  const open = view.open === true;

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    const checked = normaliseWebsite(text);
    if ("error" in checked) return store.fail(checked.error);
    setOpening(true);
    const answer = await browser.open(checked.url);
    setOpening(false);
    if (answer) store.browserOwnership(threadId, true);
  };
  const canNavigate = taken && open && here;
  const tabs = here && view.tabs.length > 1 ? view.tabs : [];

  return (
    <section className="browser-panel" aria-label="The thread's browser">
      <form className="browser-toolbar" onSubmit={(e) => void submit(e)}>
        <IconButton type="button" label="Back" disabled={!canNavigate} onClick={() => navigate("back")}>
          <ArrowLeft size={14} />
        </IconButton>
        <IconButton type="button" label="Forward" disabled={!canNavigate} onClick={() => navigate("forward")}>
          <ArrowRight size={14} />
        </IconButton>
        <IconButton type="button" label="Load the page again" disabled={!canNavigate} onClick={() => navigate("reload")}>
          <RotateCw size={14} />
        </IconButton>
        <input
          className="browser-address"
          aria-label="Website address"
          placeholder="https://example.com"
          value={text}
          disabled={opening || !here}
          onChange={(e) => setText(e.target.value)}
        />
        <button type="submit" className="button" disabled={opening || !here}>
          {open ? "Go" : "Open"}
        </button>
      </form>
      <div className="browser-actions">
        {place === "floating" && (
          <button className="button" onClick={store.dockBrowser}>
            Bring back here
          </button>
        )}
        {place === "popped" && (
          <button className="button" onClick={() => void store.popIn(threadId)}>
            Bring back here
          </button>
        )}
        {open && here && (
          <>
            <button className="button" onClick={() => browser.takeOver(!taken)}>
              {taken ? "Give back to the agent" : "Take over"}
            </button>
            {!ownWindow && (
              <>
                <button className="button" title="Keep the page in sight over the app" onClick={() => store.floatBrowser(threadId)}>
                  Float
                </button>
                <button className="button" title="Keep the page in sight over other apps too" onClick={() => void store.popOut(threadId)}>
                  Pop out
                </button>
              </>
            )}
            <button className="button danger" onClick={browser.close}>
              Close browser
            </button>
          </>
        )}
        {view.open === false && here && <span className="badge">Closed</span>}
      </div>
      {tabs.length > 0 && (
        <div className="browser-tabs" role="tablist" aria-label="Website tabs">
          {tabs.map((tab) => (
            <button
              key={tab.id}
              role="tab"
              className={`chip small${tab.id === view.target ? " pressed" : ""}`}
              aria-selected={tab.id === view.target}
              title={tab.url}
              disabled={!taken}
              onClick={() => browser.showTab(tab.id)}
            >
              {tabLabel(tab)}
            </button>
          ))}
        </div>
      )}
      <BrowserNotes place={place} wayland={wayland} view={view} taken={taken} />
      {here && open && <NativeSurface threadId={threadId} taken={taken} />}
      {here && !open && (
        <p className="browser-empty">
          {view.open === null
            ? "Connecting to the browser…"
            : "Open a website to browse and sign in. Connections are kept for this conversation."}
        </p>
      )}
    </section>
  );
}

function BrowserNotes({ place, wayland, view, taken }: { place: BrowserPlace; wayland: boolean; view: BrowserView; taken: boolean }) {
  if (place === "floating") return <p className="quiet-note">The page is shown in a floating frame, over the rest of the app.</p>;
  if (place === "popped") {
    const rest = wayland ? " Choose Always on Top in its window menu (Alt+Space) to keep it in sight." : " It stays above your other apps.";
    return <p className="quiet-note">The page is shown in a window of its own.{rest}</p>;
  }
  return (
    <>
      {view.error !== null && <p className="notice warn">{view.error} Reconnecting…</p>}
      {view.open === true && taken && (
        <p className="browser-taken">
          <Hand size={14} aria-hidden /> You have the browser. Click and type directly into the page. The agent waits.
        </p>
      )}
    </>
  );
}
