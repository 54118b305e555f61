import { describe, expect, it } from "vitest";
import {
  ENTER_ADDRESS,
  HTTP_ONLY,
  LOCAL_ONLY,
  NOT_AN_ADDRESS,
  normaliseLocal,
  normaliseWebsite,
  seenAddresses,
  TYPE_LOCAL,
} from "../src/components/browser/address";
import { clampDistance, frameWidth } from "../src/components/browser/FloatingFrame";
import { agentPointer, applyWatchMessage, deviceBounds, INITIAL_VIEW, rewatchDelay, tabLabel } from "../src/components/browser/view";
import { item, tool } from "./fake";

describe("website addresses", () => {
  it.each([
    ["example.com", { url: "https://example.com/" }],
    ["  docs.example.com/a?b#c ", { url: "https://docs.example.com/a?b#c" }],
    ["localhost:3000", { url: "http://localhost:3000/" }],
    ["localhost", { url: "http://localhost/" }],
    ["127.0.0.1/admin", { url: "http://127.0.0.1/admin" }],
    ["[::1]:8080", { url: "http://[::1]:8080/" }],
    ["localhostess.com", { url: "https://localhostess.com/" }],
    ["example.com:8443/x", { url: "https://example.com:8443/x" }],
    ["http://Example.com", { url: "http://example.com/" }],
    ["", { error: ENTER_ADDRESS }],
    ["   ", { error: ENTER_ADDRESS }],
    ["ftp://example.com", { error: HTTP_ONLY }],
    ["javascript:alert(1)", { error: HTTP_ONLY }],
    ["file:///etc/passwd", { error: HTTP_ONLY }],
    ["https://", { error: HTTP_ONLY }],
  ])("%j opens as %j", (text, expected) => {
    expect(normaliseWebsite(text)).toEqual(expected);
  });
});

describe("local preview addresses", () => {
  it.each([
    ["5173", { url: "http://localhost:5173/" }],
    ["0.0.0.0:8080", { url: "http://localhost:8080/" }],
    ["localhost:3000/app", { url: "http://localhost:3000/app" }],
    ["https://127.0.0.1:8443", { url: "https://127.0.0.1:8443/" }],
    ["[::1]:4000", { url: "http://[::1]:4000/" }],
    ["", { error: TYPE_LOCAL }],
    ["1", { error: LOCAL_ONLY }],
    ["example.com", { error: LOCAL_ONLY }],
    ["http://10.0.0.2:3000", { error: LOCAL_ONLY }],
    ["localhost:99999", { error: NOT_AN_ADDRESS }],
  ])("%j gives %j", (text, expected) => {
    expect(normaliseLocal(text)).toEqual(expected);
  });

  it("collects the printed local addresses of a thread, normalised, once each, at most six", () => {
    const items = [
      item("assistant", { text: "Started on http://localhost:5173/, see (http://127.0.0.1:8080/docs)." }),
      tool("Bash", { command: "npm run dev" }, { output: "ready at http://0.0.0.0:3000; also http://localhost:5173/" }),
      item("browser", { url: "http://localhost:9999/" }),
      item("assistant", { text: "http://example.com:3000 and https://[::1]:4443/x\" and http://localhost:1 too" }),
      item("assistant", { text: "nested", parts: [{ deep: ["http://localhost:4001/a]"] }] }),
      item("assistant", { text: "http://localhost:4002 http://localhost:4003 http://localhost:4004" }),
    ];
    expect(seenAddresses(items)).toEqual([
      "http://localhost:5173/",
      "http://127.0.0.1:8080/docs",
      "http://localhost:3000/",
      "https://[::1]:4443/x",
      "http://localhost:4001/a",
      "http://localhost:4002/",
    ]);
  });
});

describe("the browser view", () => {
  const state = { kind: "state", native: true, target: "b", taken: true, tabs: [{ id: "a", url: "https://a.test/", title: "A" }, { id: "b", url: "https://b.test/", title: "" }, { url: "no id" }] };

  it("follows the watch messages", () => {
    const errored = applyWatchMessage(INITIAL_VIEW, { kind: "error", message: "The browser did not answer." });
    expect(errored).toEqual({ ...INITIAL_VIEW, error: "The browser did not answer." });
    const open = applyWatchMessage(errored, state);
    expect(open).toEqual({
      open: true,
      target: "b",
      taken: true,
      error: null,
      tabs: [
        { id: "a", url: "https://a.test/", title: "A" },
        { id: "b", url: "https://b.test/", title: "" },
      ],
    });
    const failing = applyWatchMessage(open, { kind: "error", message: "Gone." });
    expect(failing).toEqual({ ...open, error: "Gone." });
    expect(applyWatchMessage(failing, { kind: "closed" })).toEqual({ open: false, target: "b", tabs: [], taken: false, error: "Gone." });
    expect(applyWatchMessage(open, { kind: "something else" })).toBe(open);
    expect(applyWatchMessage(open, null)).toBe(open);
  });

  it("is watched again 1.2 s after a close and 2 s after an error", () => {
    expect([{ kind: "closed" }, { kind: "error" }, state, "text"].map(rewatchDelay)).toEqual([1200, 2000, null, null]);
  });

  it.each([
    [{ x: 10.2, y: 20.6, width: 300, height: 200 }, 2, { x: 20, y: 41, width: 600, height: 400 }],
    [{ x: 10, y: 20, width: 300, height: 200 }, 1.25, { x: 13, y: 25, width: 375, height: 250 }],
    [{ x: -40, y: -1, width: 0, height: 0.2 }, 1, { x: 0, y: 0, width: 1, height: 1 }],
    [{ x: 5, y: 5, width: 10, height: 10 }, 0, { x: 5, y: 5, width: 10, height: 10 }],
  ])("rectangle %j at ratio %d is %j in physical pixels", (rect, ratio, expected) => {
    expect(deviceBounds(rect, ratio)).toEqual(expected);
  });

  it("names tabs by title, else address, else as new", () => {
    expect([tabLabel({ id: "1", url: "u", title: "T" }), tabLabel({ id: "2", url: "u", title: "" }), tabLabel({ id: "3", url: "", title: "" })]).toEqual(["T", "u", "New tab"]);
  });

  it("points at the agent's last click or typing", () => {
    const click = tool("mcp__pelko__browser_click", { selector: 'button:has-text("Sign in")' });
    const typing = tool("mcp__pelko__browser_type", { selector: "#email", text: "a@b" });
    const bare = tool("mcp__pelko__browser_click", {});
    const other = tool("Bash", { selector: "x" });
    expect(agentPointer([click, other], "Ada's agent")).toBe("Ada's agent clicks “Sign in”");
    expect(agentPointer([click, typing], "Bo")).toBe("Bo types in “#email”");
    expect(agentPointer([typing, bare], "Bo")).toBeNull();
    expect(agentPointer([item("assistant", { text: "hi" })], "Bo")).toBeNull();
  });
});

describe("the floating frame's size and place", () => {
  it.each([
    [false, 1200, 320],
    [true, 1200, 640],
    [true, 500, 468],
  ])("enlarged %s in a window %d px wide is %d px", (large, width, expected) => {
    expect(frameWidth(large, width)).toBe(expected);
  });

  it.each([
    [100, 1000, 320, 100],
    [2, 1000, 320, 16],
    [900, 1000, 320, 664],
    [50, 300, 320, 16],
  ])("distance %d in a window of %d with a frame of %d stays at %d", (distance, windowSize, frameSize, expected) => {
    expect(clampDistance(distance, windowSize, frameSize)).toBe(expected);
  });
});
