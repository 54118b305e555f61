// The model selection of a design's page: the page thread's own, else what the person chose on the
// page, else the default persona's program (or the new-thread preferences') with its model and effort.
import type { ModelChoice } from "../../components/ModelPicker";
import type { NewThreadPrefs } from "../../lib/storage";
import type { Persona, Provider, Thread } from "../../types";

export function pageModelSelection(o: {
  persona: Persona | null;
  prefs: Pick<NewThreadPrefs, "provider" | "model" | "effort">;
  providers: Provider[];
  thread: Pick<Thread, "provider" | "model" | "effort"> | null;
  chosen: ModelChoice | null;
}): ModelChoice {
  if (o.thread) return { provider: o.thread.provider, model: o.thread.model ?? "", effort: o.thread.effort ?? "" };
  if (o.chosen) return o.chosen;
  const preferred = o.persona?.provider || o.prefs.provider;
  const installed = o.providers.find((p) => p.id === preferred)?.installed === true;
  const taken = installed ? preferred : (o.providers.find((p) => p.installed)?.id ?? preferred);
  if (taken !== preferred) return { provider: taken, model: "", effort: "" };
  return o.persona
    ? { provider: taken, model: o.persona.model ?? "", effort: o.persona.effort ?? "" }
    : { provider: taken, model: o.prefs.model ?? "", effort: o.prefs.effort ?? "" };
}
