import { act, cleanup, fireEvent, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { MAX_ROWS, SEARCH_DELAY_MS } from "../src/screens/palette/rows";
import { FakeCore, thread } from "./fake";
import { renderApp, settle } from "./render";

afterEach(() => {
  vi.useRealTimers();
  cleanup();
  localStorage.clear();
});

const field = () => screen.getByRole("combobox", { name: "Command or thread" }) as HTMLInputElement;
const rows = () => screen.queryAllByRole("option").map((o) => o.querySelector(".palette-label")!.textContent);
const chosen = () => screen.getByRole("option", { selected: true }).querySelector(".palette-label")!.textContent;
const groups = () => Array.from(document.querySelectorAll(".palette-group")).map((g) => g.textContent);

async function openWithCtrlK() {
  await act(async () => fireEvent.keyDown(window, { key: "k", ctrlKey: true }));
  expect(await screen.findByRole("dialog", { name: "Search and commands" })).toBeTruthy();
}

function type(text: string) {
  act(() => fireEvent.change(field(), { target: { value: text } }));
}

describe("command palette", () => {
  const threads = [
    thread({ id: "t1", title: "Fix the login form", updated_at: 3000 }),
    thread({ id: "t2", title: "Release notes", updated_at: 2000 }),
    thread({ id: "t3", title: "Bump the parser", updated_at: 1000 }),
  ];
  const project = { id: "p1", name: "shop", path: "/home/ada/shop", created_at: 1 };

  it("searches the conversations once, 120 ms after the last key, and only from two characters", async () => {
    const core = new FakeCore({
      threads_list: () => threads,
      projects_list: () => [project],
      threads_search: () => [{ thread_id: "t3", snippet: "the Tokenizer failed on tabs" }],
    });
    await renderApp(core);
    await openWithCtrlK();
    vi.useFakeTimers();
    type("t");
    act(() => vi.advanceTimersByTime(500));
    expect(core.called("threads_search")).toHaveLength(0);

    type("to");
    act(() => vi.advanceTimersByTime(60));
    type("tok");
    act(() => vi.advanceTimersByTime(SEARCH_DELAY_MS - 1));
    expect(core.called("threads_search")).toHaveLength(0);
    act(() => vi.advanceTimersByTime(1));
    expect(core.called("threads_search").map((c) => c.args)).toEqual([{ query: "tok" }]);
    vi.useRealTimers();
    await settle();

    // The thread found by its conversation is listed with its snippet, the word marked.
    expect(rows()[0]).toBe("Bump the parser");
    expect(document.querySelector(".palette-snippet mark")!.textContent).toBe("Tok");
    expect(groups()[0]).toBe("Threads");
  });

  it("a query that no command matches adds the fallback commands after the threads", async () => {
    const core = new FakeCore({ threads_list: () => threads, projects_list: () => [project], threads_search: () => [] });
    const store = await renderApp(core);
    await act(async () => void (await store.openThread("t2")));
    await settle();
    await openWithCtrlK();
    type("login");
    expect(rows()).toEqual(["Fix the login form", "Show changes", "Change theme…", "Switch persona…"]);
    expect(groups()).toEqual(["Threads", "Commands"]);
    const show = screen.getAllByRole("option")[1];
    expect(show.querySelector("kbd")!.textContent).toBe("Ctrl ⇧ G");
  });

  it("cuts the rows at 60", async () => {
    const many = Array.from({ length: 80 }, (_, i) => thread({ id: `m${i}`, title: `Deploy step ${i}`, updated_at: 5000 - i }));
    const core = new FakeCore({ threads_list: () => many, threads_search: () => [] });
    await renderApp(core);
    await openWithCtrlK();
    type("deploy");
    expect(rows()).toHaveLength(MAX_ROWS);
    expect(rows()[MAX_ROWS - 1]).toBe("Deploy step 59");
  });

  it("arrows wrap around, Enter opens the chosen thread and the focus goes back where it was", async () => {
    const core = new FakeCore({ threads_list: () => threads, projects_list: () => [project] });
    const store = await renderApp(core);
    const search = screen.getByRole("button", { name: "Search threads and commands" });
    search.focus();
    await act(async () => fireEvent.click(search));
    await screen.findByRole("dialog", { name: "Search and commands" });
    expect(field().value).toBe("");
    expect(chosen()).toBe("Fix the login form");
    const all = rows();
    act(() => fireEvent.keyDown(field(), { key: "ArrowUp" }));
    expect(chosen()).toBe(all[all.length - 1]);
    act(() => fireEvent.keyDown(field(), { key: "ArrowDown" }));
    act(() => fireEvent.keyDown(field(), { key: "ArrowDown" }));
    expect(chosen()).toBe("Release notes");
    await act(async () => fireEvent.keyDown(field(), { key: "Enter" }));
    await settle();
    expect(store.get().palette).toBe(false);
    expect(store.get().view).toEqual({ kind: "thread", id: "t2" });
    expect(screen.queryByRole("dialog", { name: "Search and commands" })).toBeNull();
    expect(document.activeElement).toBe(search);
  });

  it("Escape closes it and hands the focus back; with no rows it says so", async () => {
    const core = new FakeCore({ threads_search: () => [] });
    const store = await renderApp(core);
    const search = screen.getByRole("button", { name: "Search threads and commands" });
    search.focus();
    await openWithCtrlK();
    type("zz qq");
    expect(screen.getByText("Nothing matches “zz qq”.")).toBeTruthy();
    await act(async () => fireEvent.keyDown(field(), { key: "Escape" }));
    await settle();
    expect(store.get().palette).toBe(false);
    expect(document.activeElement).toBe(search);
  });

  it("connected, it finds initiatives and open work items of the linked cloud projects", async () => {
    const core = new FakeCore({
      projects_list: () => [project],
      threads_list: () => [thread({ id: "w1", title: "Earlier run", origin: { workItemId: "i2" } })],
      threads_search: () => [],
      pelko_status: () => ({ connected: true, host: "https://pelko.example" }),
      projects_pelko: () => [{ project_id: "p1", key: "SHOP", name: "Shop", workspace: "Acme", slug: "acme" }],
      pelko_plan: () => ({ initiatives: [{ id: "n1", tag: "LOGIN", title: "Faster login", status: "active" }] }),
      pelko_work_items: () => [
        { id: "i1", key: "SHOP-1", title: "Cache the login token", kind: "code", state: "todo" },
        { id: "i2", key: "SHOP-2", title: "Measure the login", kind: "code", state: "ready" },
        { id: "i3", key: "SHOP-3", title: "Old login page", kind: "code", state: "done" },
      ],
      pelko_page_url: () => "https://pelko.example/p/SHOP/n1",
      open_url: () => null,
    });
    const store = await renderApp(core);
    await openWithCtrlK();
    await settle();
    type("login");
    const pelko = screen.getAllByRole("option").filter((o) => o.querySelector(".palette-hint")?.textContent?.match(/Pelko|thread$/));
    expect(pelko.map((o) => [o.querySelector(".palette-label")!.textContent, o.querySelector(".palette-hint")!.textContent])).toEqual([
      ["LOGIN · Faster login", "open in Pelko"],
      ["SHOP-1 · Cache the login token", "start thread"],
      ["SHOP-2 · Measure the login", "open thread"],
    ]);
    expect(groups()).toEqual(["Pelko", "Commands"]);

    await act(async () => fireEvent.click(pelko[1]));
    expect(store.get().view).toEqual({ kind: "home" });
    expect(store.get().draft.projectId).toBe("p1");
    expect(store.get().draft.origin).toEqual({
      project: "SHOP",
      tag: "LOGIN",
      initiative: "Faster login",
      initiativeId: "n1",
      kind: "code",
      title: "Cache the login token",
      workItemId: "i1",
      key: "SHOP-1",
      workspace: "acme",
    });

    await openWithCtrlK();
    await settle();
    type("faster");
    await act(async () => fireEvent.click(screen.getByText("LOGIN · Faster login")));
    await settle();
    expect(core.called("pelko_page_url").map((c) => c.args)).toEqual([{ project: "SHOP", initiative: "n1" }]);
    expect(core.called("open_url").map((c) => c.args)).toEqual([{ url: "https://pelko.example/p/SHOP/n1" }]);
  });
});
