import { SquareTerminal, X } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { useStoreObject } from "../../store/react";
import { useTerminal } from "./useTerminal";

export function TerminalPanel({ id, folder }: { id: string; folder: string }) {
  const store = useStoreObject();
  const { runs, running, run } = useTerminal(id);
  const [command, setCommand] = useState("");
  const log = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const el = log.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [runs]);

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
          if (!command.trim() || running) return;
          setCommand("");
          void run(command);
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
