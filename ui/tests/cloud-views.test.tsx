// The Initiatives view, the ask and turn views and the display rules behind them.
import { act, cleanup, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { canStart, type Piece, pieceMeta, stageMark, unfinishedWaits } from "../src/lib/plan";
import { draftMarked, pillKind, turnAnswer, waitMinutes, withFile } from "../src/lib/turn";
import { deferred, FakeCore, item, thread } from "./fake";
import { renderApp, settle } from "./render";

afterEach(() => {
  vi.useRealTimers();
  cleanup();
  localStorage.clear();
});

const click = async (name: string | RegExp, within_: HTMLElement | null = null) => {
  const scope = within_ ? within(within_) : screen;
  await act(async () => fireEvent.click(await scope.findByRole("button", { name })));
  await settle();
};

describe("plan display rules", () => {
  const pieces: Piece[] = [
    { id: "w1", key: "A-1", state: "ready", waitsFor: "A-2", quote: { midCents: 1250 } },
    { id: "w2", key: "A-2", state: "done", spentCents: 310 },
    { id: "w3", key: "A-3", state: "todo", waitsFor: ["w2", "Z-9"] },
    { id: "w4", key: null, state: "running" },
    { id: "w5", state: "in_design" },
    { id: "w6", state: "todo", waitsFor: "w4" },
  ];
  const meta = (piece: Piece, over: Partial<Parameters<typeof pieceMeta>[0]> = {}) =>
    pieceMeta({ piece, pieces, thread: null, needs: false, pendingTool: "", agent: "Rex", ...over });

  it.each([
    [pieces[0], "ready · ~$12.50", true],
    [pieces[1], "done · $3.10", false],
    [pieces[2], "waits for Z-9", false],
    [pieces[3], "running", false],
    [pieces[4], "in design", false],
    [pieces[5], "waits for w4", false],
  ])("piece %# reads its meta and may start or not", (piece, text, start) => {
    expect(meta(piece)).toBe(text);
    expect(canStart(piece, pieces, null)).toBe(start);
  });

  it("a waited-for piece that still runs blocks; once done it no longer does", () => {
    const running = [{ ...pieces[0] }, { ...pieces[1], state: "running" }];
    expect(unfinishedWaits(running[0], running)).toEqual(["A-2"]);
    expect(canStart(running[0], running, null)).toBe(false);
    expect(unfinishedWaits(pieces[0], pieces)).toEqual([]);
  });

  it.each([
    ["ask_person", "needs you · your turn"],
    ["AskUserQuestion", "needs you · question"],
    ["Bash", "needs you · approve"],
  ])("a thread waiting on %s", (tool, text) => {
    expect(meta(pieces[0], { thread: thread({ origin: { workItemId: "w1" } }), needs: true, pendingTool: tool })).toBe(text);
  });

  it.each([
    [{ status: "running", cost_usd: 0 }, "Rex · running"],
    [{ status: "done", cost_usd: 0.004 }, "Rex · done · <$0.01"],
    [{ status: "failed", cost_usd: 1.5 }, "Rex · failed · $1.50"],
  ])("a thread at work shows the agent, its status and cost %#", (over, text) => {
    expect(meta(pieces[0], { thread: thread(over) })).toBe(text);
    expect(canStart(pieces[0], pieces, thread(over))).toBe(false);
  });

  it.each([
    [{ id: "i", stage: "build" }, "Build stage"],
    [{ id: "i", stage: "", status: "in_review " }, "In review stage"],
    [{ id: "i", status: "_" }, ""],
    [{ id: "i" }, ""],
  ])("stage mark %#", (initiative, text) => {
    expect(stageMark(initiative)).toBe(text);
  });
});

function cloudCore(extra: Record<string, (a: Record<string, unknown>) => unknown> = {}) {
  return new FakeCore({
    pelko_status: () => ({ connected: true, host: "https://pelko.example" }),
    workspaces_overview: () => ({ signed_in: true, host: "https://pelko.example", workspaces: [], assignments: [], spend: [] }),
    notify_muted: () => null,
    projects_pelko: () => [{ project_id: "p1", key: "SHOP", name: "Shop", workspace: "Acme", slug: "acme" }],
    asks_for_me: () => [],
    pelko_plan: ({ project }) =>
      project === "SHOP"
        ? { initiatives: [{ id: "i1", tag: "CHK", title: "Faster checkout", stage: "build", goal: "Pay in one step" }] }
        : { initiatives: [{ id: "i9", tag: "OPS", title: "Quiet nights", stage: "", status: "planned" }] },
    pelko_work_items: ({ initiative }) =>
      initiative === "i1"
        ? [
            { id: "w1", key: "A-1", kind: "feature", title: "One-step form", state: "ready", waitsFor: "A-2", quote: { midCents: 1250 } },
            { id: "w2", key: "A-2", kind: "design", title: "Form design", state: "running" },
          ]
        : [],
    pelko_layout: () => [
      { slug: "acme", name: "Acme", projects: [{ key: "SHOP", name: "Shop" }, { key: "OPS", name: "Ops" }] },
    ],
    pelko_repositories: () => [],
    launched_work: () => ({ mode: "full", thread: null }),
    launched_work_set: () => null,
    ...extra,
  });
}

describe("the Initiatives view", () => {
  it("signed out it shows the sign-in card with the server and the status's warning", async () => {
    const core = cloudCore({ pelko_status: () => ({ connected: false, host: "https://pelko.example", error: "The stored key was refused." }) });
    const store = await renderApp(core);
    await screen.findByRole("dialog", { name: "Your agents, connected to your team." });
    await click("Continue without an account");
    act(() => store.goPelko());
    const card = await screen.findByRole("region", { name: "Sign in to Pelko" });
    expect(within(card).getByText("The stored key was refused.")).toBeTruthy();
    expect(within(card).getByText("Server: https://pelko.example")).toBeTruthy();
    expect(within(card).getByRole("button", { name: "Sign in with the browser" })).toBeTruthy();
  });

  it("shows the plan; a blocked piece waits, and starts once what it waits for is done", async () => {
    let state = "running";
    const core = cloudCore({
      pelko_work_items: () => [
        { id: "w1", key: "A-1", kind: "feature", title: "One-step form", state: "ready", waitsFor: "A-2", quote: { midCents: 1250 } },
        { id: "w2", key: "A-2", kind: "design", title: "Form design", state },
      ],
    });
    const store = await renderApp(core);
    act(() => store.goPelko());
    const card = await screen.findByRole("region", { name: "Faster checkout" });
    await settle();
    expect(within(card).getByText("Build stage")).toBeTruthy();
    expect(within(card).getByText("waits for A-2")).toBeTruthy();
    expect(within(card).queryByRole("button", { name: "Start thread" })).toBeNull();

    state = "done";
    act(() => store.goHome());
    act(() => store.goPelko("SHOP"));
    const again = await screen.findByRole("region", { name: "Faster checkout" });
    await settle();
    expect(within(again).getByText("ready · ~$12.50")).toBeTruthy();
    await click("Start thread", again);
    const view = store.get();
    expect(view.view.kind).toBe("home");
    expect(view.draft.projectId).toBe("p1");
    expect(view.draft.origin).toEqual({
      project: "SHOP",
      tag: "CHK",
      initiative: "Faster checkout",
      initiativeId: "i1",
      kind: "feature",
      title: "One-step form",
      workItemId: "w1",
      key: "A-1",
    });
    expect(view.draft.text.split("\n")).toEqual([
      'Work on this piece of the Pelko initiative CHK "Faster checkout" (project SHOP):',
      "feature — One-step form",
      "",
      "You have Pelko's tools in this thread. First read the initiative's context with get_initiative_context (project SHOP, initiativeId i1), then do the piece and say what you did.",
      "The piece's id is w1.",
    ]);
  });

  it("a piece whose thread waits on an AskUserQuestion approval reads needs you · question and opens its thread", async () => {
    const core = cloudCore({
      threads_list: () => [thread({ id: "t1", origin: { workItemId: "w1" }, status: "running" })],
      approvals_waiting: () => ["t1"],
      thread_items: () => [item("approval", { tool: "AskUserQuestion", status: "pending", request_id: "r1" }, { thread_id: "t1" })],
    });
    const store = await renderApp(core);
    act(() => store.goPelko());
    const card = await screen.findByRole("region", { name: "Faster checkout" });
    await settle();
    expect(within(card).getByText("needs you · question")).toBeTruthy();
    expect(within(card).getByRole("button", { name: "Open thread" })).toBeTruthy();
  });

  it("choosing another project reads its plan and repositories; goPelko with a key wins over the choice", async () => {
    const core = cloudCore();
    const store = await renderApp(core);
    act(() => store.goPelko());
    await screen.findByRole("region", { name: "Faster checkout" });
    const select = screen.getByRole("combobox", { name: "Pelko project" }) as HTMLSelectElement;
    expect([...select.options].map((o) => o.textContent)).toEqual(["acme / Shop", "acme / Ops"]);
    await act(async () => fireEvent.change(select, { target: { value: "OPS" } }));
    await settle();
    expect(await screen.findByRole("region", { name: "Quiet nights" })).toBeTruthy();
    expect(screen.getByText("Planned stage")).toBeTruthy();
    expect(core.called("pelko_plan").at(-1)!.args).toEqual({ project: "OPS" });
    expect(core.called("pelko_repositories").at(-1)!.args).toEqual({ project: "OPS" });
    act(() => store.goPelko("SHOP"));
    expect(await screen.findByRole("region", { name: "Faster checkout" })).toBeTruthy();
  });

  it("launched work: the link switches full and edit; off and on again stores edit; a refusal goes to the toast", async () => {
    const core = cloudCore();
    const store = await renderApp(core);
    act(() => store.goPelko());
    const card = await screen.findByRole("region", { name: "Work launched in Pelko" });
    await settle();
    await click("What a launched piece's agent may do: full access — click to change", card);
    expect(within(card).getByRole("button", { name: "What a launched piece's agent may do: edit files — click to change" })).toBeTruthy();
    const toggle = within(card).getByRole("switch", { name: "Take the work launched in Pelko" });
    await act(async () => fireEvent.click(toggle));
    expect(within(card).getByText("This app takes no launched work.")).toBeTruthy();
    await act(async () => fireEvent.click(toggle));
    await settle();
    expect(core.called("launched_work_set").map((c) => c.args.mode)).toEqual(["edit", "off", "edit"]);

    core.handlers.launched_work_set = () => {
      throw "Unknown choice for launched work.";
    };
    await act(async () => fireEvent.click(toggle));
    await settle();
    expect(store.get().error).toBe("Unknown choice for launched work.");
  });

  it("launched work is read every 2 seconds while the view shows, and no more after", async () => {
    const core = cloudCore();
    const store = await renderApp(core);
    vi.useFakeTimers();
    act(() => store.goPelko());
    await act(async () => {
      await vi.advanceTimersByTimeAsync(50);
    });
    const first = core.called("launched_work").length;
    expect(first).toBe(1);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(6000);
    });
    expect(core.called("launched_work").length).toBe(first + 3);
    act(() => store.goHome());
    await act(async () => {
      await vi.advanceTimersByTimeAsync(6000);
    });
    expect(core.called("launched_work").length).toBe(first + 3);
  });

  it("a repository clones with every Clone button held; the project joins the store; a failure shows under the list", async () => {
    const gate = deferred<unknown>();
    let fail = false;
    const core = cloudCore({
      pelko_repositories: () => [
        { path: "acme/shop", dir: "/home/ada/pelko/acme/shop", project_id: null },
        { path: "acme/api", dir: "/home/ada/pelko/acme/api", project_id: null },
        { path: "acme/web", dir: "/home/ada/pelko/acme/web", project_id: "p1" },
      ],
      pelko_clone: async () => {
        if (fail) throw "The repository could not be cloned: no such repository.";
        return gate.promise;
      },
    });
    const store = await renderApp(core);
    act(() => store.goPelko());
    const list = await screen.findByRole("region", { name: "Repositories of this project" });
    expect(within(list).getByText("On this machine")).toBeTruthy();
    const [shop, api] = within(list).getAllByRole("button", { name: "Clone" });
    expect(shop.title).toBe("Clone into /home/ada/pelko/acme/shop and add it as a project");
    await act(async () => fireEvent.click(shop));
    expect(within(list).getByRole("button", { name: "Cloning…" })).toBeTruthy();
    expect((api as HTMLButtonElement).disabled).toBe(true);
    expect(core.called("pelko_clone")[0].args).toEqual({ path: "acme/shop", workspace: null, project: null });
    await act(async () => gate.resolve({ id: "p7", name: "shop", path: "/home/ada/pelko/acme/shop", created_at: 1 }));
    await settle();
    expect(store.get().projects.map((p) => p.id)).toContain("p7");

    fail = true;
    await act(async () => fireEvent.click(within(screen.getByRole("region", { name: "Repositories of this project" })).getAllByRole("button", { name: "Clone" })[0]));
    await settle();
    expect(screen.getByText("The repository could not be cloned: no such repository.")).toBeTruthy();
  });

  it("the layout is read once per connection; signing out and in reads it again", async () => {
    let connected = true;
    const core = cloudCore({ pelko_status: () => ({ connected, host: "https://pelko.example" }), pelko_logout: () => null });
    const store = await renderApp(core);
    act(() => store.goPelko());
    await screen.findByRole("region", { name: "Faster checkout" });
    act(() => store.goHome());
    act(() => store.goPelko());
    await screen.findByRole("region", { name: "Faster checkout" });
    expect(core.called("pelko_layout")).toHaveLength(1);
    connected = false;
    await act(async () => store.logout());
    connected = true;
    await act(async () => store.refreshPelko());
    act(() => store.goHome());
    act(() => store.goPelko());
    await screen.findByRole("region", { name: "Faster checkout" });
    expect(core.called("pelko_layout")).toHaveLength(2);
  });

  it("failures of the layout and of the plan show as danger lines", async () => {
    const core = cloudCore({
      pelko_layout: () => {
        throw "Sign in to Pelko first.";
      },
    });
    const store = await renderApp(core);
    act(() => store.goPelko());
    expect(await screen.findByText("Sign in to Pelko first.", { selector: ".danger-line" })).toBeTruthy();

    cleanup();
    const other = cloudCore({
      pelko_plan: () => {
        throw "Pelko sent an answer this app cannot read";
      },
    });
    const again = await renderApp(other);
    act(() => again.goPelko());
    expect(await screen.findByText("Pelko sent an answer this app cannot read", { selector: ".danger-line" })).toBeTruthy();
  });
});

describe("turn display rules", () => {
  it.each([
    ["return", true, "Use the blue one.", "Use the blue one."],
    ["return", false, "Use the blue one.", "(Ada answers for themself, not as Designer:) Use the blue one."],
    ["handBack", true, "", "The person handed this back: decide it yourself, as Designer, and say in one line what you chose and why."],
    [
      "question",
      true,
      "  Which screen?  ",
      "Before answering, Designer asks you: Which screen?\nAnswer it in the thread, then ask again with ask_person.",
    ],
  ] as const)("%s (as the role: %s)", (action, asRole, text, sent) => {
    expect(turnAnswer(action, { text, role: "Designer", asRole, first: "Ada" })).toBe(sent);
  });

  it("replying as oneself without a first name says The person", () => {
    expect(turnAnswer("return", { text: "x", role: "QA", asRole: false, first: "" })).toBe("(The person answers for themself, not as QA:) x");
  });

  it.each([
    ["SHOP-12", "ticket"],
    ["shop-12", "file"],
    ["UX checkout", "layout"],
    ["DA weekly", "chart"],
    ["Docs/intro", "chart"],
    ["Report Q3", "chart"],
    ["Artifact 4", "chart"],
    ["src/app.ts", "file"],
  ])("the pill %s has the %s icon", (text, kind) => {
    expect(pillKind(text)).toBe(kind);
  });

  it.each([
    ["“Blue” ", "Blue", true],
    ["“Blue” because it reads better", "Blue", true],
    ["Blue", "Blue", true],
    ["“Blu” ", "Blue", false],
    ["Bluer", "Blue", false],
  ])("box %j marks the draft %j: %s", (box, draft, marked) => {
    expect(draftMarked(box, draft)).toBe(marked);
  });

  it.each([
    ["", "@/a/b "],
    ["see ", "see @/a/b "],
    ["see", "see @/a/b "],
  ])("a file added to %j", (box, next) => {
    expect(withFile(box, "/a/b")).toBe(next);
  });

  it.each([
    [0, 1],
    [29_000, 1],
    [150_000, 3],
    [10 * 60_000, 10],
  ])("after %d ms the wait reads %d min", (ms, minutes) => {
    expect(waitMinutes(1_000_000, 1_000_000 + ms)).toBe(minutes);
  });
});

const question = (id: number, over: Record<string, unknown> = {}) =>
  item(
    "approval",
    {
      tool: "ask_person",
      status: "pending",
      request_id: `req-${id}`,
      input: { role: "Designer", question: "Which button colour?", context: ["SHOP-12", "UX checkout"], drafts: ["Blue"] },
      ...over,
    },
    { id, thread_id: "t1", created_at: Date.now() - 3 * 60_000 },
  );

function turnCore(extra: Record<string, (a: Record<string, unknown>) => unknown> = {}) {
  return new FakeCore({
    threads_list: () => [thread({ id: "t1", title: "Checkout", persona_id: "a1", status: "running" })],
    personas_list: () => [{ id: "a1", name: "Rex", is_default: true }],
    pelko_status: () => ({ connected: true, host: "https://pelko.example", me: { gitlab: { name: "Ada Lovelace", username: "ada" } } }),
    workspaces_overview: () => ({ signed_in: true, host: "https://pelko.example", workspaces: [], assignments: [], spend: [] }),
    notify_muted: () => null,
    projects_pelko: () => [],
    asks_for_me: () => [],
    thread_items: () => [question(11), question(12, { status: "allowed" }), question(13), question(14)],
    thread_read: () => null,
    ...extra,
  });
}

describe("the turn view", () => {
  it("places the question among the pending ones and shows the head, card and note", async () => {
    const store = await renderApp(turnCore());
    act(() => store.openTurn("t1", 13));
    const card = await screen.findByRole("region", { name: "Rex asks you, as Designer" });
    expect(within(card).getByText("2 of 3")).toBeTruthy();
    expect(screen.getByRole("heading", { name: "Designer — your turn" })).toBeTruthy();
    expect(screen.getByText("Rex waits · 3 min")).toBeTruthy();
    expect(screen.getByText("Your agent receives your answer as the sub-agent's result, signed Ada · Designer")).toBeTruthy();
    expect(within(card).getByText("SHOP-12").closest("[data-kind]")!.getAttribute("data-kind")).toBe("ticket");
    expect((screen.getByRole("button", { name: "Return to Rex" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("a draft goes into the box in quotes and stays marked while the box begins with it", async () => {
    const store = await renderApp(turnCore());
    act(() => store.openTurn("t1", 13));
    const draft = await screen.findByRole("button", { name: "Blue" });
    await act(async () => fireEvent.click(draft));
    const box = screen.getByRole("textbox", { name: "Your answer, as Designer" }) as HTMLTextAreaElement;
    expect(box.value).toBe("“Blue” ");
    await act(async () => fireEvent.change(box, { target: { value: "“Blue” since it reads better" } }));
    expect(draft.getAttribute("aria-pressed")).toBe("true");
    await act(async () => fireEvent.change(box, { target: { value: "Green" } }));
    expect(draft.getAttribute("aria-pressed")).toBe("false");
  });

  it("returning as oneself sends the marked answer and opens the thread", async () => {
    const core = turnCore({ approval_answer_question: () => null });
    const store = await renderApp(core);
    act(() => store.openTurn("t1", 13));
    const box = (await screen.findByRole("textbox", { name: "Your answer, as Designer" })) as HTMLTextAreaElement;
    await act(async () => fireEvent.change(box, { target: { value: "Blue, it matches the brand" } }));
    await act(async () => fireEvent.click(screen.getByRole("radio", { name: "Reply as Ada" })));
    await click("Return to Rex");
    expect(core.called("approval_answer_question")[0].args).toEqual({
      requestId: "req-13",
      answers: { answer: "(Ada answers for themself, not as Designer:) Blue, it matches the brand" },
    });
    expect(store.get().view).toEqual({ kind: "thread", id: "t1" });
  });

  it("an answer that could not be sent keeps the view open with the typed text", async () => {
    const core = turnCore({
      approval_answer_question: () => {
        throw "The agent is no longer waiting for this answer.";
      },
    });
    const store = await renderApp(core);
    act(() => store.openTurn("t1", 13));
    const box = (await screen.findByRole("textbox", { name: "Your answer, as Designer" })) as HTMLTextAreaElement;
    await act(async () => fireEvent.change(box, { target: { value: "Blue" } }));
    await click("Ask Rex a question");
    expect(store.get().error).toBe("The agent is no longer waiting for this answer.");
    expect(store.get().view).toEqual({ kind: "turn", thread: "t1", item: 13 });
    expect((screen.getByRole("textbox", { name: "Your answer, as Designer" }) as HTMLTextAreaElement).value).toBe("Blue");
    expect((screen.getByRole("button", { name: "Return to Rex" }) as HTMLButtonElement).disabled).toBe(false);
  });

  it("a question no longer pending says the turn is over", async () => {
    const store = await renderApp(turnCore());
    act(() => store.openTurn("t1", 12));
    expect(await screen.findByText("This turn is over: the answer went back to Rex.")).toBeTruthy();
    await click("Back to the thread");
    expect(store.get().view).toEqual({ kind: "thread", id: "t1" });
  });

  it("a file from the dialog is named in the box after a blank", async () => {
    const core = turnCore({ "plugin:dialog|open": () => "/home/ada/shop/brand.md" });
    const store = await renderApp(core);
    act(() => store.openTurn("t1", 13));
    const box = (await screen.findByRole("textbox", { name: "Your answer, as Designer" })) as HTMLTextAreaElement;
    await act(async () => fireEvent.change(box, { target: { value: "See" } }));
    await click("Add a file");
    expect(core.called("plugin:dialog|open")[0].args).toMatchObject({ options: { directory: false, title: "A file for the agent to read" } });
    expect(box.value).toBe("See @/home/ada/shop/brand.md ");
  });
});

function askCore(extra: Record<string, (a: Record<string, unknown>) => unknown> = {}) {
  let open = true;
  const core = new FakeCore({
    pelko_status: () => ({ connected: true, host: "https://pelko.example", me: { gitlab: { name: "Ada Lovelace", username: "ada" } } }),
    workspaces_overview: () => ({ signed_in: true, host: "https://pelko.example", workspaces: [], assignments: [], spend: [] }),
    notify_muted: () => null,
    projects_pelko: () => [],
    asks_for_me: () =>
      open
        ? [
            {
              id: "k1",
              status: "open",
              role: "Reviewer",
              from: { name: "Bo" },
              question: "Is the migration safe?",
              context: [{ label: "SHOP-7" }],
              drafts: ["Yes, with a backup"],
              createdAt: new Date(Date.now() - 5 * 60_000).toISOString(),
              threadTitle: "Orders table",
            },
          ]
        : [],
    ask_answer: () => {
      open = false;
      return null;
    },
    ...extra,
  });
  return core;
}

describe("the ask view", () => {
  it.each([
    ["Return to Bo's agent", "answer", "Yes, with a backup", "Returned to Bo's agent."],
    ["Ask Bo's agent a question", "question", "Yes, with a backup", "Your question went to Bo's agent."],
    ["Hand to an agent instead", "hand_back", "", "Handed back: Bo's agent decides it itself."],
  ])("%s answers with the kind %s and then shows its notice", async (button, kind, answer, notice) => {
    const core = askCore();
    const store = await renderApp(core);
    await settle();
    act(() => store.openAsk("k1"));
    await screen.findByRole("heading", { name: "Reviewer — your turn" });
    expect(screen.getByText("You play a sub-agent of Bo's agent · in Orders table")).toBeTruthy();
    expect(screen.getByText("Bo's agent waits · 5 min")).toBeTruthy();
    expect(screen.getByText("The agent receives your answer as Reviewer's result, signed ada · Reviewer.")).toBeTruthy();
    if (answer) await click("Yes, with a backup");
    await click(button);
    expect(core.called("ask_answer")[0].args).toEqual({ id: "k1", answer, kind });
    expect(screen.getByText(notice)).toBeTruthy();
  });

  it("an ask answered elsewhere reads as no longer open; a failed answer keeps the ask", async () => {
    const core = askCore({
      ask_answer: () => {
        throw "This ask was already answered.";
      },
    });
    const store = await renderApp(core);
    await settle();
    act(() => store.openAsk("k1"));
    await screen.findByRole("heading", { name: "Reviewer — your turn" });
    await click("Hand to an agent instead");
    expect(store.get().error).toBe("This ask was already answered.");
    expect(screen.getByRole("heading", { name: "Reviewer — your turn" })).toBeTruthy();

    act(() => store.openAsk("k2"));
    expect(await screen.findByText("This ask is no longer open: it was answered, or taken back.")).toBeTruthy();
  });
});
