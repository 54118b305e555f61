// One push of the shell carries many events and channel messages: the page hands them out in the
// order they came, and the store takes them as one change, with the same outcome as one by one.
import { afterEach, describe, expect, it } from "vitest";
import { Bridge } from "../src/bridge/bridge";
import { type PushMessage, shellTransport } from "../src/bridge/transport";
import { FakeCore, item, makeStore, thread } from "./fake";

// A turn as the core sends it: deltas between items, a tool item sent again once it has ended, a
// waiting flag set and cleared, the answer that replaces the streamed text, and the thread's end.
function turn(): PushMessage[] {
  const user = item("user", { text: "List the files" });
  const tool = item("tool", { name: "Bash", status: "running" });
  const answer = item("assistant", { text: "Two files." });
  const sub = item("assistant", { text: "inner", parent: "tu1" });
  const delta = (text: string) => ({ event: "thread-delta", payload: { thread_id: "t1", text } });
  return [
    { event: "thread-updated", payload: thread({ status: "running", updated_at: 2000 }) },
    { event: "thread-item", payload: user },
    delta("Let me "),
    delta("look. "),
    { event: "thread-item", payload: tool },
    { event: "thread-waiting", payload: { thread_id: "t1", waiting: true } },
    { event: "thread-waiting", payload: { thread_id: "t1", waiting: false } },
    { event: "thread-item", payload: sub },
    { event: "thread-item", payload: { ...tool, data: { name: "Bash", status: "done" } } },
    delta("Two "),
    delta("files."),
    { event: "thread-item", payload: answer },
    delta("Anything else?"),
    { event: "thread-item", payload: { ...user, thread_id: "t2", id: 9_000 } },
    { event: "thread-item", payload: { ...user, thread_id: "t2", id: 8_000 } },
    { event: "thread-item", payload: { ...user, thread_id: "t2", id: 9_000, data: { text: "again" } } },
    { event: "thread-updated", payload: thread({ status: "done", updated_at: 3000 }) },
  ];
}

async function storeOf(core: FakeCore) {
  const store = makeStore(core);
  await store.init();
  let heard = 0;
  store.subscribe(() => heard++);
  return { store, heard: () => heard };
}

describe("a push of several messages", () => {
  it("leaves the store as the same messages one by one do, told once", async () => {
    const messages = turn();
    const singleCore = new FakeCore();
    const one = await storeOf(singleCore);
    const batchCore = new FakeCore();
    const all = await storeOf(batchCore);
    for (const m of messages) singleCore.push(m);
    const before = all.store.get();
    const itemsBefore = before.items;
    batchCore.pushAll(messages);

    const s = all.store.get();
    expect(s).toEqual(one.store.get());
    expect(s.items.t1.map((i) => [i.id, i.data])).toEqual(one.store.get().items.t1.map((i) => [i.id, i.data]));
    expect(s.items.t2.map((i) => i.id)).toEqual([9_000, 8_000]);
    expect(s.items.t2[0].data).toEqual({ text: "again" });
    // The thread's end let go of the text streamed after the answer.
    expect(s.live).toEqual({});
    expect(s.waiting).toEqual({});
    expect(s.threads.map((t) => t.status)).toEqual(["done"]);
    expect(one.heard()).toBeGreaterThanOrEqual(messages.length);
    expect(all.heard()).toBe(1);
    // What the page read before the push is as it was.
    expect(before).not.toBe(s);
    expect(itemsBefore).toEqual({});
  });

  it("keeps what a screen read between two pushes as it was", async () => {
    const core = new FakeCore();
    const { store, heard } = await storeOf(core);
    const [first, second] = [turn().slice(0, 5), turn().slice(5)];
    core.pushAll(first);
    const read = store.get();
    const list = read.items.t1;
    const shown = list.map((i) => i.id);
    const live = read.live;
    core.pushAll(second);
    expect(list.map((i) => i.id)).toEqual(shown);
    expect(read.live).toBe(live);
    expect(live.t1).toBe("Let me look. ");
    expect(store.get().items.t1).not.toBe(list);
    expect(heard()).toBe(2);
  });

  it("hands out events and channel messages in order, past a listener that throws", async () => {
    const core = new FakeCore();
    const bridge = new Bridge(core);
    const seen: string[] = [];
    await bridge.listen("a", (p) => seen.push(`a:${p}`));
    await bridge.listen("a", () => {
      throw new Error("a broken listener");
    });
    const stop = await bridge.listen("b", (p) => seen.push(`b:${p}`));
    // A listener let go of during a push still hears the message being handed out; one added
    // during it hears only the later ones.
    await bridge.listen("b", (p) => {
      if (p === 1) {
        stop();
        void bridge.listen("b", (q) => seen.push(`late:${q}`));
      }
    });
    const channel = bridge.openChannel((m) => seen.push(`c:${m}`));
    let ends = 0;
    bridge.onBatchEnd(() => {
      ends++;
      expect(bridge.inBatch).toBe(false);
    });
    const errors = console.error;
    console.error = () => {};
    try {
      core.pushAll([
        { event: "a", payload: 1 },
        { channel: channel.id, index: 1, message: "second" },
        { event: "b", payload: 1 },
        { channel: channel.id, index: 0, message: "first" },
        { event: "b", payload: 2 },
        { event: "a", payload: 2 },
        { channel: channel.id, index: 2, end: true },
        { channel: channel.id, index: 3, message: "after the end" },
      ]);
      expect(seen).toEqual(["a:1", "b:1", "c:first", "c:second", "late:2", "a:2"]);
      expect(ends).toBe(1);
      core.push({ event: "a", payload: 3 });
      expect(ends).toBe(1);
    } finally {
      console.error = errors;
    }
  });
});

describe("the shell's transport", () => {
  afterEach(() => {
    delete (globalThis as { __PELKO__?: unknown }).__PELKO__;
  });

  it("takes one message, its text, an array, or a batch run, each array as one push", async () => {
    const core = shellTransport();
    const bridge = new Bridge(core);
    const got: unknown[] = [];
    await bridge.listen("e", (p) => got.push(p));
    let ends = 0;
    bridge.onBatchEnd(() => ends++);
    const g = (globalThis as unknown as { __PELKO__: { receive(m: unknown): void; batch(run: () => void): void } })
      .__PELKO__;
    g.receive({ event: "e", payload: 1 });
    g.receive(JSON.stringify({ event: "e", payload: 2 }));
    expect(ends).toBe(0);
    g.receive([{ event: "e", payload: 3 }, "not a message", null, { event: "e", payload: 4 }]);
    expect(ends).toBe(1);
    // As the shell's evaluation hands out a push: each message to `receive` inside one `batch`.
    g.batch(() => {
      for (const m of [{ event: "e", payload: 5 }, JSON.stringify({ event: "e", payload: 6 })]) g.receive(m);
    });
    expect(ends).toBe(2);
    expect(got).toEqual([1, 2, 3, 4, 5, 6]);
  });
});
