// A suggestion's changes: a sample of the first shape before and after, and every property it sets.
import type { Suggestion } from "../../lib/design";

const PROPERTY_WORDS: Record<string, string> = {
  textColor: "text",
  fill: "fill",
  stroke: "stroke",
  fontSize: "size",
  fontWeight: "weight",
  radius: "corner",
  text: "words",
};

function valueText(v: unknown): string {
  if (v === null || v === undefined) return "—";
  return typeof v === "string" ? v : JSON.stringify(v);
}

// A hex colour's relative luminance, or null for anything else.
function luminance(colour: string): number | null {
  let hex = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(colour.trim())?.[1];
  if (!hex) return null;
  if (hex.length === 3) hex = [...hex].map((c) => c + c).join("");
  const [r, g, b] = [0, 2, 4].map((i) => {
    const v = parseInt(hex!.slice(i, i + 2), 16) / 255;
    return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

// Without a text colour of its own, a sample's words take black or white, whichever reads on its fill.
function sampleStyle(values: Record<string, unknown>): React.CSSProperties {
  const fill = typeof values.fill === "string" ? values.fill : undefined;
  const own = typeof values.textColor === "string" ? values.textColor : undefined;
  const light = fill ? luminance(fill) : null;
  return { background: fill, color: own ?? (light === null ? undefined : light > 0.179 ? "#000" : "#fff") };
}

export function SuggestionCard({ suggestion }: { suggestion: Suggestion }) {
  const n = suggestion.changes.length;
  const several = n > 1;
  const first = suggestion.changes[0];
  const words = first.text || first.name;
  return (
    <div className="suggestion-card">
      <p>
        Suggested change · {n} shape{n === 1 ? "" : "s"} {suggestion.check && <span className="state-mark">{suggestion.check}</span>}
      </p>
      <div className="samples">
        <figure>
          <figcaption>Before</figcaption>
          <span className="sample" style={sampleStyle(first.was)}>
            {words}
          </span>
        </figure>
        <figure>
          <figcaption>After</figcaption>
          <span className="sample" style={sampleStyle({ ...first.was, ...first.set })}>
            {words}
          </span>
        </figure>
      </div>
      <table>
        <tbody>
          {suggestion.changes.flatMap((c) =>
            Object.keys(c.set).map((k) => (
              <tr key={`${c.id}:${k}`}>
                <th scope="row">{several ? `${c.name} · ` : ""}{PROPERTY_WORDS[k] ?? k}</th>
                <td>{valueText(c.was[k])}</td>
                <td>{valueText(c.set[k])}</td>
              </tr>
            )),
          )}
        </tbody>
      </table>
    </div>
  );
}
