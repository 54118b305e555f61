// Device sign-in, driven by fake timers: the poll delay, slow_down, expiry, failures and a place
// that goes away; then the connect prompt and the settings dialog over a fake core.
import { act, cleanup, fireEvent, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { EXPIRED_TEXT, IDLE_SIGN_IN, safePageUrl, type SignInState, SignInRun, UNSAFE_PAGE_TEXT } from "../src/lib/signin";
import { FakeCore } from "./fake";
import { renderApp, settle } from "./render";

afterEach(() => {
  vi.useRealTimers();
  cleanup();
  localStorage.clear();
});

const LOGIN = { device_code: "dev-1", user_code: "WXYZ-1234", url: "https://pelko.example/device", interval: 5, expires_in: 600 };

function harness(answers: unknown[], login: Record<string, unknown> = LOGIN) {
  const polls: number[] = [];
  let state: SignInState = { ...IDLE_SIGN_IN };
  const deps = {
    start: vi.fn(async () => login as never),
    poll: vi.fn(async () => {
      polls.push(Date.now());
      const answer = answers.length ? answers.shift() : "pending";
      if (answer instanceof Error) throw answer.message;
      return answer;
    }),
    refresh: vi.fn(async () => {}),
    now: () => Date.now(),
    update: (patch: Partial<SignInState>) => (state = { ...state, ...patch }),
    onSuccess: vi.fn(),
  };
  const run = new SignInRun(deps);
  return { run, deps, polls, state: () => state };
}

const advance = (ms: number) => vi.advanceTimersByTimeAsync(ms);

describe("the device sign-in routine", () => {
  it.each([
    ["an interval of 0", 0, ["pending", "pending", "pending"], [2000, 2000, 2000]],
    ["an interval of 1", 1, ["pending", "pending"], [2000, 2000]],
    ["an interval of 5", 5, ["pending", "pending"], [5000, 5000]],
    ["two slow_down answers", 2, ["slow_down", "slow_down", "pending", "pending"], [2000, 7000, 12000, 12000]],
  ])("%s spaces the polls as the cloud asks", async (_name, interval, answers, gaps) => {
    vi.useFakeTimers();
    const h = harness([...answers], { ...LOGIN, interval });
    const t0 = Date.now();
    void h.run.go();
    await advance(0);
    expect(h.state()).toMatchObject({ login: { user_code: "WXYZ-1234" }, starting: true, error: null });
    await advance(gaps.reduce((a, b) => a + b, 0));
    const seen = h.polls.map((at, i) => at - (i ? h.polls[i - 1] : t0));
    expect(seen).toEqual(gaps);
    expect(h.deps.poll).toHaveBeenCalledWith("dev-1");
    h.run.stop();
  });

  it("done refreshes, hides the code, ends starting and runs the success action once", async () => {
    vi.useFakeTimers();
    const h = harness(["pending", "done"], { ...LOGIN, interval: 2 });
    void h.run.go();
    await advance(4000);
    expect(h.deps.refresh).toHaveBeenCalledTimes(1);
    expect(h.deps.onSuccess).toHaveBeenCalledTimes(1);
    expect(h.state()).toEqual({ login: null, error: null, starting: false });
    await advance(60_000);
    expect(h.deps.poll).toHaveBeenCalledTimes(2);
  });

  it("an expired answer ends polling at once with the expiry text", async () => {
    vi.useFakeTimers();
    const h = harness(["expired"], { ...LOGIN, interval: 2 });
    void h.run.go();
    await advance(2000);
    expect(h.state()).toEqual({ login: null, error: EXPIRED_TEXT, starting: false });
    await advance(60_000);
    expect(h.deps.poll).toHaveBeenCalledTimes(1);
    expect(h.deps.onSuccess).not.toHaveBeenCalled();
  });

  it("the deadline of expires_in ends polling without success", async () => {
    vi.useFakeTimers();
    const h = harness([], { ...LOGIN, interval: 2, expires_in: 7 });
    void h.run.go();
    await advance(30_000);
    // polls at 2, 4 and 6 s; at 8 s the deadline has passed
    expect(h.deps.poll).toHaveBeenCalledTimes(4);
    expect(h.state()).toEqual({ login: null, error: EXPIRED_TEXT, starting: false });
  });

  it.each([
    ["the start", true, "Pelko did not answer. Check the connection and try again."],
    ["a poll", false, "Pelko did not send a key. Try signing in again."],
  ])("a failure of %s removes the code and shows its text", async (_name, atStart, text) => {
    vi.useFakeTimers();
    const h = harness(atStart ? [] : [new Error(text)], { ...LOGIN, interval: 2 });
    if (atStart) h.deps.start.mockImplementation(async () => Promise.reject(text));
    void h.run.go();
    await advance(2000);
    expect(h.state()).toEqual({ login: null, error: text, starting: false });
    expect(h.deps.onSuccess).not.toHaveBeenCalled();
  });

  it("a run stopped while the code shows polls no more and changes nothing", async () => {
    vi.useFakeTimers();
    const h = harness(["done"], { ...LOGIN, interval: 2 });
    void h.run.go();
    await advance(1000);
    const before = h.state();
    h.run.stop();
    await advance(60_000);
    expect(h.deps.poll).not.toHaveBeenCalled();
    expect(h.deps.refresh).not.toHaveBeenCalled();
    expect(h.state()).toBe(before);
  });

  it("a run stopped while a poll is on its way ignores its answer", async () => {
    vi.useFakeTimers();
    let answer!: (v: unknown) => void;
    const h = harness([], { ...LOGIN, interval: 2 });
    h.deps.poll.mockImplementation(() => new Promise((r) => (answer = r)));
    void h.run.go();
    await advance(2000);
    h.run.stop();
    answer("done");
    await advance(0);
    expect(h.deps.refresh).not.toHaveBeenCalled();
    expect(h.deps.onSuccess).not.toHaveBeenCalled();
  });
});

function signedOutCore(extra: Record<string, (a: Record<string, unknown>) => unknown> = {}) {
  let connected = false;
  const core = new FakeCore({
    pelko_status: () => ({ connected, host: "https://pelko.example" }),
    workspaces_overview: () => ({ signed_in: connected, host: "https://pelko.example", workspaces: [], assignments: [], spend: [] }),
    notify_muted: () => null,
    projects_pelko: () => [],
    asks_for_me: () => [],
    pelko_login_start: () => ({ ...LOGIN, interval: 2 }),
    open_url: () => null,
    ...extra,
  });
  return { core, connect: () => (connected = true) };
}

const flushFake = async (ms = 0) => {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
};

describe("the confirmation page's address", () => {
  it.each([
    ["https://pelko.example/device?code=1", true],
    ["http://127.0.0.1:8123/device", true],
    ["http://localhost:9/device", true],
    ["http://[::1]:9/device", true],
    ["http://pelko.example/device", false],
    ["http://127.0.0.1.evil.example/device", false],
    ["javascript:alert(1)", false],
    ["file:///etc/passwd", false],
    ["pelko.example/device", false],
    ["", false],
  ])("%s may open: %s", (url, yes) => {
    expect(safePageUrl(url)).toBe(yes);
  });
});

describe("the connect prompt", () => {
  it("shows while signed out, signs in through the code and closes on success", async () => {
    const { core, connect } = signedOutCore({
      pelko_login_poll: () => {
        connect();
        return "done";
      },
    });
    const store = await renderApp(core);
    const dialog = await screen.findByRole("dialog", { name: "Your agents, connected to your team." });
    expect(document.activeElement?.textContent).toBe("Your agents, connected to your team.");
    vi.useFakeTimers();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Connect to Pelko" })));
    await flushFake();
    expect(screen.getByText("WXYZ-1234")).toBeTruthy();
    expect(screen.getByText("Waiting for confirmation…")).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Open browser again" })));
    expect(core.called("open_url").map((c) => c.args)).toEqual([{ url: LOGIN.url }]);
    await flushFake(2000);
    await flushFake();
    expect(core.called("pelko_login_poll")[0].args).toEqual({ deviceCode: "dev-1" });
    expect(store.get().pelko?.connected).toBe(true);
    expect(dialog.isConnected).toBe(false);
  });

  it("closing it while a code shows stops polling; the account stays signed out", async () => {
    const { core } = signedOutCore({ pelko_login_poll: () => "done" });
    const store = await renderApp(core);
    await screen.findByRole("dialog", { name: "Your agents, connected to your team." });
    vi.useFakeTimers();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Connect to Pelko" })));
    await flushFake();
    screen.getByText("WXYZ-1234");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Continue without an account" })));
    await flushFake(30_000);
    expect(core.called("pelko_login_poll")).toEqual([]);
    expect(store.get().pelko?.connected).toBe(false);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("a confirmation page that is no safe address is reported, never opened", async () => {
    const { core } = signedOutCore({
      pelko_login_start: () => ({ ...LOGIN, url: "http://pelko.example/device", interval: 2 }),
      pelko_login_poll: () => "pending",
    });
    await renderApp(core);
    await screen.findByRole("dialog", { name: "Your agents, connected to your team." });
    vi.useFakeTimers();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Connect to Pelko" })));
    await flushFake();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Open browser again" })));
    expect(screen.getByRole("alert").textContent).toBe(UNSAFE_PAGE_TEXT);
    expect(core.called("open_url")).toEqual([]);
  });

  it("a failed start reads as an alert and offers to try again", async () => {
    const { core } = signedOutCore({
      pelko_login_start: () => {
        throw "https://pelko.example did not answer. Check the connection and try again.";
      },
    });
    await renderApp(core);
    await screen.findByRole("dialog", { name: "Your agents, connected to your team." });
    vi.useFakeTimers();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Connect to Pelko" })));
    await flushFake();
    expect(screen.getByRole("alert").textContent).toBe("https://pelko.example did not answer. Check the connection and try again.");
    expect(screen.getByRole("button", { name: "Try connecting again" })).toBeTruthy();
  });
});

describe("the settings' sign-in dialog", () => {
  it("a gone workspace explains the account swap; success closes the dialog", async () => {
    const core = new FakeCore({
      pelko_status: () => ({ connected: true, host: "https://pelko.example" }),
      workspaces_overview: () => ({
        signed_in: true,
        host: "https://pelko.example",
        account: "ada@example.com",
        workspaces: [{ slug: "acme", name: "Acme", role: "Owner", state: "gone" }],
        assignments: [],
        spend: [],
      }),
      notify_muted: () => null,
      projects_pelko: () => [],
      asks_for_me: () => [],
      pelko_login_start: () => ({ ...LOGIN, interval: 3 }),
      pelko_login_poll: () => "done",
    });
    const store = await renderApp(core);
    act(() => store.goSettings("workspaces"));
    await screen.findByRole("navigation", { name: "Settings" });
    await settle();
    await act(async () => fireEvent.click(await screen.findByRole("button", { name: "Sign in again" })));
    const dialog = await screen.findByRole("dialog", { name: "Sign in again for Acme" });
    expect(dialog.textContent).toContain(
      "Acme is not in the account signed in here (ada@example.com). One key signs this machine in to one account: signing in with the account that has Acme replaces this one, for every workspace and the Pelko CLI. Repos and threads stay on this machine.",
    );
    vi.useFakeTimers();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Sign in with the browser" })));
    await flushFake();
    expect(screen.getByText("Confirm this code in the browser page that just opened:")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Close" })).toBeTruthy();
    await flushFake(3000);
    await flushFake();
    expect(core.called("pelko_login_poll")).toHaveLength(1);
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});
