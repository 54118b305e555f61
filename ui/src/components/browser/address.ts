// Addresses typed for the thread's browser and for the local preview, and the local addresses an
// agent prints into its thread.
import { data, obj } from "../../lib/items";
import type { ThreadItem } from "../../types";

export type Checked = { url: string } | { error: string };

export const ENTER_ADDRESS = "Enter a website address.";
export const HTTP_ONLY = "Use an http or https address.";
export const TYPE_LOCAL = "Type a local address, like localhost:3000.";
export const NOT_AN_ADDRESS = "This is not an address.";
export const LOCAL_ONLY = "Only addresses of this machine open here (localhost, 127.0.0.1). Open others in your browser.";

const SCHEME = /^[a-z][a-z0-9+.-]*:/i;
const HOST_PORT = /^[a-z][a-z0-9+.-]*:\d+([/?#]|$)/i;
const LOOPBACK_START = /^(localhost|127\.0\.0\.1|\[::1\])([:/]|$)/i;

function parse(text: string): URL | null {
  try {
    return new URL(text);
  } catch {
    return null;
  }
}

/** A website address for the thread's browser: a scheme is put in front when it has none. */
export function normaliseWebsite(text: string): Checked {
  const trimmed = text.trim();
  if (!trimmed) return { error: ENTER_ADDRESS };
  let full = trimmed;
  if (!SCHEME.test(trimmed) || HOST_PORT.test(trimmed)) {
    full = (LOOPBACK_START.test(trimmed) ? "http://" : "https://") + trimmed;
  }
  const url = parse(full);
  if (!url || (url.protocol !== "http:" && url.protocol !== "https:")) return { error: HTTP_ONLY };
  return { url: url.href };
}

const LOCAL_HOSTS = new Set(["localhost", "127.0.0.1", "0.0.0.0", "[::1]"]);

/** An address of this machine for the preview. */
export function normaliseLocal(text: string): Checked {
  let trimmed = text.trim();
  if (!trimmed) return { error: TYPE_LOCAL };
  if (/^\d{2,5}$/.test(trimmed)) trimmed = `localhost:${trimmed}`;
  if (!/^https?:\/\//i.test(trimmed)) trimmed = `http://${trimmed}`;
  const url = parse(trimmed);
  if (!url) return { error: NOT_AN_ADDRESS };
  if (!LOCAL_HOSTS.has(url.hostname)) return { error: LOCAL_ONLY };
  if (url.hostname === "0.0.0.0") url.hostname = "localhost";
  return { url: url.href };
}

const PRINTED = /https?:\/\/(?:localhost|127\.0\.0\.1|0\.0\.0\.0|\[::1\]):\d{2,5}[^\s"'`<>)\]]*/gi;

function collectTexts(value: unknown, into: string[]) {
  if (typeof value === "string") into.push(value);
  else if (Array.isArray(value)) for (const v of value) collectTexts(v, into);
  else if (value && typeof value === "object") for (const v of Object.values(obj(value))) collectTexts(v, into);
}

/** The local addresses printed in a thread, in order of appearance, at most six. */
export function seenAddresses(items: readonly ThreadItem[]): string[] {
  const found: string[] = [];
  for (const item of items) {
    if (item.kind === "browser") continue;
    const texts: string[] = [];
    collectTexts(data(item), texts);
    for (const text of texts) {
      for (const match of text.matchAll(PRINTED)) {
        const checked = normaliseLocal(match[0].replace(/[.,;:]+$/, ""));
        if (!("url" in checked) || found.includes(checked.url)) continue;
        found.push(checked.url);
        if (found.length === 6) return found;
      }
    }
  }
  return found;
}

/** The host and port of an address, or the empty text. */
export function hostOf(address: string): string {
  return parse(address)?.host ?? "";
}

/** An address as a button shows it: without its scheme. */
export function withoutScheme(address: string): string {
  return address.replace(/^https?:\/\//i, "");
}
