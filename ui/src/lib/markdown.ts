// Markdown of agent messages: raw HTML off, bare links linked, single line breaks kept as text.
import MarkdownIt from "markdown-it";

const md = new MarkdownIt({ html: false, linkify: true, breaks: false });

export function renderMarkdown(text: string): string {
  return md.render(text);
}

export type MessagePart = { kind: "markdown"; text: string } | { kind: "html"; title: string; source: string };

/**
 * Splits a message at fenced blocks whose info begins with the word "html" or "htm": each such
 * block becomes an HTML view, the text between them stays Markdown (blank stretches dropped).
 */
export function splitHtmlBlocks(text: string): MessagePart[] {
  const lines = text.split("\n");
  const parts: MessagePart[] = [];
  let buffer: string[] = [];
  const flush = () => {
    const chunk = buffer.join("\n");
    if (chunk.trim()) parts.push({ kind: "markdown", text: chunk });
    buffer = [];
  };
  for (let i = 0; i < lines.length; i++) {
    const open = /^(`{3,}|~{3,})(.*)$/.exec(lines[i]);
    if (!open) {
      buffer.push(lines[i]);
      continue;
    }
    const fence = open[1];
    const info = open[2].trim();
    const close = lines.findIndex((line, j) => j > i && line.trim() === fence);
    const word = /^(\S+)/.exec(info)?.[1]?.toLowerCase() ?? "";
    if (close < 0 || (word !== "html" && word !== "htm")) {
      if (close < 0) {
        buffer.push(...lines.slice(i));
        break;
      }
      buffer.push(...lines.slice(i, close + 1));
      i = close;
      continue;
    }
    flush();
    const title = info.slice(word.length).trim();
    parts.push({ kind: "html", title: title || "HTML", source: lines.slice(i + 1, close).join("\n") });
    i = close;
  }
  flush();
  return parts;
}
