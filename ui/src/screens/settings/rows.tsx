// The pieces every settings section is made of: its head, a row of title and control, and a
// segmented choice.
import type { ReactNode } from "react";

export function Head({ title, lead, action }: { title: string; lead: string; action?: ReactNode }) {
  return (
    <header className="settings-head">
      <div>
        <h2>{title}</h2>
        <p className="screen-lead">{lead}</p>
      </div>
      {action}
    </header>
  );
}

export function Row({ title, note, children }: { title: string; note?: string; children?: ReactNode }) {
  return (
    <div className="settings-row">
      <div className="settings-row-text">
        <div className="settings-row-title">{title}</div>
        {note && <div className="quiet">{note}</div>}
      </div>
      <div className="settings-row-control">{children}</div>
    </div>
  );
}

function Choice<T extends string>({ label, value, options, onChange }: { label: string; value: T; options: [T, string][]; onChange: (v: T) => void }) {
  return (
    <div className="segmented" role="radiogroup" aria-label={label}>
      {options.map(([id, text]) => (
        <button key={id} role="radio" aria-checked={value === id} className={value === id ? "on" : ""} onClick={() => onChange(id)}>
          {text}
        </button>
      ))}
    </div>
  );
}

/** A row whose control is a choice named by the row's title, and what follows the choice. */
export function ChoiceRow<T extends string>(props: {
  title: string;
  note: string;
  value: T;
  options: [T, string][];
  onChange: (v: T) => void;
  children?: ReactNode;
}) {
  return (
    <Row title={props.title} note={props.note}>
      <Choice label={props.title} value={props.value} options={props.options} onChange={props.onChange} />
      {props.children}
    </Row>
  );
}
