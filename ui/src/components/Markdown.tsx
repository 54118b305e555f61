import { Globe } from "lucide-react";
import { memo, useMemo, useState } from "react";
import { renderMarkdown, splitHtmlBlocks } from "../lib/markdown";
import { useOpenUrl } from "./useOpenUrl";

/**
 * Markdown of an agent message; links never navigate the page, web links open in the browser. A
 * text is turned into HTML once, not again while the same text renders.
 */
export const Markdown = memo(function Markdown({ text }: { text: string }) {
  const openUrl = useOpenUrl();
  const parts = useMemo(
    () => splitHtmlBlocks(text).map((part) => (part.kind === "html" ? part : { ...part, html: renderMarkdown(part.text) })),
    [text],
  );
  const onClick = (e: React.MouseEvent) => {
    const link = (e.target as HTMLElement).closest("a");
    if (!link) return;
    e.preventDefault();
    const href = link.getAttribute("href") ?? "";
    if (/^https?:\/\//.test(href)) openUrl.quiet(href);
  };
  return (
    <div className="markdown" onClick={onClick}>
      {parts.map((part, i) =>
        part.kind === "html" ? (
          <HtmlView key={i} title={part.title} source={part.source} />
        ) : (
          <div key={i} dangerouslySetInnerHTML={{ __html: part.html }} />
        ),
      )}
    </div>
  );
});

/** An HTML document shown in a frame without any permission, or as its source. */
export function HtmlView({ title, source }: { title: string; source: string }) {
  const [face, setFace] = useState<"preview" | "code">("preview");
  const [tall, setTall] = useState(false);
  return (
    <div className="html-view">
      <div className="html-head">
        <Globe size={13} aria-hidden />
        <span className="html-title">{title}</span>
        <span className="strip-spacer" />
        <button className={`chip small${face === "preview" ? " pressed" : ""}`} aria-pressed={face === "preview"} onClick={() => setFace("preview")}>
          Preview
        </button>
        <button className={`chip small${face === "code" ? " pressed" : ""}`} aria-pressed={face === "code"} onClick={() => setFace("code")}>
          Code
        </button>
        {face === "preview" && (
          <button className="chip small" onClick={() => setTall(!tall)}>
            {tall ? "Smaller" : "Taller"}
          </button>
        )}
      </div>
      {face === "preview" ? (
        <iframe className={`html-frame${tall ? " tall" : ""}`} title={title} sandbox="" srcDoc={source} />
      ) : (
        <pre className="code-block">{source}</pre>
      )}
    </div>
  );
}
