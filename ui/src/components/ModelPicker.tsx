import * as Dialog from "@radix-ui/react-dialog";
import * as RadioGroup from "@radix-ui/react-radio-group";
import { Check, RefreshCw, Sparkles, X } from "lucide-react";
import { type ReactNode, useEffect, useState, useSyncExternalStore } from "react";
import { useStoreObject } from "../store/react";
import type { ModelsEntry } from "../store/models";
import type { Provider } from "../types";

export interface ModelChoice {
  provider: string;
  model: string;
  effort: string;
}

export function useModels(provider: string): ModelsEntry {
  const store = useStoreObject();
  return useSyncExternalStore(
    (l) => store.models.subscribe(l),
    () => store.models.get(provider),
  );
}

/** The row above a step's list: the way back to the step before, then the step's own tools. */
function PickerTools({ back, onBack, children }: { back: string; onBack: () => void; children: ReactNode }) {
  return (
    <div className="picker-tools">
      <button className="button" onClick={onBack}>
        {back}
      </button>
      {children}
    </div>
  );
}

function providerName(providers: Provider[], id: string) {
  return providers.find((p) => p.id === id)?.name ?? id;
}

/**
 * A chip that opens the three-step choice of provider, model and effort. Where the provider is
 * fixed (a thread), only the current provider can be chosen.
 */
export function ModelPicker(props: {
  providers: Provider[];
  value: ModelChoice;
  fixedProvider?: boolean;
  currentSession?: boolean;
  onChoose: (choice: ModelChoice) => void;
}) {
  const { providers, value, fixedProvider = false } = props;
  const store = useStoreObject();
  const [open, setOpen] = useState(false);
  const [step, setStep] = useState<1 | 2 | 3>(1);
  const [provider, setProvider] = useState(value.provider);
  const [model, setModel] = useState(value.model);
  const [effort, setEffort] = useState(value.effort);
  const [query, setQuery] = useState("");
  const entry = useModels(provider);
  const current = useModels(value.provider);

  useEffect(() => {
    void store.models.load(value.provider);
  }, [store, value.provider]);

  const label = (id: string, entryOf: ModelsEntry) =>
    id ? (entryOf.models.find((m) => m.id === id)?.label ?? store.models.label(value.provider, id)) : "Default model";
  const chipText = `${providerName(providers, value.provider)} · ${label(value.model, current)}`;

  const allowed = (p: Provider) => p.installed && (!fixedProvider || p.id === value.provider);
  const openPicker = () => {
    const installed = providers.find((p) => p.id === value.provider && p.installed);
    const startOn = fixedProvider ? value.provider : installed ? value.provider : (providers.find((p) => p.installed)?.id ?? value.provider);
    setProvider(startOn);
    setModel(value.model);
    setEffort(value.effort);
    setQuery("");
    setStep(1);
    setOpen(true);
  };

  const chooseProvider = (id: string) => {
    setProvider(id);
    void store.models.load(id);
    setStep(2);
  };
  const chooseModel = (id: string) => {
    const info = entry.models.find((m) => m.id === id);
    const keeps = provider === value.provider && id === value.model && !!info?.efforts.some((e) => e.id === effort);
    if (!keeps) setEffort("");
    setModel(id);
    setStep(3);
  };

  const descriptions = [
    "1 · Choose a provider installed on this machine.",
    `2 · Choose a model from ${providerName(providers, provider)}.`,
    "3 · Choose the reasoning effort.",
  ];
  const chosen = providers.find((p) => p.id === provider);
  const anyAvailable = providers.some(allowed);
  const q = query.toLowerCase();
  const matching = entry.models.filter((m) => `${m.label} ${m.id} ${m.description}`.toLowerCase().includes(q));
  const defaultModel = entry.models.find((m) => m.is_default);
  const effortModel =
    entry.models.find((m) => m.id === model) ?? entry.models.find((m) => m.id === value.model) ?? defaultModel;
  const efforts = effortModel?.efforts ?? [];
  const effortIds = ["", ...efforts.map((e) => e.id)];

  return (
    <Dialog.Root open={open} onOpenChange={(o) => (o ? openPicker() : setOpen(false))}>
      <Dialog.Trigger className="chip" title={chipText}>
        <Sparkles size={13} aria-hidden />
        {chipText}
        {value.effort ? ` · ${value.effort}` : ""}
      </Dialog.Trigger>
      <Dialog.Portal>
        <Dialog.Overlay className="scrim" />
        <Dialog.Content className="dialog model-dialog">
          <div className="dialog-head">
            <Dialog.Title>Choose a model</Dialog.Title>
            <Dialog.Close className="icon-button" aria-label="Close">
              <X size={14} />
            </Dialog.Close>
          </div>
          <Dialog.Description className="dialog-description">
            {descriptions[step - 1]}
            {props.currentSession && " Changes apply to your next message in this session. The conversation history is kept."}
          </Dialog.Description>

          {step === 1 && (
            <div className="picker-list">
              {fixedProvider && <p className="quiet-note">The provider is fixed for this agent or conversation.</p>}
              {providers.map((p) => (
                <button key={p.id} className={`picker-row${p.id === provider ? " current" : ""}`} disabled={!allowed(p)} onClick={() => chooseProvider(p.id)}>
                  <span className="menu-label">{p.name}</span>
                  <span className="menu-hint">
                    {!p.installed ? "Not installed" : allowed(p) ? "Installed on this machine" : "Unavailable for this selection"}
                  </span>
                  {p.id === provider && <Check size={13} />}
                </button>
              ))}
              {chosen && allowed(chosen) ? (
                <button className="button primary" onClick={() => chooseProvider(chosen.id)}>
                  Continue with {chosen.name}
                </button>
              ) : (
                <p className="quiet-note">
                  {anyAvailable ? "Choose an installed provider." : "Install and sign in to a supported CLI to select a model."}
                </p>
              )}
            </div>
          )}

          {step === 2 && (
            <div className="picker-list">
              <PickerTools back="Providers" onBack={() => setStep(1)}>
                <button
                  className="button"
                  aria-label="Refresh models"
                  disabled={entry.status === "loading"}
                  onClick={() => void store.models.load(provider, true)}
                >
                  <RefreshCw size={13} /> Refresh
                </button>
                <input placeholder="Search models…" value={query} onChange={(e) => setQuery(e.target.value)} />
              </PickerTools>
              <div role="group" aria-label="Available models">
                <button className={`picker-row${model === "" ? " current" : ""}`} onClick={() => chooseModel("")}>
                  <span className="menu-label">Default model</span>
                  <span className="menu-hint">{defaultModel?.label ?? "Use the agent’s configured default"}</span>
                </button>
                {value.model && provider === value.provider && entry.status === "ready" && !entry.models.some((m) => m.id === value.model) && (
                  <button className={`picker-row${model === value.model ? " current" : ""}`} onClick={() => chooseModel(value.model)}>
                    <span className="menu-label">{value.model} (saved)</span>
                  </button>
                )}
                {matching.map((m) => (
                  <button key={m.id} className={`picker-row${model === m.id ? " current" : ""}`} onClick={() => chooseModel(m.id)}>
                    <span className="menu-label">{m.label}</span>
                    <span className="menu-hint">{m.description}</span>
                  </button>
                ))}
              </div>
              {entry.status === "loading" && <p className="quiet-note">Loading models…</p>}
              {entry.status === "error" && <p className="quiet-note">{entry.error} You can retry or keep the default model.</p>}
              {entry.status === "ready" && matching.length === 0 && (
                <p className="quiet-note">{query ? "No matching models." : "No models reported. You can use the default model."}</p>
              )}
            </div>
          )}

          {step === 3 && (
            <div className="picker-list">
              <PickerTools back="Models" onBack={() => setStep(2)}>
                <span>
                  {providerName(providers, provider)} · {label(model, entry)}
                </span>
              </PickerTools>
              {efforts.length === 0 ? (
                <p className="quiet-note">No adjustable effort reported for this model. Its configured default will apply.</p>
              ) : (
                <RadioGroup.Root
                  className="effort-group"
                  aria-label="Reasoning effort"
                  value={effort}
                  loop
                  onValueChange={setEffort}
                  onKeyDown={(e) => {
                    if (e.key === "Home" || e.key === "End") {
                      e.preventDefault();
                      setEffort(e.key === "Home" ? effortIds[0] : effortIds[effortIds.length - 1]);
                    }
                  }}
                >
                  <RadioGroup.Item className="picker-row" value="">
                    <span className="menu-label">Default effort</span>
                    <span className="menu-hint">
                      {effortModel?.default_effort ? `Model default: ${effortModel.default_effort}` : "Use the agent’s configured effort"}
                    </span>
                  </RadioGroup.Item>
                  {efforts.map((e) => (
                    <RadioGroup.Item key={e.id} className="picker-row" value={e.id}>
                      <span className="menu-label">{e.id}</span>
                      <span className="menu-hint">{e.description}</span>
                    </RadioGroup.Item>
                  ))}
                </RadioGroup.Root>
              )}
              <button
                className="button primary"
                onClick={() => {
                  props.onChoose({ provider: fixedProvider ? value.provider : provider, model, effort });
                  setOpen(false);
                }}
              >
                Use model
              </button>
            </div>
          )}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
