import { SquareTerminal, X } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { useStoreObject } from "../store/react";

interface Run {
  command: string;
  output?: string;
  code?: number | null;
  timedOut?: boolean;
  error?: string;
  done: boolean;
}

// What was run stays for the page's life, per thread, across closing and reopening the panel.
const runsByThread = new Map<string, Run[]>();

export function TerminalPanel({ id, folder }: { id: string; folder: string }) {
  const store = useStoreObject();
  const [runs, setRuns] = useState<Run[]>(() => runsByThread.get(id) ?? []);
  const [command, setCommand] = useState("");
  const [running, setRunning] = useState(false);
  const log = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const el = log.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [runs]);

  const update = (change: (list: Run[]) => Run[]) => {
    const next = change(runsByThread.get(id) ?? []);
    runsByThread.set(id, next);
    setRuns(next);
  };

  const run = async () => {
    const text = command.trim();
    if (!text || running) return;
    setCommand("");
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
      fill({ error: String(failure instanceof Error ? failure.message : failure) });
    }
    setRunning(false);
  };

  return (
    <aside className="side-panel terminal-panel">
      <div className="panel-head">
        <SquareTerminal size={14} aria-hidden />
        <strong>Terminal</strong>
        <span className="quiet-note terminal-folder">{folder}</span>
        <button className="icon-button" aria-label="Close the terminal" onClick={store.toggleTerminal}>
          <X size={14} />
        </button>
      </div>
      <div className="panel-body terminal-log" ref={log} role="log" aria-label="What was run">
        {runs.length === 0 ? (
          <p className="quiet-note">Run a command in this thread's folder: tests, git, a build. Its output shows here.</p>
        ) : (
          runs.map((r, i) => (
            <div className="terminal-run" key={i}>
              <div className="terminal-command">$ {r.command}</div>
              {!r.done && <div className="quiet-note">Running…</div>}
              {r.done && r.error === undefined && <pre className="terminal-output">{r.output || " "}</pre>}
              {r.error !== undefined && <div className="danger-line">{r.error}</div>}
              {r.timedOut ? (
                <div className="terminal-exit">Stopped after two minutes</div>
              ) : (
                r.code !== undefined && r.code !== null && r.code !== 0 && <div className="terminal-exit">Exit {r.code}</div>
              )}
            </div>
          ))
        )}
      </div>
      <form
        className="terminal-input"
        onSubmit={(e) => {
          e.preventDefault();
          void run();
        }}
      >
        <span aria-hidden>$</span>
        <input
          aria-label="Command to run in the thread's folder"
          placeholder="npm test"
          spellCheck={false}
          autoComplete="off"
          autoCorrect="off"
          autoCapitalize="off"
          value={command}
          disabled={running}
          onChange={(e) => setCommand(e.target.value)}
        />
        <button className="button" type="submit" disabled={running || command.trim() === ""}>
          Run
        </button>
      </form>
    </aside>
  );
}
