// The agent editor: name, role, face, provider and model, access, instructions and quick starts.
import { useRef, useState } from "react";
import { ModelPicker } from "../../components/ModelPicker";
import { COLORS, editorChoice, PERSONA_ACCESS, pictureProblem } from "../../lib/agents";
import { useTypingOrder } from "../../lib/typing";
import { useStore, useStoreObject } from "../../store/react";
import type { Persona } from "../../types";

export function PersonaEditor(props: { persona: Persona; defaultName: string; onClose: (saved: Persona | null) => void }) {
  const store = useStoreObject();
  const providers = useStore((s) => s.providers);
  const [draft, setDraft] = useState<Persona>(() => ({ ...props.persona, ...editorChoice(props.persona, providers) }));
  const [quick, setQuick] = useState(props.persona.suggestions.join("\n"));
  const [saving, setSaving] = useState(false);
  const change = (patch: Partial<Persona>) => setDraft((d) => ({ ...d, ...patch }));
  const isNew = !props.persona.id;
  const heading = isNew ? "New agent" : `Edit ${props.persona.name.trim() || props.defaultName}`;

  const pick = (file: File | undefined) => {
    if (!file) return;
    const problem = pictureProblem(file);
    if (problem) return store.fail(problem);
    const reader = new FileReader();
    reader.onload = () => change({ avatar: String(reader.result ?? "") });
    reader.readAsDataURL(file);
  };

  const save = async () => {
    setSaving(true);
    const suggestions = quick
      .split("\n")
      .map((l) => l.trim())
      .filter(Boolean);
    const saved = (await store.savePersona({ ...draft, suggestions })) as Persona | null;
    setSaving(false);
    if (saved) props.onClose(saved);
  };

  const form = useRef<HTMLElement>(null);
  useTypingOrder(form);

  return (
    <section ref={form} className="agent-editor" aria-label={isNew ? "New agent" : `Edit ${props.persona.name.trim() || props.defaultName}`}>
      <h2>{heading}</h2>
      <p className="quiet-note">Who the agent is, what it runs on, and what it is told before every turn.</p>
      <label>
        Name
        <input
          value={draft.name}
          maxLength={40}
          placeholder={props.defaultName}
          title={`Left empty, the agent is named after you: ${props.defaultName}`}
          onChange={(e) => change({ name: e.target.value })}
        />
      </label>
      <label>
        Role
        <input value={draft.role} maxLength={60} placeholder="Executive assistant" onChange={(e) => change({ role: e.target.value })} />
      </label>
      <label>
        What it does <span className="quiet-note">one sentence</span>
        <input
          value={draft.description}
          maxLength={160}
          placeholder="takes a piece from spec to merge request, and splits the work"
          onChange={(e) => change({ description: e.target.value })}
        />
      </label>
      <fieldset>
        <legend>Face</legend>
        {COLORS.map((c) => (
          <button
            key={c}
            type="button"
            className={`face-choice face-${c}`}
            aria-label={`Initials on ${c}`}
            aria-pressed={!draft.avatar && draft.color === c}
            onClick={() => change({ color: c, avatar: "" })}
          />
        ))}
        <input type="file" aria-label="Picture" accept="image/png,image/jpeg,image/webp" onChange={(e) => pick(e.target.files?.[0])} />
        {draft.avatar && (
          <button type="button" className="button" onClick={() => change({ avatar: "" })}>
            Remove the picture
          </button>
        )}
      </fieldset>
      <div className="field">
        <span>Provider & model</span>
        <ModelPicker
          providers={providers}
          value={{ provider: draft.provider, model: draft.model, effort: draft.effort }}
          onChoose={(c) => change({ provider: c.provider, model: c.model, effort: c.effort })}
        />
      </div>
      <fieldset>
        <legend>May</legend>
        {PERSONA_ACCESS.map(([id, word]) => (
          <label key={id}>
            <input type="radio" name="persona-access" checked={draft.access === id} onChange={() => change({ access: id })} />
            {word}
          </label>
        ))}
      </fieldset>
      <label>
        Instructions, before every turn
        <textarea
          rows={5}
          value={draft.instructions}
          placeholder="How it works, what it must never do, how it answers…"
          onChange={(e) => change({ instructions: e.target.value })}
        />
      </label>
      <label>
        Quick starts, one per line
        <textarea
          rows={3}
          value={quick}
          placeholder={"Summarize what changed today\nReview my last commit"}
          onChange={(e) => setQuick(e.target.value)}
        />
      </label>
      <div className="editor-actions">
        <button className="button" onClick={() => props.onClose(null)}>
          Cancel
        </button>
        <button
          className="button primary"
          disabled={saving}
          title={draft.name.trim() ? undefined : `With no name, the agent is named after you: ${props.defaultName}`}
          onClick={save}
        >
          {saving ? "Saving…" : isNew ? "Create the agent" : "Save"}
        </button>
      </div>
    </section>
  );
}
