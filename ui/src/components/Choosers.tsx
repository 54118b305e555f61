import { Shield } from "lucide-react";
import type { Provider } from "../types";

export const ACCESS_LEVELS = [
  { id: "read", label: "Read only", hint: "The agent reads and plans. It changes nothing." },
  {
    id: "edit",
    label: "Edit files",
    hint: "The agent edits files in the thread's folder. Anything else follows the agent's own permission settings.",
  },
  {
    id: "full",
    label: "Full access",
    hint: "The agent edits files and runs any command without asking. Use it in a folder you can lose.",
  },
] as const;

export function AccessChooser({ access, onChange }: { access: string; onChange: (access: string) => void }) {
  const level = ACCESS_LEVELS.find((l) => l.id === access);
  return (
    <label className={`chip select-chip${access === "full" ? " warn" : ""}`} title={level?.hint}>
      <Shield size={13} aria-hidden />
      <span className="sr-only">What the agent may do</span>
      <select aria-label="What the agent may do" value={access} onChange={(e) => onChange(e.target.value)}>
        {ACCESS_LEVELS.map((l) => (
          <option key={l.id} value={l.id}>
            {l.label}
          </option>
        ))}
      </select>
    </label>
  );
}

export function PlanSwitch({ access, onChange }: { access: string; onChange: (access: string) => void }) {
  const on = access === "read";
  return (
    <button
      className={`chip${on ? " pressed" : ""}`}
      aria-pressed={on}
      title={on ? "Plan: the agent reads and proposes. Click to let it edit files again." : "Plan: the agent reads and proposes, it changes nothing"}
      onClick={() => onChange(on ? "edit" : "read")}
    >
      Plan
    </button>
  );
}

export function ProviderChooser(props: {
  providers: Provider[];
  provider: string;
  disabled?: boolean;
  onChange?: (provider: string) => void;
}) {
  return (
    <label className="chip select-chip" title={props.disabled ? "A thread keeps the agent it started with" : "The agent that does the work"}>
      <select
        aria-label="The agent that does the work"
        disabled={props.disabled}
        value={props.provider}
        onChange={(e) => props.onChange?.(e.target.value)}
      >
        {props.providers.map((p) => (
          <option key={p.id} value={p.id}>
            {p.name}
            {p.installed ? "" : " — not installed"}
          </option>
        ))}
      </select>
    </label>
  );
}
