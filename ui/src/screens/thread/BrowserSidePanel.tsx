import { AppWindow, ExternalLink, MousePointer2, PictureInPicture2, RotateCw, X } from "lucide-react";
import { type FormEvent, useMemo, useState } from "react";
import { hostOf, normaliseLocal, seenAddresses, withoutScheme } from "../../components/browser/address";
import { BrowserPanel } from "../../components/browser/BrowserPanel";
import { useBrowserPlace, useBrowserView } from "../../components/browser/useBrowser";
import { agentPointer, driverLine, lastBrowserAddress } from "../../components/browser/view";
import { IconButton } from "../../components/IconButton";
import { useOpenUrl } from "../../components/useOpenUrl";
import { useStore, useStoreObject } from "../../store/react";
import type { ThreadItem } from "../../types";
import "../../components/browser/browser.css";

/** The thread screen's side panel of the browser: the agent's browser and the local preview. */
export function BrowserSidePanel({ threadId, agent, items }: { threadId: string; agent: string; items: readonly ThreadItem[] }) {
  const store = useStoreObject();
  const tab = useStore((s) => s.previewTab);
  const taken = useStore((s) => !!s.taken[threadId]);
  const running = useStore((s) => s.threads.some((t) => t.id === threadId && t.status === "running"));
  const here = useBrowserPlace(threadId).place === "here";
  const view = useBrowserView(store, threadId, here);
  const driver = driverLine({ open: here && view.open === true, taken, running, agent });
  const [preview, setPreview] = useState<string | null>(null);
  const seen = useMemo(() => seenAddresses(items), [items]);
  const start = lastBrowserAddress(items);
  const hasBrowser = items.some((i) => i.kind === "browser");
  const previewHost = hostOf(preview ?? seen[0] ?? "");
  const pointer = taken ? null : agentPointer(items, agent);

  return (
    <aside className="side-panel browser-side">
      <div className="panel-head">
        <div className="browser-side-tabs" role="tablist" aria-label="Browser">
          <button
            role="tab"
            className={`chip${tab === "agent" ? " pressed" : ""}`}
            aria-selected={tab === "agent"}
            onClick={() => store.setPreviewTab("agent")}
          >
            {hasBrowser && <span className="dot running" aria-hidden />}
            Agent's browser
          </button>
          <button
            role="tab"
            className={`chip${tab === "preview" ? " pressed" : ""}`}
            aria-selected={tab === "preview"}
            onClick={() => store.setPreviewTab("preview")}
          >
            Preview{previewHost ? ` · ${previewHost}` : ""}
          </button>
        </div>
        <span className="strip-spacer" />
        {tab === "agent" && start && (
          <>
            <IconButton label="Float the page" title="Float: keep the page in sight over the app" onClick={() => store.floatBrowser(threadId)}>
              <PictureInPicture2 size={14} />
            </IconButton>
            <IconButton label="Pop the page out" title="Pop out: a window of its own, over other apps" onClick={() => void store.popOut(threadId)}>
              <AppWindow size={14} />
            </IconButton>
          </>
        )}
        <IconButton label="Close the preview" onClick={store.togglePreview}>
          <X size={14} />
        </IconButton>
      </div>
      {tab === "agent" ? (
        <div className="panel-body browser-side-body">
          <BrowserPanel threadId={threadId} start={start} />
          {pointer && (
            <p className="browser-pointer">
              <MousePointer2 size={13} aria-hidden /> {pointer}
            </p>
          )}
          {driver && (
            <p className="browser-driver">
              <span className="dot running" aria-hidden /> {driver}
            </p>
          )}
        </div>
      ) : (
        <PreviewTab address={preview} seen={seen} onOpen={setPreview} />
      )}
    </aside>
  );
}

function PreviewTab({ address, seen, onOpen }: { address: string | null; seen: string[]; onOpen: (a: string) => void }) {
  const openUrl = useOpenUrl();
  const [text, setText] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [fresh, setFresh] = useState(0);

  const open = (typed: string) => {
    const checked = normaliseLocal(typed);
    if ("error" in checked) return setError(checked.error);
    setError(null);
    setFresh((n) => n + 1);
    onOpen(checked.url);
  };
  const submit = (e: FormEvent) => {
    e.preventDefault();
    open(text);
  };

  return (
    <div className="panel-body browser-preview">
      <form className="browser-toolbar" onSubmit={submit}>
        <input
          className="browser-address"
          aria-label="Local address to preview"
          placeholder="localhost:3000"
          value={text}
          onChange={(e) => setText(e.target.value)}
        />
        <button type="submit" className="button" disabled={!text.trim()}>
          Open
        </button>
        {address && (
          <>
            <IconButton type="button" label="Reload the preview" onClick={() => setFresh((n) => n + 1)}>
              <RotateCw size={14} />
            </IconButton>
            <IconButton type="button" label="Open in your browser" onClick={() => openUrl.told(address)}>
              <ExternalLink size={14} />
            </IconButton>
          </>
        )}
      </form>
      {error && <p className="notice error">{error}</p>}
      {seen.length > 0 && (
        <div className="browser-seen">
          <span className="quiet-note">Seen in this thread:</span>
          {seen.map((a) => (
            <button key={a} className="chip small" onClick={() => open(a)}>
              {withoutScheme(a)}
            </button>
          ))}
        </div>
      )}
      {address ? (
        <iframe
          key={fresh}
          className="browser-preview-frame"
          title={`Preview of ${address}`}
          src={address}
          sandbox="allow-scripts allow-forms allow-same-origin allow-popups allow-modals"
        />
      ) : (
        <p className="browser-empty">
          {seen.length > 0
            ? "Open one of the addresses the agent printed, or type another."
            : "When the agent starts a dev server, its address shows here. You can also type one, like localhost:3000."}
        </p>
      )}
    </div>
  );
}
