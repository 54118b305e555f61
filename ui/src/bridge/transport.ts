// The one place that knows how the page talks to the desktop shell.
//
// The shell puts `window.__PELKO__ = { key }` into the page before its script runs. A call is one
// JSON text {cmd, key, args} posted to the script message handler "pelko"; its reply is a JSON
// text {"ok": result} or {"err": sentence} (a rejected reply counts as a failure with its text).
// The shell pushes events and channel messages by evaluating `window.__PELKO__.receive(message)`
// with one JSON value (or its text): {"event": name, "payload": value} or
// {"channel": id, "index": n, "message": value} ({"channel": id, "index": n, "end": true} releases
// the channel), or an array of them. One evaluation of the shell carries many messages: it calls
// `window.__PELKO__.batch(run)`, and `run` hands them to `receive` one by one; the page takes
// them as one push. A page whose `__PELKO__` already brings its own `post(text) -> Promise<text>`
// (tests, other shells) is served through that instead of the message handler.

export type PushMessage =
  | { event: string; payload?: unknown }
  | { channel: string | number; index: number; message?: unknown; end?: boolean };

export interface Transport {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  /** `batch`, when given, runs a function whose messages make one push. */
  setReceiver(receive: (message: PushMessage) => void, batch?: (run: () => void) => void): void;
}

interface ShellGlobal {
  key?: string;
  post?: (text: string) => Promise<unknown>;
  receive?: (message: unknown) => void;
  batch?: (run: () => void) => void;
}

interface WebkitGlobal {
  webkit?: { messageHandlers?: Record<string, { postMessage(value: unknown): Promise<unknown> }> };
  __PELKO__?: ShellGlobal;
}

export const NOT_CONNECTED = "Pelko Desktop's window is not connected to the app.";

function shellGlobal(): ShellGlobal | undefined {
  return (globalThis as unknown as WebkitGlobal).__PELKO__;
}

function readReply(reply: unknown): unknown {
  const value = typeof reply === "string" ? JSON.parse(reply) : reply;
  if (value && typeof value === "object") {
    const envelope = value as Record<string, unknown>;
    if ("err" in envelope) throw envelope.err;
    if ("ok" in envelope) return envelope.ok;
  }
  throw "Pelko Desktop sent an answer the page cannot read.";
}

function failureText(failure: unknown): unknown {
  if (typeof failure === "string") return failure;
  if (failure instanceof Error) return failure.message;
  return failure;
}

export function shellTransport(): Transport {
  return {
    async invoke(cmd, args) {
      const shell = shellGlobal();
      const text = JSON.stringify({ cmd, key: shell?.key ?? "", args });
      let reply: unknown;
      try {
        if (shell?.post) {
          reply = await shell.post(text);
        } else {
          const handler = (globalThis as unknown as WebkitGlobal).webkit?.messageHandlers?.pelko;
          if (!shell || !handler) throw NOT_CONNECTED;
          reply = await handler.postMessage(text);
        }
      } catch (failure) {
        throw failureText(failure);
      }
      return readReply(reply);
    },
    setReceiver(receive, batch = (run) => run()) {
      const g = globalThis as unknown as WebkitGlobal;
      const shell = g.__PELKO__ ?? (g.__PELKO__ = {});
      const one = (value: unknown) => {
        if (value && typeof value === "object") receive(value as PushMessage);
      };
      shell.batch = batch;
      shell.receive = (message: unknown) => {
        const value = typeof message === "string" ? JSON.parse(message) : message;
        if (!Array.isArray(value)) return one(value);
        batch(() => {
          for (const each of value) {
            try {
              one(each);
            } catch (error) {
              console.error(error);
            }
          }
        });
      };
    },
  };
}
