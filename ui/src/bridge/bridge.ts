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
  private listeners = new Map<string, Set<(payload: unknown) => void>>();
  private channels = new Map<
    string,
    { next: number; held: Map<number, PushMessage>; handler: (message: unknown) => void }
  >();
  private nextChannel = 1;

  constructor(private transport: Transport) {
    transport.setReceiver((message) => this.receive(message));
  }

  invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    return this.transport.invoke(cmd, args) as Promise<T>;
  }

  /** Subscribes to a core event; resolves once the listener is in place. */
  async listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten> {
    let set = this.listeners.get(event);
    if (!set) this.listeners.set(event, (set = new Set()));
    set.add(handler);
    return () => {
      set.delete(handler);
    };
  }

  openChannel(handler: (message: unknown) => void): Channel {
    const id = String(this.nextChannel++);
    this.channels.set(id, { next: 0, held: new Map(), handler });
    return { id, token: `__CHANNEL__:${id}`, close: () => this.channels.delete(id) };
  }

  private receive(message: PushMessage) {
    if ("event" in message && typeof message.event === "string") {
      for (const handler of [...(this.listeners.get(message.event) ?? [])]) {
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
