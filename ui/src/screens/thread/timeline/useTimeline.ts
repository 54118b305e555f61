// The timeline's calls to the core: the person's answers to what the agent asks, and the Pelko page
// of a gate. The only place the timeline's entries call the core.
import { useEffect, useState } from "react";
import { errorText } from "../../../bridge/bridge";
import { useStoreObject } from "../../../store/react";

/** Answers to one request of the agent; `busy` while an answer is on its way. Failures go to the toast. */
export function useAnswer(requestId: string) {
  const store = useStoreObject();
  const [busy, setBusy] = useState(false);
  const send = async (call: () => Promise<unknown>) => {
    setBusy(true);
    await store.guard(call);
    setBusy(false);
  };
  return {
    busy,
    approval: (allow: boolean, always: boolean, why: string | null) =>
      send(() => store.api.answerApproval(requestId, allow, always, why)),
    question: (answers: Record<string, string>) => send(() => store.api.answerQuestion(requestId, answers)),
  };
}

/** Takes back a question sent to a teammate through Pelko. */
export function useWithdrawAsk() {
  const store = useStoreObject();
  return (askId: string) => void store.guard(() => store.api.askWithdraw(askId));
}

/** The Pelko page where a gate is decided, once the core has told it. */
export function useGatePage(project: string, initiative: string) {
  const store = useStoreObject();
  const [url, setUrl] = useState<string | null>(null);
  const [failure, setFailure] = useState("");
  useEffect(() => {
    let gone = false;
    store.api.pelkoPageUrl(project, initiative).then(
      (u: unknown) => !gone && typeof u === "string" && setUrl(u),
      (f: unknown) => !gone && setFailure(errorText(f)),
    );
    return () => {
      gone = true;
    };
  }, [store, project, initiative]);
  return { url, failure };
}
