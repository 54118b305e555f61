// The data of the two views where the person answers an agent: a question of this machine's agent
// (the turn view) and a teammate's agent's ask through the cloud (the ask view).
import { useEffect } from "react";
import { useStore, useStoreObject } from "../store/react";
import { succeeded } from "./useLoad";

export type AskKind = "answer" | "question" | "hand_back";

/** The turn's thread, its items (read on opening), and the answer to its question. */
export function useTurn(threadId: string) {
  const store = useStoreObject();
  const thread = useStore((s) => s.threads.find((t) => t.id === threadId));
  const items = useStore((s) => s.items[threadId]);
  const persona = useStore((s) => (thread?.persona_id ? s.personas.find((p) => p.id === thread.persona_id) : undefined));
  const gitlab = useStore((s) => s.pelko?.me?.gitlab ?? null);
  useEffect(() => {
    void store.loadItems(threadId);
  }, [store, threadId]);
  const answerQuestion = (requestId: string, answer: string) => succeeded(store, () => store.api.answerQuestion(requestId, { answer }));
  return { store, thread, items, persona, gitlab, answerQuestion };
}

/** The ask and the answer sent back to its agent; a failure goes to the error toast. */
export function useAsk(id: string) {
  const store = useStoreObject();
  const ask = useStore((s) => s.asks.find((a) => a.id === id));
  const gitlab = useStore((s) => s.pelko?.me?.gitlab ?? null);
  const send = (kind: AskKind, text: string) => succeeded(store, () => store.api.askAnswer(id, text, kind));
  return { store, ask, gitlab, send };
}
