// A select's options from a table of value and text, the value also naming each option.
import type { ReactNode } from "react";

export function Options({ items }: { items: [string, ReactNode][] }) {
  return items.map(([value, text]) => (
    <option key={value} value={value}>
      {text}
    </option>
  ));
}
