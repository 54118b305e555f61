// Trying tasks on a sub-agent: which of the team the agent would likely call for each.
import { useState } from "react";
import { guessCallee } from "../../lib/agents";
import type { Subagent } from "../../types";

export function CallGuess(props: { agent: string; sub: Subagent; candidates: Subagent[]; me: string }) {
  const { agent, sub, candidates, me } = props;
  const [tasks, setTasks] = useState(["", ""]);
  const [editingTask, setEditingTask] = useState<number | null>(null);
  return (
    <section
      className="subagent-guess"
      title="A guess from the words that the task shares with each “when”; the agent decides with the whole context"
    >
      <h3>Would {agent} call it?</h3>
      {tasks.map((task, i) => {
        const pickedOne = task.trim() ? guessCallee(task, candidates) : null;
        const yes = pickedOne === sub;
        const label = `A task to try ${i + 1}`;
        return (
          <div key={i} className={`guess-row ${task.trim() ? (yes ? "yes" : "no") : ""}`}>
            {editingTask === i || !task.trim() ? (
              <input
                aria-label={label}
                value={task}
                placeholder={i === 0 ? "The gate card needs an e2e" : "Rename the Commit button"}
                onFocus={() => setEditingTask(i)}
                onBlur={() => setEditingTask(null)}
                onKeyDown={(e) => {
                  if (e.key !== "Enter" && e.key !== "Escape") return;
                  setEditingTask(null);
                  (e.target as HTMLInputElement).blur();
                }}
                onChange={(e) => setTasks((t) => t.map((x, j) => (j === i ? e.target.value : x)))}
              />
            ) : (
              <button type="button" aria-label={`${label}: ${task} — edit`} onClick={() => setEditingTask(i)}>
                “{task}”
              </button>
            )}
            {task.trim() && (
              <span className="guess">{pickedOne ? (pickedOne === sub ? me : pickedOne.name) : "The agent itself"}</span>
            )}
          </div>
        );
      })}
    </section>
  );
}
