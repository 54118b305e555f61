// Display rules of a cloud project's plan: an initiative's stage mark and, for each piece of work,
// its thread on this machine, its state dot, its meta line and whether a thread may start from it.
import type { Thread } from "../types";
import { formatCost } from "./format";
import { obj, str } from "./items";

export interface Initiative {
  id: string;
  tag?: string;
  title?: string;
  stage?: string;
  status?: string;
  goal?: string;
}

export interface Piece {
  id: string;
  key?: string | null;
  kind?: string;
  title?: string;
  state?: string;
  waitsFor?: string | string[] | null;
  quote?: { midCents?: number } | null;
  spentCents?: number | null;
}

/** "Build stage" from a stage (else status) such as "build"; empty when there is none. */
export function stageMark(i: Initiative): string {
  const text = (str(i.stage) || str(i.status)).replace(/_/g, " ").trim();
  if (!text) return "";
  return `${text[0].toUpperCase()}${text.slice(1)} stage`;
}

/** The keys (else ids) of what the piece waits for that is not done; unknown names count as not done. */
export function unfinishedWaits(piece: Piece, pieces: Piece[]): string[] {
  const waits = piece.waitsFor == null ? [] : Array.isArray(piece.waitsFor) ? piece.waitsFor : [piece.waitsFor];
  const open: string[] = [];
  for (const name of waits) {
    const found = pieces.find((p) => p.id === name || (p.key != null && p.key === name));
    if (found?.state === "done") continue;
    open.push(found ? found.key || found.id : String(name));
  }
  return open;
}

/** The most recently updated thread started from the piece. */
export function pieceThread(piece: Piece, threads: Thread[]): Thread | null {
  let best: Thread | null = null;
  for (const t of threads) {
    if (str(obj(t.origin).workItemId) !== piece.id) continue;
    if (!best || t.updated_at > best.updated_at) best = t;
  }
  return best;
}

export type Dot = "waiting" | "running" | "failed" | "ok" | "quiet";

export function pieceDot(piece: Piece, thread: Thread | null, needsPerson: boolean): Dot {
  if (thread) {
    if (needsPerson && thread.status !== "running") return "waiting";
    if (thread.status === "running") return "running";
    if (thread.status === "failed") return "failed";
    if (thread.status === "done") return "ok";
    return "quiet";
  }
  if (piece.state === "done") return "ok";
  if (piece.state === "running") return "running";
  if (piece.state === "review") return "waiting";
  return "quiet";
}

const dollars = (cents: number) => `$${(cents / 100).toFixed(2)}`;

export interface MetaInput {
  piece: Piece;
  pieces: Piece[];
  thread: Thread | null;
  /** The thread waits for the person; with the tool of its latest pending approval. */
  needs: boolean;
  pendingTool: string;
  agent: string;
}

export function pieceMeta(m: MetaInput): string {
  const { piece, thread } = m;
  if (!thread) {
    const open = unfinishedWaits(piece, m.pieces);
    if (open.length) return `waits for ${open.join(", ")}`;
  } else if (m.needs) {
    const reason = m.pendingTool === "ask_person" ? "your turn" : m.pendingTool === "AskUserQuestion" ? "question" : "approve";
    return `needs you · ${reason}`;
  } else {
    return [m.agent, thread.status === "running" ? "running" : thread.status, formatCost(thread.cost_usd)].filter(Boolean).join(" · ");
  }
  const state = str(piece.state);
  if (state === "todo" || state === "ready") {
    const mid = piece.quote?.midCents;
    return typeof mid === "number" && Number.isFinite(mid) ? `ready · ~${dollars(mid)}` : "ready";
  }
  if (state === "done" || state === "review" || state === "running") {
    const spent = piece.spentCents;
    return typeof spent === "number" && Number.isFinite(spent) ? `${state} · ${dollars(spent)}` : state;
  }
  return state.replace(/_/g, " ");
}

/** A thread may start from the piece: none yet, nothing it waits for unfinished, and todo or ready. */
export function canStart(piece: Piece, pieces: Piece[], thread: Thread | null): boolean {
  if (thread) return false;
  if (piece.state !== "todo" && piece.state !== "ready") return false;
  return unfinishedWaits(piece, pieces).length === 0;
}
