// The microphone button of the message box: a start the core refuses shows the core's own
// sentence whole, and the recording's time runs only once the core says it records.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { MessageBox } from "../src/components/MessageBox";
import { StoreContext } from "../src/store/react";
import { FakeCore, flush, makeStore } from "./fake";

afterEach(cleanup);

const CAN_RECORD = { can_record: true, fetching: false, model_ready: true, recording: false };

async function box(core: FakeCore) {
  render(
    <StoreContext.Provider value={makeStore(core)}>
      <MessageBox text="" placeholder="Write" onChange={() => {}} onSend={() => {}} />
    </StoreContext.Provider>,
  );
  await act(flush);
}

describe("the microphone button", () => {
  it.each([
    "The microphone could not be opened: pw-record ended at once with status 1.",
    "The voice model could not be fetched: Could not resolve host: models.example. Check that this computer is online, then try again.",
  ])("a failure shows the core's sentence whole and starts no time: %s", async (sentence) => {
    const core = new FakeCore({
      voice_status: () => CAN_RECORD,
      voice_start: () => (sentence.startsWith("The microphone") ? Promise.reject(sentence) : null),
      voice_stop: () => Promise.reject(sentence),
    });
    await box(core);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Speak a message" })));
    if (!sentence.startsWith("The microphone")) {
      await act(async () => fireEvent.click(screen.getByRole("button", { name: "Stop recording" })));
    }
    await act(flush);
    expect(screen.getByRole("status").textContent).toBe(sentence);
    expect(screen.queryByText(/^\d+:\d\d$/)).toBeNull();
    expect(screen.getByRole("button", { name: "Speak a message" }).getAttribute("aria-pressed")).toBe("false");
  });

  it("counts the time only once the start has answered, and takes no second press meanwhile", async () => {
    let answer: (v: null) => void = () => {};
    const core = new FakeCore({
      voice_status: () => CAN_RECORD,
      voice_start: () => new Promise<null>((resolve) => (answer = resolve)),
    });
    await box(core);
    const mic = screen.getByRole("button", { name: "Speak a message" });
    await act(async () => fireEvent.click(mic));
    expect(screen.queryByText("0:00")).toBeNull();
    expect((mic as HTMLButtonElement).disabled).toBe(true);
    await act(async () => fireEvent.click(mic));
    expect(core.called("voice_start")).toHaveLength(1);
    await act(async () => answer(null));
    await act(flush);
    expect(screen.getByText("0:00")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Stop recording" }).getAttribute("aria-pressed")).toBe("true");
  });
});
