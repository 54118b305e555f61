// A tool call the agent asked the person about: one row for the call, whose badge carries the
// answer, and the error text of a call that did not run, without the agent's own markup.
import { render } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { ToolRow, toolBadge } from "../src/screens/thread/timeline/ToolRow";
import { toolOutput } from "../src/lib/items";
import { approvedCalls, shapeTimeline } from "../src/lib/timeline";
import type { ThreadItem } from "../src/types";
import { item, thread, tool } from "./fake";

const run = thread({ status: "running" });
const ask = (status: string, inp: Record<string, unknown>, name = "Bash") =>
  item("approval", { tool: name, input: inp, status, request_id: `r-${status}` });
const kinds = (items: ThreadItem[], waiting = false) =>
  shapeTimeline({ thread: run, items, live: "", waiting, needsPerson: waiting }).map((e) =>
    e.type === "item" ? `${e.item.kind}${e.approval ? `(${String((e.approval.data as Record<string, unknown>).status)})` : ""}` : e.type,
  );

describe("a tool call that asked the person", () => {
  const build = { command: "python3 -c 'print(1)'" };

  it.each([
    ["waiting: the row and the card", "pending", "running", ["user", "tool(pending)", "approval"]],
    ["allowed and still running: the working line only", "allowed", "running", ["user", "working"]],
    ["allowed and done: one row", "allowed", "done", ["user", "tool(allowed)", "working"]],
    ["refused: one row carrying the answer", "refused", "error", ["user", "tool(refused)", "working"]],
    ["stopped while it waited: one row", "unanswered", "stopped", ["user", "tool(unanswered)", "working"]],
  ])("%s", (_, answer, status, expected) => {
    const items = [item("user", { text: "go" }), tool("Bash", build, { status }), ask(answer, build)];
    expect(kinds(items, answer === "pending")).toEqual(expected);
  });

  it("each approval takes its own call: same tool, same input, a sub-agent's marker ignored", () => {
    const first = tool("Bash", build, { status: "done" });
    const other = tool("Bash", { command: "ls" }, { status: "done" });
    const sub = tool("Edit", { file_path: "a.ts", _parent: "toolu_1" }, { status: "done" });
    const again = tool("Bash", build, { status: "done" });
    const a1 = ask("allowed", build);
    const a2 = ask("allowed", { file_path: "a.ts" }, "Edit");
    const a3 = ask("refused", build);
    const links = approvedCalls([first, a1, other, sub, a2, again, a3]);
    expect([links.get(a1.id)?.id, links.get(a2.id)?.id, links.get(a3.id)?.id]).toEqual([first.id, sub.id, again.id]);
    // An approval with no matching call, and a question, keep their own row.
    const lone = ask("allowed", { command: "make" });
    const question = item("approval", { tool: "AskUserQuestion", input: {}, status: "answered" });
    expect(kinds([other, lone, question])).toEqual(["tool", "approval", "approval", "working"]);
  });

  it.each([
    ["running", "pending", "Waits for your answer"],
    ["error", "refused", "Refused"],
    ["stopped", "unanswered", "Stopped"],
    ["running", "allowed", "Running"],
    ["done", "allowed", null],
    ["error", "", "Failed"],
  ])("a %s call answered %s reads %s", (status, answer, text) => {
    expect(toolBadge(status, answer)?.text ?? null).toBe(text);
  });

  it("shows the reason a call did not run, not the agent's markup around it", () => {
    const stopped = tool("Bash", build, {
      status: "error",
      output: "<tool_use_error>The person refused: not now.</tool_use_error>",
    });
    expect(toolOutput(stopped)).toBe("The person refused: not now.");
    expect(toolOutput(tool("Read", {}, { output: "a <tool_use_error> in the middle" }))).toBe("a <tool_use_error> in the middle");
    const { container } = render(<ToolRow item={stopped} approval={ask("refused", build)} />);
    expect(container.textContent).toContain("The person refused: not now.");
    expect(container.textContent).toContain("Refused");
    expect(container.textContent).not.toContain("tool_use_error");
  });
});
