// The thread's terminal: the commands run in its folder and their output. The only place the
// terminal panel calls the core.
import { useState } from "react";
import { useStoreObject } from "../../store/react";
import { failureText } from "./failure";

export interface Run {
  command: string;
  output?: string;
  code?: number | null;
  timedOut?: boolean;
  error?: string;
  done: boolean;
}

// What was run stays for the page's life, per thread, across closing and reopening the panel.
const runsByThread = new Map<string, Run[]>();

export function useTerminal(id: string) {
  const store = useStoreObject();
  const [runs, setRuns] = useState<Run[]>(() => runsByThread.get(id) ?? []);
  const [running, setRunning] = useState(false);

  const update = (change: (list: Run[]) => Run[]) => {
    const next = change(runsByThread.get(id) ?? []);
    runsByThread.set(id, next);
    setRuns(next);
  };

  /** Runs one command, unless it is empty or another still runs. */
  const run = async (command: string) => {
    const text = command.trim();
    if (!text || running) return;
    setRunning(true);
    let at = 0;
    update((list) => {
      at = list.length;
      return [...list, { command: text, done: false }];
    });
    const fill = (entry: Partial<Run>) => update((list) => list.map((r, i) => (i === at ? { ...r, ...entry, done: true } : r)));
    try {
      const answer = (await store.api.terminalRun(id, text)) as { output?: string; code?: number | null; timed_out?: boolean };
      fill({ output: answer?.output ?? "", code: answer?.code ?? null, timedOut: !!answer?.timed_out });
    } catch (failure) {
      fill({ error: failureText(failure) });
    }
    setRunning(false);
  };

  return { runs, running, run };
}
