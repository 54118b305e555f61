// A fake core behind the page's transport: scripted answers, a call log, and events on demand.
import { Bridge } from "../src/bridge/bridge";
import { makeApi } from "../src/bridge/commands";
import type { PushMessage, Transport } from "../src/bridge/transport";
import { Store } from "../src/store/store";
import type { Thread, ThreadItem } from "../src/types";

export type Handler = (args: Record<string, unknown>) => unknown;

export class FakeCore implements Transport {
  calls: { cmd: string; args: Record<string, unknown> }[] = [];
  handlers: Record<string, Handler> = {};
  private receive: (m: PushMessage) => void = () => {};
  private batch: (run: () => void) => void = (run) => run();

  constructor(handlers: Record<string, Handler> = {}) {
    this.handlers = {
      projects_list: () => [],
      threads_list: () => [],
      providers_list: () => [{ id: "claude", name: "Claude Code", installed: true }],
      approvals_waiting: () => [],
      personas_list: () => [],
      threads_archived: () => [],
      ...handlers,
    };
  }

  async invoke(cmd: string, args: Record<string, unknown>) {
    this.calls.push({ cmd, args });
    const handler = this.handlers[cmd];
    if (!handler) throw "This part of Pelko is not built yet.";
    return await handler(args);
  }

  setReceiver(receive: (m: PushMessage) => void, batch?: (run: () => void) => void) {
    this.receive = receive;
    if (batch) this.batch = batch;
  }

  emit(event: string, payload?: unknown) {
    this.receive({ event, payload });
  }

  push(message: PushMessage) {
    this.receive(message);
  }

  /** The messages as the shell carries them in one push. */
  pushAll(messages: PushMessage[]) {
    this.batch(() => {
      for (const m of messages) this.receive(m);
    });
  }

  called(cmd: string) {
    return this.calls.filter((c) => c.cmd === cmd);
  }
}

export function makeStore(core: FakeCore, now?: () => number) {
  const bridge = new Bridge(core);
  return new Store({ api: makeApi(bridge), bridge, now });
}

/** A promise whose answer the test gives later. */
export function deferred<T = unknown>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export const flush = () => new Promise((r) => setTimeout(r, 0));

export function thread(over: Partial<Thread> = {}): Thread {
  return {
    id: "t1",
    project_id: "p1",
    title: "Fix the build",
    provider: "claude",
    model: "",
    effort: "",
    access: "edit",
    cwd: "/tmp/p1",
    branch: "",
    session_id: "",
    status: "idle",
    unread: false,
    cost_usd: 0,
    tokens_in: 0,
    tokens_out: 0,
    origin: null,
    persona_id: null,
    created_at: 1000,
    updated_at: 1000,
    ...over,
  };
}

let nextId = 1;
export function item(kind: string, data: Record<string, unknown> = {}, over: Partial<ThreadItem> = {}): ThreadItem {
  return { id: nextId++, thread_id: "t1", kind, data, created_at: 1000 + nextId, ...over };
}
export function tool(name: string, inp: Record<string, unknown> = {}, extra: Record<string, unknown> = {}) {
  return item("tool", { name, input: inp, ...extra });
}
