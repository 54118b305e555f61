import { act, cleanup, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { localInput, PAST_DATE, REFRESH_MS, type Schedule, scheduleState } from "../src/screens/schedules/model";
import { FakeCore, thread } from "./fake";
import { renderApp, settle } from "./render";

afterEach(() => {
  vi.useRealTimers();
  cleanup();
  localStorage.clear();
});

const project = { id: "p1", name: "shop", path: "/home/ada/shop", created_at: 1 };

function schedule(over: Partial<Schedule> = {}): Schedule {
  return {
    id: "s1",
    name: "Weekly review",
    project_id: "p1",
    prompt: "Review the week",
    provider: "claude",
    access: "read",
    next_at: Date.UTC(2030, 0, 1),
    repeat: "weekly",
    enabled: true,
    last_thread: null,
    last_error: null,
    last_at: null,
    ...over,
  };
}

async function openSchedules(core: FakeCore) {
  const store = await renderApp(core);
  act(() => store.goSchedules());
  await screen.findByRole("heading", { name: "Schedules" });
  await settle();
  return store;
}

const card = (name: string) => within(screen.getByRole("listitem", { name }));
const press = async (name: string, scope: { getByRole: typeof screen.getByRole } = screen) => {
  await act(async () => fireEvent.click(scope.getByRole("button", { name })));
  await settle();
};

describe("schedule states", () => {
  const running = thread({ id: "t9", status: "running" });
  it.each<[string, Partial<Schedule>, ReturnType<typeof thread> | undefined, string]>([
    ["its last thread runs", { last_thread: "t9", last_error: "boom" }, running, "Running"],
    ["its last launch failed", { last_error: "No such folder." }, undefined, "Needs attention"],
    ["enabled", {}, undefined, "Scheduled"],
    ["ran once and is off", { enabled: false, repeat: "once", last_at: 5 }, undefined, "Finished"],
    ["paused before running", { enabled: false, repeat: "once" }, undefined, "Paused"],
    ["a repeat that is off", { enabled: false, repeat: "daily", last_at: 5 }, undefined, "Paused"],
  ])("%s: %s", (_, over, last, state) => {
    expect(scheduleState(schedule(over), last)).toBe(state);
  });
});

describe("schedules screen", () => {
  it("shows each card's facts and its buttons by state", async () => {
    const core = new FakeCore({
      projects_list: () => [project],
      threads_list: () => [thread({ id: "t1", status: "done" })],
      schedules_list: () => [
        schedule({ id: "a", name: "Done once", enabled: false, repeat: "once", last_at: Date.UTC(2026, 0, 2), last_thread: "t1" }),
        schedule({ id: "b", name: "Failed once", enabled: false, repeat: "once", last_at: 5, last_error: "No such folder." }),
        schedule({ id: "c", name: "Orphan", project_id: "gone", provider: "codex", access: "full", repeat: "hourly" }),
      ],
    });
    await openSchedules(core);
    const done = card("Done once");
    expect(done.getByText("Finished")).toBeTruthy();
    expect(done.queryByRole("button", { name: "Pause" })).toBeNull();
    expect(done.queryByRole("button", { name: "Resume" })).toBeNull();
    expect(done.getByText(/^Last launch: .* · done$/)).toBeTruthy();
    expect(done.getByRole("button", { name: "Open latest thread" })).toBeTruthy();
    expect(done.getByText("shop · Claude Code · Read only · Once")).toBeTruthy();

    const failed = card("Failed once");
    expect(failed.getByText("Needs attention")).toBeTruthy();
    expect(failed.getByText("No such folder. Resume to retry.")).toBeTruthy();
    expect(failed.getByRole("button", { name: "Resume" })).toBeTruthy();

    const orphan = card("Orphan");
    expect(orphan.getByText("Project removed · Codex · Full access · Every hour")).toBeTruthy();
    expect(orphan.getByText(/^Next run: /)).toBeTruthy();
  });

  it("reads the list again every 5 seconds, so a launch shows as Running by itself", async () => {
    let list = [schedule()];
    let threads = [thread({ id: "t1", status: "idle" })];
    const core = new FakeCore({
      projects_list: () => [project],
      threads_list: () => threads,
      schedules_list: () => list,
    });
    const store = await openSchedules(core);
    expect(card("Weekly review").getByText("Scheduled")).toBeTruthy();
    // Shown again under fake timers, so that its refresh runs on them.
    act(() => store.goHome());
    vi.useFakeTimers();
    act(() => store.goSchedules());
    await act(async () => {});
    const reads = core.called("schedules_list").length;
    list = [schedule({ last_thread: "t1", last_at: 1 })];
    threads = [thread({ id: "t1", status: "running" })];
    act(() => store.onThreadUpdated(threads[0]));
    act(() => vi.advanceTimersByTime(REFRESH_MS - 1));
    expect(core.called("schedules_list")).toHaveLength(reads);
    act(() => vi.advanceTimersByTime(1));
    expect(core.called("schedules_list")).toHaveLength(reads + 1);
    vi.useRealTimers();
    await settle();
    expect(card("Weekly review").getByText("Running")).toBeTruthy();
    expect(card("Weekly review").getByText(/\(after the current run finishes\)$/)).toBeTruthy();
  });

  it("without a project the button is disabled and the hint shows; a failed read shows in the error line", async () => {
    const core = new FakeCore({
      schedules_list: () => {
        throw "The store is locked.";
      },
    });
    await openSchedules(core);
    expect((screen.getByRole("button", { name: "New schedule" }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText("Add a local project to create a schedule.")).toBeTruthy();
    expect(screen.getByRole("alert").textContent).toBe("The store is locked.");
    expect(screen.queryByText("Loading schedules…")).toBeNull();
  });

  it("creates a schedule for a future time and refuses a past one before any command", async () => {
    let list: Schedule[] = [];
    const core = new FakeCore({
      projects_list: () => [project],
      schedules_list: () => list,
      schedule_create: ({ input }) => {
        list = [schedule({ id: "n", name: (input as Schedule).name })];
        return list[0];
      },
    });
    await openSchedules(core);
    expect(screen.getByText("No schedules yet. Schedule a review, a report, or a task you run regularly.")).toBeTruthy();
    await press("New schedule");
    const dialog = within(await screen.findByRole("dialog", { name: "New schedule" }));
    const create = dialog.getByRole("button", { name: "Create schedule" }) as HTMLButtonElement;
    expect(create.disabled).toBe(true);
    const first = dialog.getByLabelText("First run (local time)") as HTMLInputElement;
    // The first run starts one hour from now, to the minute.
    expect(new Date(first.value).getTime()).toBeGreaterThan(Date.now() + 58 * 60_000);

    act(() => fireEvent.change(dialog.getByLabelText("Name"), { target: { value: " Nightly " } }));
    act(() => fireEvent.change(dialog.getByLabelText("Prompt"), { target: { value: "Run the tests" } }));
    act(() => fireEvent.change(dialog.getByLabelText("Repeat"), { target: { value: "daily" } }));
    act(() => fireEvent.change(first, { target: { value: localInput(Date.now() - 60_000) } }));
    await press("Create schedule", dialog);
    expect(dialog.getByText(PAST_DATE)).toBeTruthy();
    expect(core.called("schedule_create")).toHaveLength(0);

    const at = new Date(2031, 4, 6, 7, 30).getTime();
    act(() => fireEvent.change(first, { target: { value: localInput(at) } }));
    await press("Create schedule", dialog);
    expect(core.called("schedule_create").map((c) => c.args)).toEqual([
      {
        input: { name: "Nightly", project_id: "p1", prompt: "Run the tests", provider: "claude", access: "read", next_at: at, repeat: "daily" },
      },
    ]);
    expect(screen.queryByRole("dialog", { name: "New schedule" })).toBeNull();
    expect(card("Nightly")).toBeTruthy();
  });

  it("pauses, resumes and deletes through their commands and reads the list after each", async () => {
    let list = [schedule()];
    const core = new FakeCore({
      projects_list: () => [project],
      schedules_list: () => list,
      schedule_enable: ({ enabled }) => {
        list = [schedule({ enabled: enabled as boolean })];
        return null;
      },
      schedule_delete: () => {
        list = [];
        return null;
      },
    });
    await openSchedules(core);
    await press("Pause", card("Weekly review"));
    expect(core.called("schedule_enable").map((c) => c.args)).toEqual([{ id: "s1", enabled: false }]);
    expect(card("Weekly review").getByText("Paused")).toBeTruthy();
    await press("Resume", card("Weekly review"));
    expect(core.called("schedule_enable")[1].args).toEqual({ id: "s1", enabled: true });

    await press("Delete", card("Weekly review"));
    const dialog = within(await screen.findByRole("dialog", { name: "Delete Weekly review?" }));
    expect(dialog.getByText("Future runs will stop. Existing threads are kept, and a running agent continues.")).toBeTruthy();
    await press("Delete schedule", dialog);
    expect(core.called("schedule_delete").map((c) => c.args)).toEqual([{ id: "s1" }]);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.queryByRole("listitem", { name: "Weekly review" })).toBeNull();
  });
});
