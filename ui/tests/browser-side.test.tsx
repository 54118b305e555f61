import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { BrowserSidePanel } from "../src/screens/thread/BrowserSidePanel";
import { FloatingFrameHost } from "../src/components/browser/FloatingFrame";
import { StoreContext } from "../src/store/react";
import type { Store } from "../src/store/store";
import { FakeCore, item, makeStore, thread, tool } from "./fake";
import { installResizeObserver } from "./render";

const wait = { timeout: 3000 };

function show(store: Store, children: ReactNode) {
  return render(<StoreContext.Provider value={store}>{children}</StoreContext.Provider>);
}

function browserCore() {
  return new FakeCore({
    browser_watch: () => null,
    browser_unwatch: () => null,
    browser_mount: () => null,
    browser_unmount: () => null,
    open_url: () => null,
    browser_take_over: ({ on }) => on,
  });
}

/** Sends a message down the channel of the core's last browser watch. */
function sendWatch(core: FakeCore, message: unknown) {
  const watch = core.called("browser_watch").at(-1)!;
  const channel = String(watch.args.onState).replace("__CHANNEL__:", "");
  act(() => core.push({ channel, index: 0, message }));
}

beforeEach(installResizeObserver);
afterEach(cleanup);

describe("the browser side panel", () => {
  it("previews local addresses typed or seen in the thread, and refuses others", async () => {
    const core = browserCore();
    const store = makeStore(core);
    act(() => store.setPreviewTab("preview"));
    const items = [
      item("assistant", { text: "Vite is ready at http://localhost:5173/ and the API at http://127.0.0.1:8080/api." }),
      item("browser", { url: "http://localhost:4000/" }),
    ];
    show(store, <BrowserSidePanel threadId="t1" agent="Ada's agent" items={items} />);
    screen.getByRole("tab", { name: "Preview · localhost:5173" });
    screen.getByText("Open one of the addresses the agent printed, or type another.");
    expect(screen.getAllByRole("button", { name: /^(localhost|127)/ }).map((b) => b.textContent)).toEqual(["localhost:5173/", "127.0.0.1:8080/api"]);

    const field = screen.getByRole("textbox", { name: "Local address to preview" });
    expect(screen.getByRole("button", { name: "Open" }).hasAttribute("disabled")).toBe(true);
    fireEvent.change(field, { target: { value: "example.com" } });
    fireEvent.click(screen.getByRole("button", { name: "Open" }));
    screen.getByText("Only addresses of this machine open here (localhost, 127.0.0.1). Open others in your browser.");
    expect(screen.queryByTitle(/^Preview of/)).toBeNull();

    fireEvent.change(field, { target: { value: "0.0.0.0:8080" } });
    fireEvent.click(screen.getByRole("button", { name: "Open" }));
    const frame = screen.getByTitle("Preview of http://localhost:8080/") as HTMLIFrameElement;
    expect(frame.getAttribute("src")).toBe("http://localhost:8080/");
    expect(frame.getAttribute("sandbox")).toBe("allow-scripts allow-forms allow-same-origin allow-popups allow-modals");
    expect(screen.queryByText(/Only addresses of this machine/)).toBeNull();
    screen.getByRole("tab", { name: "Preview · localhost:8080" });

    fireEvent.click(screen.getByRole("button", { name: "Reload the preview" }));
    expect(screen.getByTitle("Preview of http://localhost:8080/")).not.toBe(frame);
    fireEvent.click(screen.getByRole("button", { name: "Open in your browser" }));
    await waitFor(() => expect(core.called("open_url").map((c) => c.args)).toEqual([{ url: "http://localhost:8080/" }]), wait);

    fireEvent.click(screen.getByRole("button", { name: "127.0.0.1:8080/api" }));
    screen.getByTitle("Preview of http://127.0.0.1:8080/api");
    // Closing the panel is the store's.
    act(() => store.openBrowserTab("preview"));
    expect(store.get().showPreview).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Close the preview" }));
    expect(store.get().showPreview).toBe(false);
  });

  it("without any address seen, the preview says how one appears", () => {
    const store = makeStore(browserCore());
    act(() => store.setPreviewTab("preview"));
    show(store, <BrowserSidePanel threadId="t1" agent="Ada's agent" items={[]} />);
    screen.getByRole("tab", { name: "Preview" });
    screen.getByText("When the agent starts a dev server, its address shows here. You can also type one, like localhost:3000.");
    expect(screen.queryByText("Seen in this thread:")).toBeNull();
  });

  it("the agent tab names who drives the page and where the agent last clicked", () => {
    const store = makeStore(browserCore());
    act(() => store.setPreviewTab("agent"));
    const items = [item("browser", { url: "https://shop.test/" }), tool("mcp__pelko__browser_click", { selector: "text='Add to cart'" })];
    const view = show(store, <BrowserSidePanel threadId="t1" agent="Ada's agent" items={items} />);
    screen.getByText("Ada's agent clicks “Add to cart”");
    expect((screen.getByRole("textbox", { name: "Website address" }) as HTMLInputElement).value).toBe("https://shop.test/");
    fireEvent.click(screen.getByRole("button", { name: "Float the page" }));
    expect(store.get().pip).toBe("t1");
    act(() => store.browserOwnership("t1", true));
    expect(screen.queryByText(/clicks/)).toBeNull();
    view.unmount();

    // Without a browser item there is no page to float.
    show(store, <BrowserSidePanel threadId="t1" agent="Ada's agent" items={[]} />);
    expect(screen.queryByRole("button", { name: "Float the page" })).toBeNull();
    expect(screen.queryByRole("button", { name: "Pop the page out" })).toBeNull();
  });

  it("names who drives the page only while the page is open here and someone drives it", async () => {
    const open = { kind: "state", target: "tab-1", tabs: [{ id: "tab-1", url: "https://shop.test/", title: "Shop" }], taken: false };
    const cases: { name: string; message: unknown; status: "running" | "idle"; taken?: boolean; floating?: boolean; line: string | null }[] = [
      { name: "the agent's turn runs", message: open, status: "running", line: "Ada's agent is driving this page" },
      { name: "the turn has ended", message: open, status: "idle", line: null },
      { name: "the browser is closed", message: { kind: "closed" }, status: "running", line: null },
      { name: "the browser is not known yet", message: null, status: "running", line: null },
      { name: "the person took it over", message: { ...open, taken: true }, status: "idle", taken: true, line: "You have the page" },
      { name: "the page floats over the app", message: open, status: "running", floating: true, line: null },
    ];
    for (const c of cases) {
      const core = browserCore();
      const store = makeStore(core);
      act(() => {
        store.set({ threads: [thread({ status: c.status })] });
        store.setPreviewTab("agent");
        if (c.taken) store.browserOwnership("t1", true);
        if (c.floating) store.floatBrowser("t1");
      });
      const view = show(store, <BrowserSidePanel threadId="t1" agent="Ada's agent" items={[item("browser", { url: "https://shop.test/" })]} />);
      if (c.message !== null && !c.floating) {
        await waitFor(() => expect(core.called("browser_watch").length).toBeGreaterThan(0), wait);
        sendWatch(core, c.message);
      }
      const line = view.container.querySelector(".browser-driver");
      expect(line?.textContent?.trim() ?? null, c.name).toBe(c.line);
      view.unmount();
    }
  });
});

describe("the floating frame", () => {
  it("floats the thread's browser, opens its thread, and docks itself when the thread goes", async () => {
    const core = browserCore();
    core.handlers.thread_items = () => [];
    core.handlers.thread_delete = () => null;
    const store = makeStore(core);
    act(() => store.set({ threads: [thread({ title: "" })] }));
    show(store, <FloatingFrameHost />);
    expect(screen.queryByRole("group", { name: /^The browser of the thread/ })).toBeNull();
    act(() => store.floatBrowser("t1"));
    screen.getByRole("group", { name: "The browser of the thread New thread" });
    screen.getByText("Opening Chromium…");
    await waitFor(() => expect(core.called("browser_watch")).toHaveLength(1), wait);
    fireEvent.click(screen.getByRole("button", { name: "New thread" }));
    await waitFor(() => expect(store.get().view).toEqual({ kind: "thread", id: "t1" }), wait);
    fireEvent.click(screen.getByRole("button", { name: "Make the frame large" }));
    screen.getByRole("button", { name: "Make the frame small" });

    await act(() => store.deleteThread("t1", false));
    expect(store.get().pip).toBeNull();
    expect(screen.queryByRole("group", { name: /^The browser of the thread/ })).toBeNull();
    expect(core.called("browser_unwatch")).toHaveLength(1);
  });
});
