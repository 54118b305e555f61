// Display rules of the workspace overview: which threads are at work, which failed on their tests,
// and how many merge requests were merged this week.
import type { Thread, ThreadItem } from "../types";
import { data, input, obj, str, toolStatus } from "./items";

const WORD_END = "(?=$|[^A-Za-z0-9_])";
const TEST_WORDS = [
  "(?:npm|pnpm|yarn|bun)\\s+(?:run\\s+)?test",
  "npx\\s+(?:playwright|vitest|jest|mocha)",
  "(?:vitest|jest|pytest|mocha)",
  "playwright\\s+test",
  "cargo\\s+(?:test|nextest)",
  "go\\s+test",
  "node\\s+--test",
  "make\\s+test",
  "(?:\\.\\/)?(?:gradle|gradlew)\\s+test",
  "mvn\\s+test",
];
const TEST_COMMAND = new RegExp(`(?:^|[\\s;&|(])(?:${TEST_WORDS.join("|")})${WORD_END}`);
// bash or sh running a script under a test(s) folder whose name says run or test.
const TEST_SCRIPT = /(?:^|[\s;&|(])(?:bash|sh)\s+(?:\S*\/)?tests?\/\S*(?:run|test)\S*\.sh(?=$|[\s;&|)])/;

/** A command that runs tests. */
export function isTestCommand(command: string): boolean {
  return TEST_COMMAND.test(command) || TEST_SCRIPT.test(command);
}

const SHELL_TOOLS = new Set(["bash", "shell", "exec_command", "local_shell"]);

function commandText(item: ThreadItem): string {
  const inp = input(item);
  for (const value of [inp.command, inp.cmd]) {
    if (typeof value === "string") return value;
    if (Array.isArray(value)) return value.filter((v) => typeof v === "string").join(" ");
  }
  return "";
}

/** The thread's last shell tool item ended in error while it ran a test command. */
export function testsRed(items: ThreadItem[] | undefined): boolean {
  for (let i = (items ?? []).length - 1; i >= 0; i--) {
    const item = items![i];
    if (item.kind !== "tool" || !SHELL_TOOLS.has(str(data(item).name).toLowerCase())) continue;
    return toolStatus(item) === "error" && isTestCommand(commandText(item));
  }
  return false;
}

/** Threads at work among a set: not archived, needing the person, running, failed or unread; newest first, at most 6. */
export function threadsAtWork(threads: Thread[], needs: (t: Thread) => boolean, archived: Record<string, true>): Thread[] {
  return threads
    .filter((t) => !archived[t.id] && (needs(t) || t.status === "running" || t.status === "failed" || t.unread))
    .sort((a, b) => b.updated_at - a.updated_at)
    .slice(0, 6);
}

/** The number of distinct merged requests since the time, or null when any answer is unusable. */
export function mergedCount(answers: unknown[], since: number): number | null {
  const seen = new Set<string>();
  for (const answer of answers) {
    const a = obj(answer);
    if (!Array.isArray(a.requests)) return null;
    if (a.errors !== undefined && (!Array.isArray(a.errors) || a.errors.length > 0)) return null;
    for (const request of a.requests) {
      const r = obj(request);
      const at = Date.parse(str(r.merged_at));
      if (Number.isFinite(at) && at >= since) seen.add(`${str(r.repo)}!${String(r.iid)}`);
    }
  }
  return seen.size;
}

/** "{n} agent(s) running". */
export function agentsRunning(n: number): string {
  return `${n} agent${n === 1 ? "" : "s"} running`;
}
