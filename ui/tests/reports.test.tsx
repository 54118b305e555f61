import { act, cleanup, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { UsageReport } from "../src/lib/report";
import { FakeCore } from "./fake";
import { renderApp, settle } from "./render";

afterEach(() => {
  cleanup();
  localStorage.clear();
});

function report(): UsageReport {
  const week = (start: number, claude: number | null, codex: number | null, turns: number) => ({
    start,
    claude_usd: claude,
    codex_usd: codex,
    turns,
    claude_turns: turns,
    codex_turns: 0,
    median_ms: 1000,
  });
  return {
    weeks: [week(Date.UTC(2026, 11, 7), 7.3, 1, 3), week(Date.UTC(2026, 11, 14), 2, null, 1)],
    turns_now: 3,
    turns_before: 0,
    cost_now: 4,
    cost_before: 2,
    median_ms: 90_000,
    median_before_ms: 0,
    heatmap: Array.from({ length: 7 }, (_, d) => Array.from({ length: 24 }, (_, h) => (d === 2 && h === 15 ? 4 : 0))),
    threads: [{ id: "t1", title: "", project_id: "p1", status: "waiting", tag: "UX", turns: 4, cost_usd: 10.3, last_at: 1 }],
    initiatives: [],
  };
}

describe("Reports screen", () => {
  it("asks for the report with the page filters and draws its blocks", async () => {
    const core = new FakeCore({ artifact_report: () => report() });
    const store = await renderApp(core);
    await act(async () => store.goArtifacts());
    const chart = await screen.findByRole("img", { name: "Agent cost per week" }, { timeout: 5000 });
    const asked = core.called("artifact_report");
    expect(asked.length).toBeGreaterThan(0);
    expect(asked[0].args.filter).toMatchObject({ weeks: 8, agent: "", project: "" });
    expect(typeof (asked[0].args.filter as { tz_offset_min: unknown }).tz_offset_min).toBe("number");

    expect(chart.querySelectorAll("rect.bar")).toHaveLength(4);
    // The scale's top is 8 for a largest week of 7.3: the grid reads $0.00, $4.00 and $8.00.
    expect(within(chart as unknown as HTMLElement).getByText("$8.00")).toBeTruthy();
    expect(within(chart as unknown as HTMLElement).getByText("W51")).toBeTruthy();
    expect(screen.getByText("new this week")).toBeTruthy();
    expect(screen.getByText("1m 30s")).toBeTruthy();
    expect(screen.getByText("Needs you")).toBeTruthy();
    expect(screen.getByText("UX Untitled thread", { exact: false })).toBeTruthy();

    fireEvent.change(screen.getByLabelText("Period"), { target: { value: "12" } });
    await settle();
    expect(core.called("artifact_report").at(-1)?.args.filter).toMatchObject({ weeks: 12 });
  });

  it("keeps a typed budget and shows its pace", async () => {
    const core = new FakeCore({ artifact_report: () => report() });
    const store = await renderApp(core);
    await act(async () => store.goArtifacts());
    await screen.findByRole("img", { name: "Agent cost per week" }, { timeout: 5000 });
    expect(screen.getByText("0% used · no target set — type one below")).toBeTruthy();
    fireEvent.change(screen.getByLabelText("Budget per week in USD"), { target: { value: "1" } });
    expect(screen.getByText("200% used · over budget")).toBeTruthy();
    expect(localStorage.getItem("pelko-desktop.artifact.budget")).toBe("1");
    fireEvent.change(screen.getByLabelText("Budget per week in USD"), { target: { value: "-4" } });
    expect(localStorage.getItem("pelko-desktop.artifact.budget")).toBe("0");
  });

  it("sends a failed report to the error toast", async () => {
    const core = new FakeCore({
      artifact_report: () => {
        throw "poisoned lock: another task failed inside";
      },
    });
    const store = await renderApp(core);
    await act(async () => store.goArtifacts());
    await screen.findByText("Computing the report…", {}, { timeout: 5000 });
    await settle();
    expect(store.get().error).toBe("poisoned lock: another task failed inside");
    expect(screen.getByText("Computing the report…")).toBeTruthy();
  });
});
