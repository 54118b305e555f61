import { useState } from "react";
import { data, obj, str } from "../../../lib/items";
import type { ThreadItem } from "../../../types";
import { useAnswer } from "./useTimeline";

interface Question {
  question: string;
  header: string;
  multiSelect: boolean;
  options: { label: string; description: string }[];
}

export function readQuestions(inp: Record<string, unknown>): Question[] {
  const list = Array.isArray(inp.questions) ? inp.questions : [];
  const out: Question[] = [];
  for (const entry of list) {
    const q = obj(entry);
    if (typeof q.question !== "string") continue;
    const options = (Array.isArray(q.options) ? q.options : [])
      .map(obj)
      .filter((o) => typeof o.label === "string")
      .map((o) => ({ label: o.label as string, description: str(o.description) }));
    out.push({ question: q.question, header: str(q.header), multiSelect: q.multiSelect === true, options });
  }
  return out;
}

/** A question's answer: the chosen labels, then the person's own words, joined with ", ". */
export function questionAnswer(chosen: string[], own: string): string {
  return [...chosen, own.trim()].filter(Boolean).join(", ");
}

export function QuestionCard({ item }: { item: ThreadItem }) {
  const d = data(item);
  const questions = readQuestions(obj(d.input));
  const [chosen, setChosen] = useState<Record<number, string[]>>({});
  const [own, setOwn] = useState<Record<number, string>>({});
  const answer = useAnswer(str(d.request_id));
  const status = str(d.status);

  if (status !== "pending") {
    const answers = obj(d.answers);
    return (
      <div className="card question answered">
        {questions.map((q, i) => (
          <div key={i} className="question-group">
            <p>{q.question}</p>
            {status === "answered" ? <strong>{str(answers[q.question])}</strong> : <span className="badge unanswered">Not answered</span>}
          </div>
        ))}
      </div>
    );
  }

  const answers = questions.map((_, i) => questionAnswer(chosen[i] ?? [], own[i] ?? ""));
  const complete = questions.length > 0 && answers.every(Boolean);
  const toggle = (i: number, label: string, multi: boolean) => {
    const current = chosen[i] ?? [];
    const next = multi ? (current.includes(label) ? current.filter((l) => l !== label) : [...current, label]) : [label];
    setChosen({ ...chosen, [i]: next });
  };
  const submit = () => answer.question(Object.fromEntries(questions.map((q, i) => [q.question, answers[i]])));
  const skip = () => answer.approval(false, false, null);
  return (
    <div className="card question" role="group" aria-label="The agent asks you a question">
      {questions.map((q, i) => (
        <div key={i} className="question-group">
          {q.header && <span className="chip small">{q.header}</span>}
          <p className="card-title">{q.question}</p>
          <div className="card-actions">
            {q.options.map((o) => (
              <button
                key={o.label}
                className={`button${(chosen[i] ?? []).includes(o.label) ? " pressed" : ""}`}
                aria-pressed={(chosen[i] ?? []).includes(o.label)}
                title={o.description || undefined}
                onClick={() => toggle(i, o.label, q.multiSelect)}
              >
                {o.label}
              </button>
            ))}
          </div>
          <input
            aria-label={`Your own answer to: ${q.question}`}
            placeholder={q.multiSelect ? "Something else to add" : "Or answer in your own words"}
            value={own[i] ?? ""}
            onChange={(e) => {
              setOwn({ ...own, [i]: e.target.value });
              if (!q.multiSelect) setChosen({ ...chosen, [i]: [] });
            }}
          />
        </div>
      ))}
      <div className="card-actions">
        <button className="button primary" disabled={!complete || answer.busy} onClick={() => void submit()}>
          Send answer
        </button>
        <button className="button" disabled={answer.busy} title="The agent is told you did not answer" onClick={() => void skip()}>
          Skip
        </button>
      </div>
    </div>
  );
}
