// The person's next message while a turn runs: queued to go when the turn ends, sent at once by
// stopping the turn (steering), or handed back to the message box when it cannot go.
import type { Thread } from "../types";
import { joinBlank, without } from "./core";
import { ThreadsSlice } from "./threads";

export abstract class TurnsSlice extends ThreadsSlice {
  queue = (id: string, text: string) => {
    const trimmed = text.trim();
    if (!trimmed) return;
    this.set((s) => ({ queued: { ...s.queued, [id]: joinBlank(s.queued[id], trimmed) } }));
  };

  steer = async (id: string, text: string) => {
    if (text.trim()) this.queue(id, text);
    if (this.state.queued[id] === undefined) return;
    this.set((s) => ({ steering: { ...s.steering, [id]: true } }));
    await this.stop(id);
  };

  unqueue = (id: string) => {
    const queued = this.state.queued[id];
    this.set((s) => ({ steering: without(s.steering, id) }));
    if (queued === undefined) return;
    this.set((s) => ({ queued: without(s.queued, id) }));
    this.handBack(id, queued);
  };

  takeReturned = (id: string) => this.set((s) => ({ returned: without(s.returned, id) }));

  /** Once a thread's turn is over, its queued text goes when the turn ended well or was steered. */
  protected turnEnded(thread: Thread) {
    const queued = this.state.queued[thread.id];
    if (queued === undefined || thread.status === "running") return;
    const wasSteering = !!this.state.steering[thread.id];
    this.set((st) => ({ queued: without(st.queued, thread.id), steering: without(st.steering, thread.id) }));
    if (thread.status === "done" || wasSteering) {
      void this.send(thread.id, queued).then((sent) => {
        if (!sent) this.handBack(thread.id, queued);
      });
    } else {
      this.handBack(thread.id, queued);
    }
  }

  private handBack(id: string, text: string) {
    this.set((s) => ({ returned: { ...s.returned, [id]: joinBlank(s.returned[id], text) } }));
  }
}
