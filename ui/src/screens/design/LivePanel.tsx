// The side panel of the live view: pause, the tabs of activity, comments and suggestions, the model,
// and the message to the design's agent.
import { Hand } from "lucide-react";
import { ModelPicker } from "../../components/ModelPicker";
import { LiveMessage } from "../PageAgent";
import { ActivityTab } from "./ActivityTab";
import type { LiveView } from "./liveView";
import { ThreadRow } from "./ThreadRow";
import type { LiveDesignData } from "./useLiveDesign";

export function LivePanel({ live, view, design }: { live: LiveDesignData; view: LiveView; design: string }) {
  const { exchangesOf } = view;
  const {
    thread,
    running,
    agentName,
    agentFaceInitials,
    threads,
    openSuggestions,
    tab,
    setTab,
    providers,
    selection,
    chooseModel,
    mode,
    titleOf,
    busy,
    now,
    chosenKey,
    setChosenKey,
    undos,
    apply,
    dismiss,
    undoSuggestion,
    applyEverywhere,
    undoRevisions,
    chosen,
    draft,
    setDraft,
    sent,
    sendMessage,
    changingModel,
    hide,
    stop,
    browse,
  } = live;
  return (
    <aside className="live-panel" aria-label="Live on this page">
      <h2>Live on this page</h2>
      <button className="chip small" disabled={!running} onClick={stop}
        title={running ? `Stop ${agentName}'s turn on this design` : "No agent of this app is working on the design; agents of other machines are paused from where they run"}>
        <Hand size={13} aria-hidden /> Pause agents
      </button>
      <div role="tablist" aria-label="Live on this page" className="tool-row">
        {(
          [
            ["activity", "Activity"],
            ["comments", `Comments ${threads.length}`],
            ["suggestions", `Suggestions ${openSuggestions.length}`],
          ] as const
        ).map(([id, label]) => (
          <button key={id} role="tab" aria-selected={tab === id} className={`chip small${tab === id ? " pressed" : ""}`} onClick={() => setTab(id)}>
            {label}
          </button>
        ))}
      </div>
      <ModelPicker providers={providers} value={selection} fixedProvider={!!thread} onChoose={(c) => void chooseModel(c)} />
      {tab === "activity" ? (
        <ActivityTab live={live} view={view} />
        ) : (tab === "comments" ? threads : openSuggestions).length === 0 ? (
          <p className="quiet" role="tabpanel">
            {tab === "comments" ? "No comment on this design's screens yet." : "No suggestion waits for you."}
            {mode === "suggest" ? ` ${agentName} leaves its changes as suggestions here.` : mode === "comment" ? ` ${agentName} leaves its comments here.` : ""}
          </p>
        ) : (
          <div role="tabpanel" aria-label={tab === "comments" ? "Comments" : "Suggestions"}>
          <ol className="plain-list">
            {(tab === "comments" ? threads : openSuggestions).map((t) => (
              <ThreadRow key={t.key} thread={t} title={titleOf(t.screen)} design={design} busy={busy} now={now}
                agent={{ name: agentName, initials: agentFaceInitials }} exchanges={exchangesOf(t)}
                chosen={chosenKey === t.key} onChoose={() => setChosenKey((k) => (k === t.key ? null : t.key))}
                canUndo={(id) => id in undos} onApply={(t) => void apply(t)} onDismiss={(t) => void dismiss(t)} onUndo={(id) => void undoSuggestion(id)}
                onApplyEverywhere={applyEverywhere} onCompare={browse} onUndoRevision={(n) => void undoRevisions([n])}
                onHide={() => hide(t.key)} />
            ))}
          </ol>
          </div>
        )}
        <LiveMessage
          onSend={() => {
            if (!(sent && running)) void sendMessage();
          }}
          head={
            chosen && (
              <p className="quiet">
                To {agentName}'s thread (not posted to Pelko), about “{chosen.selector || titleOf(chosen.screen)}” ·{" "}
                <button type="button" className="link-button" onClick={() => setChosenKey(null)}>
                  the whole design
                </button>
              </p>
            )
          }
          value={draft}
          onChange={setDraft}
          box={{
            placeholder: "Ask the agent to work on this design…",
            "aria-label": `Message ${agentName}: goes to its thread on this machine, not posted to Pelko`,
            title: `Goes to ${agentName}'s thread on this machine — not posted to Pelko as a comment`,
          }}
          stopping={!!(sent && running)}
          stop={{ "aria-label": `Stop ${agentName}`, title: `Stop ${agentName}'s turn`, onClick: stop }}
          sendDisabled={busy || changingModel || !draft.trim()}
        />
      </aside>
  );
}
