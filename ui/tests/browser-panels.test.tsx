import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { BrowserPanel } from "../src/components/browser/BrowserPanel";
import { inBrowserChain } from "../src/components/browser/useBrowser";
import { StoreContext } from "../src/store/react";
import type { Store } from "../src/store/store";
import { deferred, FakeCore, type Handler, makeStore } from "./fake";
import { installResizeObserver } from "./render";

const wait = { timeout: 3000 };
const SURFACE = "Chromium browser controlled by the agent";
const STATE = {
  kind: "state",
  native: true,
  target: "tab-1",
  taken: false,
  tabs: [
    { id: "tab-1", url: "https://shop.test/cart", title: "Cart" },
    { id: "tab-2", url: "https://pay.test/", title: "" },
  ],
};

/** A core whose browser watch messages the test sends down the channel of the last watch. */
function browserCore(handlers: Record<string, Handler> = {}) {
  const core = new FakeCore({
    browser_watch: () => null,
    browser_unwatch: () => null,
    browser_mount: () => null,
    browser_unmount: () => null,
    ...handlers,
  });
  const sent = new Map<string, number>();
  const send = (message: unknown) => {
    const watch = core.called("browser_watch").at(-1)!;
    const channel = String(watch.args.onState).replace("__CHANNEL__:", "");
    const index = sent.get(channel) ?? 0;
    sent.set(channel, index + 1);
    act(() => core.push({ channel, index, message }));
  };
  return { core, send };
}

function show(store: Store, children: ReactNode) {
  return render(<StoreContext.Provider value={store}>{children}</StoreContext.Provider>);
}

let rect = { x: 0, y: 0, width: 0, height: 0 };
const measureElement = HTMLElement.prototype.getBoundingClientRect;
beforeEach(() => {
  installResizeObserver();
  rect = { x: 10.5, y: 40, width: 400, height: 300 };
  // jsdom lays nothing out: the surface reports the rectangle the test gives.
  HTMLElement.prototype.getBoundingClientRect = function () {
    const r = this.classList.contains("browser-surface") ? rect : { x: 0, y: 0, width: 0, height: 0 };
    return { ...r, top: r.y, left: r.x, right: r.x + r.width, bottom: r.y + r.height, toJSON: () => r } as DOMRect;
  };
  Object.defineProperty(window, "devicePixelRatio", { value: 2, configurable: true });
});
afterEach(() => {
  cleanup();
  HTMLElement.prototype.getBoundingClientRect = measureElement;
});

describe("watching a thread's browser", () => {
  it("two panels of one thread share one watch, and the last to go ends it once", async () => {
    const { core, send } = browserCore();
    const store = makeStore(core);
    const first = show(store, <BrowserPanel threadId="t1" start="https://shop.test/" />);
    const second = show(store, <BrowserPanel threadId="t1" start="" />);
    await waitFor(() => expect(core.called("browser_watch")).toHaveLength(1), wait);
    expect(screen.getAllByText("Connecting to the browser…")).toHaveLength(2);
    const { args } = core.called("browser_watch")[0];
    expect(args.id).toBe("t1");
    expect(args.subscription).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(String(args.onState)).toMatch(/^__CHANNEL__:\d+$/);

    send(STATE);
    expect(screen.getAllByRole("group", { name: SURFACE })).toHaveLength(2);
    // The field follows the tab in front; a tab without a title shows its address.
    expect(screen.getAllByRole<HTMLInputElement>("textbox", { name: "Website address" }).map((f) => f.value)).toEqual([
      "https://shop.test/cart",
      "https://shop.test/cart",
    ]);
    expect(screen.getAllByRole("tab", { name: "https://pay.test/" })[0].hasAttribute("disabled")).toBe(true);

    first.unmount();
    expect(core.called("browser_unwatch")).toHaveLength(0);
    second.unmount();
    expect(core.called("browser_unwatch").map((c) => c.args)).toEqual([{ subscription: args.subscription }]);
    expect(core.called("browser_watch")).toHaveLength(1);
  });

  it("a closed browser is watched again after 1.2 s and shows up by itself", async () => {
    const { core, send } = browserCore();
    const store = makeStore(core);
    show(store, <BrowserPanel threadId="t1" start="" />);
    await waitFor(() => expect(core.called("browser_watch")).toHaveLength(1), wait);
    // Taken before the message: the panel's render after it may take a while on a busy machine.
    const closedAt = Date.now();
    send({ kind: "closed" });
    screen.getByText("Open a website to browse and sign in. Connections are kept for this conversation.");
    screen.getByText("Closed");
    await waitFor(() => expect(core.called("browser_watch")).toHaveLength(2), wait);
    expect(Date.now() - closedAt).toBeGreaterThanOrEqual(1150);
    const [before, after] = core.called("browser_watch").map((c) => c.args);
    expect(after.subscription).toBe(before.subscription);
    expect(after.onState).not.toBe(before.onState);
    send(STATE);
    screen.getByRole("group", { name: SURFACE });
    expect(screen.queryByText("Closed")).toBeNull();
  });

  it("a failing watch shows its sentence and tries again after 2 s", async () => {
    let fails = true;
    let failedAt = 0;
    const { core, send } = browserCore({
      browser_watch: () => {
        if (fails) {
          failedAt = Date.now();
          throw "This thread no longer exists.";
        }
        return null;
      },
    });
    const store = makeStore(core);
    show(store, <BrowserPanel threadId="t1" start="" />);
    await screen.findByText("This thread no longer exists. Reconnecting…", undefined, wait);
    fails = false;
    await waitFor(() => expect(core.called("browser_watch")).toHaveLength(2), wait);
    expect(Date.now() - failedAt).toBeGreaterThanOrEqual(1900);
    send(STATE);
    expect(screen.queryByText(/Reconnecting…/)).toBeNull();
  });

  it("a floating or popped-out browser is not watched here and says where it is", async () => {
    const { core, send } = browserCore({ browser_pop_out: () => ({ label: "pip-1", wayland: true }), browser_pop_in: () => null });
    const store = makeStore(core);
    // The store listens to "pip-closed" from its start-up on.
    await act(() => store.init());
    show(store, <BrowserPanel threadId="t1" start="" />);
    await waitFor(() => expect(core.called("browser_watch")).toHaveLength(1), wait);
    send(STATE);

    act(() => store.floatBrowser("t1"));
    screen.getByText("The page is shown in a floating frame, over the rest of the app.");
    expect(core.called("browser_unwatch")).toHaveLength(1);
    expect(screen.queryByRole("group", { name: SURFACE })).toBeNull();
    expect(screen.getByRole("textbox", { name: "Website address" }).hasAttribute("disabled")).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Bring back here" }));
    expect(store.get().pip).toBeNull();
    await waitFor(() => expect(core.called("browser_watch")).toHaveLength(2), wait);
    send(STATE);

    // Popping out the floating browser ends the floating frame.
    act(() => store.floatBrowser("t1"));
    await act(() => store.popOut("t1"));
    expect(store.get().pip).toBeNull();
    screen.getByText(
      "The page is shown in a window of its own. Choose Always on Top in its window menu (Alt+Space) to keep it in sight.",
    );
    fireEvent.click(screen.getByRole("button", { name: "Bring back here" }));
    await waitFor(() => expect(core.called("browser_pop_in").map((c) => c.args)).toEqual([{ id: "t1" }]), wait);
    expect(core.called("browser_watch")).toHaveLength(2);
    act(() => core.emit("pip-closed", { thread_id: "t1" }));
    expect(store.get().popped).toEqual({});
    await waitFor(() => expect(core.called("browser_watch")).toHaveLength(3), wait);
    send(STATE);
    screen.getByRole("group", { name: SURFACE });
  });
});

describe("the native surface", () => {
  it("mounts at its physical bounds, hides under a dialog and unmounts after its last send", async () => {
    const held = deferred<null>();
    let hold = false;
    const { core, send } = browserCore({ browser_mount: () => (hold ? held.promise : null) });
    const store = makeStore(core);
    const view = show(store, <BrowserPanel threadId="t1" start="" />);
    await waitFor(() => expect(core.called("browser_watch")).toHaveLength(1), wait);
    send(STATE);
    await waitFor(() => expect(core.called("browser_mount")).toHaveLength(1), wait);
    const first = core.called("browser_mount")[0].args;
    expect(first).toMatchObject({ id: "t1", bounds: { x: 21, y: 80, width: 800, height: 600 }, visible: true });
    expect(first.instance).toMatch(/^[0-9a-f-]{36}$/);

    const dialog = document.createElement("div");
    dialog.setAttribute("role", "dialog");
    dialog.setAttribute("data-state", "open");
    act(() => document.body.append(dialog));
    await waitFor(() => expect(core.called("browser_mount").at(-1)!.args.visible).toBe(false), wait);
    act(() => dialog.remove());
    await waitFor(() => expect(core.called("browser_mount").at(-1)!.args.visible).toBe(true), wait);

    act(() => store.openPalette());
    await waitFor(() => expect(core.called("browser_mount").at(-1)!.args.visible).toBe(false), wait);
    act(() => store.closePalette());
    await waitFor(() => expect(core.called("browser_mount").at(-1)!.args.visible).toBe(true), wait);

    // A scroll that changes nothing sends nothing; a resize sends the new place.
    const count = core.called("browser_mount").length;
    act(() => window.dispatchEvent(new Event("scroll")));
    await new Promise((r) => setTimeout(r, 80));
    expect(core.called("browser_mount")).toHaveLength(count);
    hold = true;
    rect = { x: 0, y: 0, width: 100, height: 50 };
    act(() => window.dispatchEvent(new Event("resize")));
    await waitFor(() => expect(core.called("browser_mount")).toHaveLength(count + 1), wait);
    expect(core.called("browser_mount").at(-1)!.args.bounds).toEqual({ x: 0, y: 0, width: 200, height: 100 });

    view.unmount();
    await new Promise((r) => setTimeout(r, 20));
    expect(core.called("browser_unmount")).toHaveLength(0);
    held.resolve(null);
    await waitFor(() => expect(core.called("browser_unmount").map((c) => c.args)).toEqual([{ id: "t1", instance: first.instance }]), wait);
    expect(core.called("browser_mount")).toHaveLength(count + 1);
  });

  it("shows a failing mount's sentence in its place and sends again on the next change", async () => {
    let refuse = true;
    const { core, send } = browserCore({
      browser_mount: () => {
        if (refuse) throw "The browser window is closed.";
        return null;
      },
    });
    const store = makeStore(core);
    show(store, <BrowserPanel threadId="t1" start="" />);
    await waitFor(() => expect(core.called("browser_watch")).toHaveLength(1), wait);
    send(STATE);
    const surface = screen.getByRole("group", { name: SURFACE });
    await waitFor(() => expect(surface.textContent).toBe("The browser window is closed."), wait);
    // Its own text appearing is no change of place: nothing more is sent.
    await new Promise((r) => setTimeout(r, 100));
    expect(core.called("browser_mount")).toHaveLength(1);
    refuse = false;
    act(() => window.dispatchEvent(new Event("resize")));
    await waitFor(() => expect(core.called("browser_mount")).toHaveLength(2), wait);
    expect(core.called("browser_mount")[1].args).toEqual(core.called("browser_mount")[0].args);
    await waitFor(() => expect(surface.textContent).toBe(""), wait);
  });
});

describe("the person's use of the browser", () => {
  it("opens a typed address, takes the page and gives it back", async () => {
    const { core, send } = browserCore({ browser_person_open: () => null, browser_take_over: ({ on }) => on, browser_person_tab: () => null });
    const store = makeStore(core);
    show(store, <BrowserPanel threadId="t1" start="" />);
    await waitFor(() => expect(core.called("browser_watch")).toHaveLength(1), wait);
    const field = screen.getByRole("textbox", { name: "Website address" });
    fireEvent.submit(field.closest("form")!);
    expect(store.get().error).toBe("Enter a website address.");
    expect(core.called("browser_person_open")).toHaveLength(0);

    fireEvent.change(field, { target: { value: "shop.test/cart" } });
    fireEvent.click(screen.getByRole("button", { name: "Open" }));
    await waitFor(() => expect(store.get().taken.t1).toBe(true), wait);
    expect(core.called("browser_person_open").map((c) => c.args)).toEqual([{ id: "t1", url: "https://shop.test/cart" }]);

    send({ ...STATE, taken: true });
    screen.getByText("You have the browser. Click and type directly into the page. The agent waits.");
    screen.getByRole("group", { name: "Interactive Chromium browser" });
    fireEvent.click(screen.getAllByRole("tab", { name: "https://pay.test/" })[0]);
    await waitFor(() => expect(core.called("browser_person_tab").map((c) => c.args)).toEqual([{ id: "t1", target: "tab-2" }]), wait);
    fireEvent.click(screen.getByRole("button", { name: "Give back to the agent" }));
    await waitFor(() => expect(store.get().taken.t1).toBeUndefined(), wait);
    expect(core.called("browser_take_over").map((c) => c.args)).toEqual([{ id: "t1", on: false }]);
    // The next state from the core says the agent has it again; the store follows the view.
    send({ ...STATE, taken: false });
    screen.getByRole("button", { name: "Take over" });
    expect(screen.getByRole("button", { name: "Back" }).hasAttribute("disabled")).toBe(true);
  });

  it("runs one thread's commands one after another, whether each succeeds or fails", async () => {
    const store = makeStore(new FakeCore());
    const order: string[] = [];
    const first = deferred();
    const a = inBrowserChain(store, "t1", async () => {
      order.push("a starts");
      await first.promise;
      order.push("a ends");
    });
    const b = inBrowserChain(store, "t1", async () => {
      order.push("b starts");
      throw "refused";
    });
    const c = inBrowserChain(store, "t1", async () => order.push("c starts"));
    const other = inBrowserChain(store, "t2", async () => order.push("other thread"));
    await other;
    expect(order).toEqual(["a starts", "other thread"]);
    first.reject("the first failed");
    await expect(a).rejects.toBe("the first failed");
    await expect(b).rejects.toBe("refused");
    await c;
    expect(order).toEqual(["a starts", "other thread", "b starts", "c starts"]);
  });
});
