// The agents' sections: the models of each installed agent and the access a new thread starts with.
import { useState } from "react";
import { useModels } from "../../components/ModelPicker";
import { PERSONA_ACCESS } from "../../lib/agents";
import { readNewThreadPrefs, writeNewThreadPrefs } from "../../lib/storage";
import { useStore, useStoreObject } from "../../store/react";
import type { Provider } from "../../types";
import { ChoiceRow, Head, Row } from "./rows";

export function Models() {
  const providers = useStore((s) => s.providers);
  return (
    <>
      <Head title="Models & keys" lead="The agents run through their own command line, signed in on this machine: no model key is kept by this app." />
      {providers.map((p) => (
        <ProviderRow key={p.id} provider={p} />
      ))}
    </>
  );
}

function ProviderRow({ provider }: { provider: Provider }) {
  const store = useStoreObject();
  const entry = useModels(provider.id);
  let note = "Not installed on this machine";
  if (provider.installed) {
    if (entry.status === "loading") note = "Loading models from the installed agent…";
    else if (entry.status === "error") note = entry.error;
    else {
      const fallback = entry.models.find((m) => m.is_default);
      note = `${entry.models.length} available models${fallback ? ` · Default: ${fallback.label}` : ""}`;
    }
  }
  const loading = entry.status === "loading";
  return (
    <Row title={provider.name} note={note}>
      {provider.installed && (
        <button className="button" aria-label={`Refresh ${provider.name} models`} disabled={loading} onClick={() => void store.models.load(provider.id, true)}>
          {loading ? "Loading…" : "Refresh"}
        </button>
      )}
    </Row>
  );
}

export function Permissions() {
  const [access, setAccess] = useState(() => readNewThreadPrefs().access);
  return (
    <>
      <Head title="Permissions" lead="What a new thread may do; each agent and each thread can change it." />
      <ChoiceRow
        title="Access of a new thread"
        note="At Edit files, Claude Code asks before most commands"
        value={access}
        options={PERSONA_ACCESS}
        onChange={(v) => {
          setAccess(v);
          writeNewThreadPrefs({ ...readNewThreadPrefs(), access: v });
        }}
      />
    </>
  );
}
