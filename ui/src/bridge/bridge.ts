import type { PushMessage, Transport } from "./transport";

export type Unlisten = () => void;

// A channel the page opens for a command that streams back to it. Messages are handed to the
// handler one at a time in the order the core sent them; one that arrives early waits for its
// predecessors.
export interface Channel {
  id: string;
  /** The form the core takes as an argument: "__CHANNEL__:" and the id. */
  token: string;
  close(): void;
}

export class Bridge {
  // Each event's handlers, replaced (not changed) on listen and unlisten, so that a dispatch reads
  // them without a copy and a handler let go of during a dispatch is still called in it.
  private listeners = new Map<string, readonly ((payload: unknown) => void)[]>();
  private channels = new Map<
    string,
    { next: number; held: Map<number, PushMessage>; handler: (message: unknown) => void }
  >();
  private nextChannel = 1;
  private depth = 0;
  private batchEnds: (() => void)[] = [];

  constructor(private transport: Transport) {
    transport.setReceiver(
      (message) => this.receive(message),
      (run) => this.batch(run),
    );
  }

  invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    return this.transport.invoke(cmd, args) as Promise<T>;
  }

  /** Subscribes to a core event; resolves once the listener is in place. */
  async listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten> {
    const known = this.listeners.get(event) ?? [];
    if (!known.includes(handler)) this.listeners.set(event, [...known, handler]);
    return () => {
      const left = (this.listeners.get(event) ?? []).filter((h) => h !== handler);
      if (left.length) this.listeners.set(event, left);
      else this.listeners.delete(event);
    };
  }

  /** Whether the messages being handed out are one push of several. */
  get inBatch(): boolean {
    return this.depth > 0;
  }

  /** Calls `end` after each push of several messages, once all of them are handed out. */
  onBatchEnd(end: () => void): Unlisten {
    this.batchEnds = [...this.batchEnds, end];
    return () => {
      this.batchEnds = this.batchEnds.filter((e) => e !== end);
    };
  }

  /** Hands out the messages that `run` receives as one push. */
  batch(run: () => void) {
    this.depth += 1;
    try {
      run();
    } finally {
      this.depth -= 1;
      if (this.depth === 0) {
        for (const end of this.batchEnds) {
          try {
            end();
          } catch (error) {
            console.error(error);
          }
        }
      }
    }
  }

  openChannel(handler: (message: unknown) => void): Channel {
    const id = String(this.nextChannel++);
    this.channels.set(id, { next: 0, held: new Map(), handler });
    return { id, token: `__CHANNEL__:${id}`, close: () => this.channels.delete(id) };
  }

  private receive(message: PushMessage) {
    if ("event" in message && typeof message.event === "string") {
      for (const handler of this.listeners.get(message.event) ?? []) {
        try {
          handler(message.payload);
        } catch (error) {
          console.error(error);
        }
      }
      return;
    }
    if (!("channel" in message)) return;
    const channel = this.channels.get(String(message.channel));
    if (!channel || typeof message.index !== "number") return;
    channel.held.set(message.index, message);
    for (;;) {
      const ready = channel.held.get(channel.next);
      if (!ready || !("channel" in ready)) return;
      channel.held.delete(channel.next);
      channel.next += 1;
      if (ready.end) {
        this.channels.delete(String(message.channel));
        return;
      }
      try {
        channel.handler(ready.message);
      } catch (error) {
        console.error(error);
      }
    }
  }
}

// Failures become text by one rule: a string as it is, an error's message, else a fixed sentence.
export function errorText(failure: unknown): string {
  if (typeof failure === "string") return failure;
  if (failure instanceof Error) return failure.message;
  if (failure && typeof failure === "object" && typeof (failure as { message?: unknown }).message === "string") {
    return (failure as { message: string }).message;
  }
  return "Something went wrong.";
}
