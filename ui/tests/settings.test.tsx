import { act, cleanup, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { downloadLine, updateButton, updateLead, updateStateLine } from "../src/screens/settings/updates";
import type { UpdateStatus } from "../src/types";
import { FakeCore, thread } from "./fake";
import { renderApp, settle } from "./render";

afterEach(() => {
  cleanup();
  localStorage.clear();
  document.documentElement.removeAttribute("data-theme");
});

const ready: UpdateStatus = { current: "0.2.2", phase: "ready", version: "0.3.0", date: "2026-12-18T10:00:00Z", notes: "Faster start" };

describe("update texts", () => {
  it.each<[string, UpdateStatus, number, string]>([
    ["half a download", { phase: "downloading", downloaded: 5_242_880, total: 10_485_760 }, 0, "Downloading… 5.0 MB of 10.0 MB"],
    ["a download without a total", { phase: "downloading", downloaded: 1_572_864, total: null }, 0, "Downloading… 1.5 MB"],
    ["ready, nothing running", ready, 0, "Downloaded and checked: restart to install it"],
    ["ready, one agent at work", ready, 1, "1 agent is working: the app restarts once they are done"],
    ["ready, two agents at work", ready, 2, "2 agents are working: the app restarts once they are done"],
    ["queued behind one agent", { ...ready, restartQueued: true }, 1, "Restarts when the agent at work is done"],
    ["queued behind several", { ...ready, restartQueued: true }, 3, "Restarts when the agents at work are done"],
  ])("%s", (_, status, running, line) => {
    expect(updateStateLine(status, running)).toBe(line);
  });

  it.each<[UpdateStatus | null, string]>([
    [null, "Looking at the version…"],
    [{ phase: "off", reason: "this build is not signed" }, "Automatic updates are off: this build is not signed"],
    [{ phase: "checking" }, "Asking Pelko for a newer version…"],
    [{ phase: "failed", error: null }, "Pelko could not be asked: unknown error."],
    [{ phase: "idle" }, "Pelko Desktop is up to date. It looks for a newer version every few hours."],
  ])("lead %#", (status, lead) => {
    expect(updateLead(status)).toBe(lead);
  });

  it("the ready button restarts, waits for running agents, or takes a queued restart back", () => {
    expect(updateButton(ready, 0)).toEqual({ text: "Restart to update", action: "restart" });
    expect(updateButton(ready, 2)).toEqual({ text: "Restart when done", action: "restart" });
    expect(updateButton({ ...ready, restartQueued: true }, 2)).toEqual({ text: "Not now", action: "cancel" });
    expect(updateButton({ phase: "downloading" }, 0)).toBeNull();
    expect(downloadLine({ downloaded: 0, total: 0 })).toBe("Downloading… 0.0 MB");
  });
});

async function openSettings(core: FakeCore, section: string) {
  const store = await renderApp(core);
  act(() => store.goSettings(section));
  await screen.findByRole("navigation", { name: "Settings" });
  await settle();
  return store;
}

describe("settings screen", () => {
  it("an unknown section shows Updates, which follows the update-status event", async () => {
    const core = new FakeCore({
      update_status: () => ready,
      threads_list: () => [thread({ id: "a", status: "running" }), thread({ id: "b", status: "running" })],
      update_restart: () => ({ ...ready, restartQueued: true }),
    });
    await openSettings(core, "nonsense");
    expect(screen.getByRole("heading", { name: "Updates" })).toBeTruthy();
    expect(screen.getByText("Version 0.3.0 · 2026-12-18")).toBeTruthy();
    expect(screen.getByText("2 agents are working: the app restarts once they are done")).toBeTruthy();
    expect(screen.getByText("Faster start")).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Restart when done" })));
    await settle();
    expect(core.called("update_restart")).toHaveLength(1);
    expect(screen.getByText("Restarts when the agents at work are done")).toBeTruthy();
    const body = within(document.querySelector(".settings-body") as HTMLElement);
    expect(body.getByRole("button", { name: "Not now" })).toBeTruthy();

    act(() => core.emit("update-status", { current: "0.2.2", phase: "downloading", version: "0.3.1", downloaded: 5_242_880, total: 10_485_760 }));
    expect(screen.getByText("Downloading… 5.0 MB of 10.0 MB")).toBeTruthy();
    const check = screen.getByRole("button", { name: "Check for updates" }) as HTMLButtonElement;
    expect(check.disabled).toBe(true);
  });

  it("a failing update command shows its sentence in the toast and keeps the state", async () => {
    const core = new FakeCore({
      update_status: () => ({ current: "0.2.2", phase: "idle", checkedAt: null }),
      update_check: () => {
        throw "Pelko cannot be reached.";
      },
    });
    const store = await openSettings(core, "updates");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Check for updates" })));
    await settle();
    expect(store.get().error).toBe("Pelko cannot be reached.");
    expect(store.get().appUpdate?.phase).toBe("idle");
    expect(screen.getByText("Version 0.2.2 · run and follow coding agents on this machine")).toBeTruthy();
  });

  it("theme and text size are kept in local storage and applied", async () => {
    const core = new FakeCore({ "plugin:webview|set_webview_zoom": () => null });
    await openSettings(core, "general");
    const theme = within(screen.getByRole("radiogroup", { name: "Theme" }));
    await act(async () => fireEvent.click(theme.getByRole("radio", { name: "Dark" })));
    expect(localStorage.getItem("pelko-desktop.theme")).toBe("dark");
    expect(document.documentElement.dataset.theme).toBe("dark");
    expect(theme.getByRole("radio", { name: "Dark" }).getAttribute("aria-checked")).toBe("true");
    await act(async () => fireEvent.click(theme.getByRole("radio", { name: "System" })));
    expect(localStorage.getItem("pelko-desktop.theme")).toBeNull();

    const size = within(screen.getByRole("radiogroup", { name: "Text size" }));
    const reset = screen.getByRole("button", { name: "Reset" }) as HTMLButtonElement;
    expect(reset.disabled).toBe(true);
    await act(async () => fireEvent.click(size.getByRole("radio", { name: "Large" })));
    expect(localStorage.getItem("pelko-desktop.text-size")).toBe("large");
    expect(core.called("plugin:webview|set_webview_zoom").at(-1)?.args).toEqual({ value: 1.15 });
    expect(reset.disabled).toBe(false);
    await act(async () => fireEvent.click(reset));
    expect(localStorage.getItem("pelko-desktop.text-size")).toBeNull();
    expect(size.getByRole("radio", { name: "Default" }).getAttribute("aria-checked")).toBe("true");
  });

  it("the access of new threads is stored with the other new-thread choices", async () => {
    localStorage.setItem("pelko-desktop.prefs", JSON.stringify({ provider: "codex", model: "m1", access: "edit" }));
    const core = new FakeCore({ providers_list: () => [{ id: "codex", name: "Codex", installed: true }] });
    await openSettings(core, "permissions");
    await act(async () => fireEvent.click(screen.getByRole("radio", { name: "Full access" })));
    expect(JSON.parse(localStorage.getItem("pelko-desktop.prefs")!)).toMatchObject({ provider: "codex", model: "m1", access: "full" });
  });

  it("quitting asks first and then calls the core", async () => {
    const core = new FakeCore({ desktop_quit: () => null });
    await openSettings(core, "general");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Quit Desktop" })));
    const dialog = within(await screen.findByRole("dialog", { name: "Quit Pelko Desktop?" }));
    await act(async () => fireEvent.click(dialog.getByRole("button", { name: "Keep running" })));
    expect(core.called("desktop_quit")).toHaveLength(0);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Quit Desktop" })));
    const again = within(await screen.findByRole("dialog", { name: "Quit Pelko Desktop?" }));
    await act(async () => fireEvent.click(again.getByRole("button", { name: "Quit Desktop" })));
    await settle();
    expect(core.called("desktop_quit")).toHaveLength(1);
  });

  it("budgets list each workspace's spend and the machine group only when it has projects", async () => {
    const overview = (assigned: boolean) => ({
      signed_in: true,
      host: "https://pelko.example",
      workspaces: [{ slug: "acme", name: "Acme", role: "Owner", state: "signed_in" }],
      assignments: assigned ? [{ project_id: "p1", workspace: "acme", project: "SHOP" }] : [],
      spend: [{ project_id: "p1", today_usd: 1.5, month_usd: 12 }],
    });
    let assigned = true;
    const core = new FakeCore({
      projects_list: () => [{ id: "p1", name: "shop", path: "/home/ada/shop", created_at: 1 }],
      workspaces_overview: () => overview(assigned),
      notify_muted: () => null,
    });
    const store = await openSettings(core, "budgets");
    const rows = () => Array.from(document.querySelectorAll(".settings-body .settings-row")).map((r) => r.textContent);
    expect(rows()).toEqual(["AAcme$1.50 today$12 this month"]);
    assigned = false;
    await act(async () => void (await store.refreshWorkspaces()));
    expect(rows()).toEqual(["AAcme$0 today$0 this month", "This machine only$1.50 today$12 this month"]);
  });

  it("workspace cards: a signed-in one opens on the web and has its foot, a signed-out one offers to sign in again", async () => {
    const core = new FakeCore({
      git_user_name: () => "Ada Lovelace",
      projects_list: () => [{ id: "p1", name: "shop", path: "/home/ada/shop", created_at: 1 }],
      threads_list: () => [thread({ id: "t1", project_id: "p1", status: "running" })],
      workspaces_overview: () => ({
        signed_in: true,
        host: "https://pelko.example",
        workspaces: [
          { slug: "acme", name: "Acme", role: "Owner", state: "signed_in" },
          { slug: "old", name: "Old Co", role: "Member", state: "signed_out" },
        ],
        assignments: [{ project_id: "p1", workspace: "acme", project: "SHOP" }],
        spend: [],
      }),
      notify_muted: () => null,
      open_url: () => null,
    });
    const store = await openSettings(core, "workspaces");
    const acme = within(screen.getByRole("group", { name: "Acme" }));
    expect(acme.getByText("Current")).toBeTruthy();
    expect(acme.getByText("Repos on this machine: shop")).toBeTruthy();
    expect(acme.getByText("Agents: Ada's agent")).toBeTruthy();
    expect(acme.getByText("1 running · 0 need you")).toBeTruthy();
    await act(async () => fireEvent.click(acme.getByRole("button", { name: "Open on pelko.example" })));
    expect(core.called("open_url").map((c) => c.args)).toEqual([{ url: "https://pelko.example/dashboard/w/acme" }]);

    const old = within(screen.getByRole("group", { name: "Old Co" }));
    expect(old.queryByText(/running ·/)).toBeNull();
    expect(old.getByText("Repos on this machine: none yet")).toBeTruthy();
    await act(async () => fireEvent.click(old.getByRole("button", { name: "Sign in again" })));
    expect(await screen.findByRole("dialog", { name: "Sign in again for Old Co" })).toBeTruthy();

    act(() => fireEvent.keyDown(document.activeElement!, { key: "Escape" }));
    await settle();
    const keep = screen.getByRole("switch", { name: "Keep agents running when I switch" }) as HTMLInputElement;
    expect(keep.checked).toBe(true);
    await act(async () => fireEvent.click(keep));
    expect(store.get().wsPrefs.keepRunning).toBe(false);
    expect(JSON.parse(localStorage.getItem("pelko-desktop.workspaces")!).keepRunning).toBe(false);
    expect(screen.getByText("Focusing on a workspace stops the agents of the others")).toBeTruthy();
  });
});
