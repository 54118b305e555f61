// Keys and clicks that the engine hands over out of the order the person made them: each key's
// text ends in the field that had the focus when the key was made, and Send sends what the box
// held at the click.
import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { MessageBox, useDraft } from "../src/components/MessageBox";
import { TypingOrder } from "../src/lib/typing";
import { StoreContext } from "../src/store/react";
import { FakeCore, flush, makeStore } from "./fake";

afterEach(cleanup);

function stamped<E extends Event>(event: E, stamp: number): E {
  Object.defineProperty(event, "timeStamp", { value: stamp });
  return event;
}

/** A key made at `stamp` reaching whatever has the focus now, as the engine hands it over. */
function key(ch: string, stamp: number) {
  const target = (document.activeElement ?? document.body) as HTMLElement;
  const down = stamped(new KeyboardEvent("keydown", { key: ch, bubbles: true, cancelable: true }), stamp);
  if (!target.dispatchEvent(down)) return;
  if (target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement) {
    target.setRangeText(ch, target.selectionStart ?? 0, target.selectionEnd ?? 0, "end");
    target.dispatchEvent(new Event("input", { bubbles: true }));
  }
}

/** A press of the pointer made at `stamp` on `el`, which then has the focus. */
function press(el: HTMLElement, stamp: number) {
  el.dispatchEvent(stamped(new PointerEvent("pointerdown", { bubbles: true }), stamp));
  el.focus();
}

describe("the typing order", () => {
  function form() {
    const root = document.createElement("form");
    root.innerHTML = `<input name="a"><input name="b"><button type="button">Go</button>`;
    document.body.append(root);
    const [a, b] = [...root.querySelectorAll("input")];
    const order = new TypingOrder(root);
    return { root, a, b, button: root.querySelector("button")!, order };
  }

  it.each([
    // [what happens, the events in the order they arrive (each with the time it was made, and
    // the field a key arrives in), A, B]
    ["in order", "a1 a2 click5 b6 b7", "12", "67"],
    ["keys made before the click arrive after it", "a1 a2 click5 b3 b4 b6", "1234", "6"],
    ["a key made after the click arrives before it", "a1 a2 a6 click5 b7", "12", "67"],
    ["a key made with the click, in the same instant, arrives first", "a1 a5 click5 b6", "1", "56"],
  ])("%s", async (_, script, inA, inB) => {
    const { a, b, order } = form();
    a.focus();
    for (const step of script.split(" ")) {
      const stamp = Number(step.replace(/\D/g, ""));
      if (step.startsWith("click")) press(b, stamp);
      else key(String(stamp), stamp);
      await act(async () => new Promise((r) => setTimeout(r, 0)));
    }
    expect([a.value, b.value]).toEqual([inA, inB]);
    order.stop();
  });

  it("a key that arrives on a clicked button after the click goes back to the field it was typed in", () => {
    const { a, button, order } = form();
    a.focus();
    key("x", 1);
    press(button, 5);
    key("y", 3);
    expect(a.value).toBe("xy");
    expect(order.valueBefore(a, 5)).toBe("xy");
    order.stop();
  });
});

describe("Send in the message box", () => {
  function Box({ onSend }: { onSend: (text: string) => void }) {
    const draft = useDraft();
    return <MessageBox draft={draft} placeholder="Write" onSend={() => onSend(draft.text)} />;
  }

  it("sends the keys made before the click, also those that arrive after it, and none made after", async () => {
    const core = new FakeCore({ voice_status: () => ({ can_record: false }) });
    const sent = vi.fn();
    render(
      <StoreContext.Provider value={makeStore(core)}>
        <Box onSend={sent} />
      </StoreContext.Provider>,
    );
    await act(flush);
    const box = screen.getByRole("textbox", { name: "Message to the agent" }) as HTMLTextAreaElement;
    box.focus();
    await act(async () => "fix the ".split("").forEach((c, i) => key(c, 10 + i)));
    const send = screen.getByRole("button", { name: "Send" });
    await act(async () => {
      press(send, 40);
      send.dispatchEvent(stamped(new MouseEvent("click", { bubbles: true }), 40));
      "cart".split("").forEach((c, i) => key(c, 30 + i));
      key("!", 50);
    });
    await act(async () => new Promise((r) => setTimeout(r, 200)));
    expect(sent).toHaveBeenCalledTimes(1);
    expect(sent).toHaveBeenCalledWith("fix the cart");
  });
});
