// A push into a long timeline redraws only the entries it changed; what the timeline shows is the
// same as a fresh render of the same state.
import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { App } from "../src/App";
import { entryRenders } from "../src/screens/thread/timeline/TimelineEntries";
import type { Entry } from "../src/lib/timeline";
import * as markdown from "../src/lib/markdown";
import { StoreContext } from "../src/store/react";
import type { Store } from "../src/store/store";
import type { PushMessage } from "../src/bridge/transport";
import { FakeCore, item, makeStore, thread, tool } from "./fake";
import { installResizeObserver, settle } from "./render";

vi.mock("../src/lib/markdown", async (original) => {
  const real = await original<typeof markdown>();
  return { ...real, renderMarkdown: vi.fn(real.renderMarkdown) };
});

const TURNS = 150;

function label(entry: Entry): string {
  switch (entry.type) {
    case "item":
      return `${entry.item.kind} ${entry.item.id}`;
    case "group":
    case "tasks":
      return `${entry.type} ${entry.items[0].id}`;
    case "returned":
      return `returned ${entry.tasks[0].id}`;
    default:
      return entry.type;
  }
}

// Many finished turns, then a turn that handed out a task which is done, and a streamed answer.
function history() {
  const list = [];
  for (let n = 0; n < TURNS; n++) {
    list.push(item("user", { text: `question ${n}` }));
    list.push(tool("Bash", { command: `make t${n}` }, { status: "done", output: "ok" }));
    list.push(item("assistant", { text: `**answer** ${n}` }));
    list.push(tool("Read", { file_path: `/src/a${n}.ts` }, { status: "done" }));
    list.push(tool("Read", { file_path: `/src/b${n}.ts` }, { status: "done" }));
  }
  list.push(item("user", { text: "hand it out" }));
  const task = tool(
    "Task",
    { subagent_type: "general-purpose", description: "Look around" },
    { status: "done", tool_id: "tu1", output: "Found it." },
  );
  list.push(task);
  list.push(item("assistant", { text: "inner", parent: "tu1" }, { created_at: task.created_at + 2000 }));
  return { list, task };
}

let store: Store;
let core: FakeCore;
let rendered: string[];
let task: ReturnType<typeof tool>;

beforeEach(async () => {
  vi.spyOn(Date, "now").mockReturnValue(5_000_000);
  installResizeObserver();
  const made = history();
  task = made.task;
  core = new FakeCore({
    threads_list: () => [thread({ status: "running", cost_usd: 0.5 })],
    projects_list: () => [{ id: "p1", name: "shop", path: "/shop", created_at: 1 }],
    thread_items: () => made.list,
  });
  store = makeStore(core);
  render(
    <StoreContext.Provider value={store}>
      <App />
    </StoreContext.Provider>,
  );
  await settle();
  await act(() => store.openThread("t1"));
  await settle();
  await act(() => core.pushAll([{ event: "thread-delta", payload: { thread_id: "t1", text: "Let me" } }]));
  rendered = [];
  entryRenders.seen = (entry) => rendered.push(label(entry));
  vi.mocked(markdown.renderMarkdown).mockClear();
});

afterEach(() => {
  entryRenders.seen = null;
  cleanup();
  vi.restoreAllMocks();
});

const timeline = () => document.querySelector(".timeline-inner")!.innerHTML;

describe("a push into a long timeline", () => {
  it("renders only the new entry and the grown streamed text, each text's Markdown once", async () => {
    const added = tool("Bash", { command: "ls" }, { status: "done", output: "a b" });
    await act(() =>
      core.pushAll([
        { event: "thread-delta", payload: { thread_id: "t1", text: " look" } },
        { event: "thread-item", payload: added },
        { event: "thread-delta", payload: { thread_id: "t1", text: "." } },
      ]),
    );
    expect(rendered.sort()).toEqual([`tool ${added.id}`, "live"].sort());
    expect(vi.mocked(markdown.renderMarkdown).mock.calls).toEqual([["Let me look."]]);
    expect(document.querySelector(".agent-message.live")!.textContent!.trim()).toBe("Let me look.");
    expect(document.body.textContent).toContain("a b");
  });

  it("redraws a tool call's row when only the person's answer to it changes", async () => {
    const call = tool("Bash", { command: "rm -r build" }, { status: "running" });
    const asked = item("approval", { tool: "Bash", input: { command: "rm -r build" }, status: "pending" });
    await act(() =>
      core.pushAll([
        { event: "thread-item", payload: call },
        { event: "thread-item", payload: asked },
        { event: "thread-item", payload: item("assistant", { text: "meanwhile" }) },
      ]),
    );
    expect(timeline()).toContain("Waits for your answer");
    rendered = [];
    await act(() => core.pushAll([{ event: "thread-item", payload: { ...asked, data: { ...(asked.data as Record<string, unknown>), status: "refused" } } }]));
    expect(rendered).toContain(`tool ${call.id}`);
    expect(timeline()).not.toContain("Waits for your answer");
    expect(timeline()).toContain("Refused");
  });

  // Each push changes what one entry that was already shown draws from outside its own item.
  const pushes: [string, () => PushMessage[], (push: PushMessage[]) => string[], string][] = [
    [
      "a sub-agent's later item moves its task's end",
      () => [{ event: "thread-item", payload: item("assistant", { text: "later", parent: "tu1" }, { created_at: task.created_at + 65_000 }) }],
      () => [`tasks ${task.id}`],
      "Done · 1m 5s",
    ],
    [
      "the thread's cost shows on the working line",
      () => [{ event: "thread-updated", payload: thread({ status: "running", cost_usd: 1.25, updated_at: 2000 }) }],
      () => ["working"],
      "$1.25",
    ],
    [
      "a second file read makes a group of the first",
      () =>
        ["/x/c.ts", "/x/d.ts"].map((path) => ({ event: "thread-item", payload: tool("Read", { file_path: path }, { status: "done" }) })),
      (push) => [`group ${(push[0] as { payload: { id: number } }).payload.id}`],
      "c.ts · d.ts",
    ],
  ];
  it.each(pushes)("redraws what changed when %s, as a fresh render shows it", async (_, messages, expected, shown) => {
    const push = messages();
    await act(() => core.pushAll(push));
    expect(rendered.sort()).toEqual(expected(push).sort());
    const after = timeline();
    expect(after).toContain(shown);
    cleanup();
    render(
      <StoreContext.Provider value={store}>
        <App />
      </StoreContext.Provider>,
    );
    await settle();
    expect(timeline()).toBe(after);
  });
});
