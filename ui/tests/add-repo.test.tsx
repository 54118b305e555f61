import { act, cleanup, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { FOLDER_FIELD_HINT, gitLine, homeOf, shortenHome, wouldEdit } from "../src/screens/addRepo/model";
import { NOT_BUILT } from "../src/store/store";
import { FakeCore } from "./fake";
import { renderApp, settle } from "./render";

afterEach(() => {
  cleanup();
  localStorage.clear();
});

const click = async (name: string) => {
  await act(async () => fireEvent.click(await screen.findByRole("button", { name })));
  await settle();
};

describe("add a repository", () => {
  it("a first start without a project leads to a folder picked in the folder dialog and added as a project", async () => {
    const core = new FakeCore({
      "plugin:dialog|open": () => "/home/ada/shop",
      repo_inspect: () => ({ is_repo: true, remote: "git@gitlab.com:ada/shop.git", branch: "main", clean: false }),
      project_add: ({ path }) => ({ id: "p9", name: "shop", path, created_at: 1 }),
    });
    const store = await renderApp(core);
    // The screen opens by itself; once left, the home screen's card leads back to it.
    await screen.findByRole("heading", { name: "Add a repository" });
    expect(store.get().view).toEqual({ kind: "addRepo", path: null, workspace: null });
    await click("Cancel");
    expect(store.get().view).toEqual({ kind: "home" });
    const card = (await screen.findByText("Agents work in a project folder of this machine. Add one to start.")).parentElement!;
    await act(async () => fireEvent.click(within(card).getByRole("button", { name: "Add a repository" })));
    await screen.findByRole("heading", { name: "Add a repository" });
    await settle();
    expect(store.get().view).toEqual({ kind: "addRepo", path: null, workspace: null });
    expect((screen.getByRole("button", { name: "Add on this machine only" }) as HTMLButtonElement).disabled).toBe(true);

    await click("Choose…");
    expect(core.called("plugin:dialog|open")[0].args).toEqual({
      options: { directory: true, multiple: false, title: "Choose a project folder", filters: [] },
    });
    expect((screen.getByPlaceholderText("Choose a folder") as HTMLInputElement).value).toBe("~/shop");
    expect(core.called("repo_inspect")[0].args).toEqual({ path: "/home/ada/shop" });
    expect(screen.getByText("Git repo · git@gitlab.com:ada/shop.git · main · changes not committed")).toBeTruthy();

    await click("Add on this machine only");
    expect(core.called("project_add")[0].args).toEqual({ path: "/home/ada/shop" });
    expect(store.get().projects.map((p) => p.id)).toEqual(["p9"]);
    expect(store.get().view).toEqual({ kind: "home" });
    expect(store.get().draft.projectId).toBe("p9");
  });

  it("a cancelled dialog picks nothing; a refused add stays on the screen with the sentence in the toast", async () => {
    let answer: string | null = null;
    const core = new FakeCore({
      "plugin:dialog|open": () => answer,
      project_add: () => {
        throw "This folder is already a project.";
      },
    });
    const store = await renderApp(core);
    act(() => store.goAddRepo());
    await screen.findByRole("heading", { name: "Add a repository" });
    await settle();
    await click("Choose…");
    expect((screen.getByPlaceholderText("Choose a folder") as HTMLInputElement).value).toBe("");
    answer = "/srv/code/api";
    await click("Choose…");
    // The workspace side of the inspection is not built: its sentence shows in place.
    expect(screen.getByText("Link to a workspace")).toBeTruthy();
    expect(screen.getAllByText(NOT_BUILT).length).toBeGreaterThan(0);
    await click("Add on this machine only");
    expect(store.get().error).toBe("This folder is already a project.");
    expect(store.get().view.kind).toBe("addRepo");
  });

  it("signed in, the cloud source comes first unless the view names a folder", async () => {
    const core = new FakeCore({
      pelko_status: () => ({ connected: true, host: "https://pelko.example" }),
      workspaces_overview: () => ({ signed_in: true, host: "https://pelko.example", workspaces: [], assignments: [], spend: [] }),
    });
    const store = await renderApp(core);
    act(() => store.goAddRepo());
    await screen.findByRole("heading", { name: "Add a repository" });
    await settle();
    expect(screen.getByRole("radio", { name: "From Pelko" }).getAttribute("aria-checked")).toBe("true");
    expect(screen.getByText("Linked in Pelko")).toBeTruthy();
    expect(core.called("pelko_workspace_repositories")[0].args).toEqual({ workspace: "" });
    expect(screen.getByText(NOT_BUILT, { selector: ".warning" })).toBeTruthy();

    act(() => store.goAddRepo("/home/ada/tools"));
    await settle();
    expect(screen.getByRole("radio", { name: "Folder on this machine" }).getAttribute("aria-checked")).toBe("true");
    expect((screen.getByPlaceholderText("Choose a folder") as HTMLInputElement).value).toBe("~/tools");
  });

  it("from Settings, a machine-only project opens on the folder source with its folder, even when signed in", async () => {
    const core = new FakeCore({
      projects_list: () => [{ id: "p1", name: "shop", path: "/home/ada/shop", created_at: 1 }],
      personas_list: () => [{ id: "a1", name: "Rex", is_default: true }],
      workspaces_overview: () => ({
        signed_in: true,
        host: "https://pelko.example",
        workspaces: [{ slug: "acme", name: "Acme", role: "Owner", state: "signed_in" }],
        assignments: [],
        spend: [],
      }),
      notify_muted: () => null,
      repo_inspect: () => ({ is_repo: false }),
    });
    const store = await renderApp(core);
    act(() => store.goSettings("workspaces"));
    await screen.findByRole("navigation", { name: "Settings" });
    await settle();
    expect(screen.getByText("This machine only · 1 repo")).toBeTruthy();
    expect(screen.getByText("shop — threads run without initiatives or gates")).toBeTruthy();
    await click("Link to a workspace");
    await screen.findByRole("heading", { name: "Add a repository" });
    await settle();
    expect(store.get().view).toEqual({ kind: "addRepo", path: "/home/ada/shop", workspace: null });
    expect(screen.getByRole("radio", { name: "Folder on this machine" }).getAttribute("aria-checked")).toBe("true");
    expect((screen.getByPlaceholderText("Choose a folder") as HTMLInputElement).value).toBe("~/shop");
    expect(screen.getByText("Not a git repository: agents work in the folder itself")).toBeTruthy();
    expect(screen.getByText("Rex runs the first thread on this machine")).toBeTruthy();
  });

  it.each([
    ["no project", [], { kind: "addRepo", path: null, workspace: null }],
    ["a project", [{ id: "p1", name: "shop", path: "/home/ada/shop", created_at: 1 }], { kind: "home" }],
  ])("a start with %s opens %o", async (_, projects, view) => {
    const store = await renderApp(new FakeCore({ projects_list: () => projects }));
    expect(store.get().view).toEqual(view);
  });

  it("a project removed later does not open the screen again", async () => {
    const store = await renderApp(new FakeCore({ projects_list: () => [{ id: "p1", name: "shop", path: "/home/ada/shop", created_at: 1 }] }));
    act(() => store.set({ projects: [] }));
    await settle();
    expect(store.get().view).toEqual({ kind: "home" });
  });

  it("a path pasted or typed into the folder field says that Choose… fills it, and changes nothing", async () => {
    const core = new FakeCore();
    const store = await renderApp(core);
    act(() => store.goAddRepo());
    await screen.findByRole("heading", { name: "Add a repository" });
    await settle();
    const field = screen.getByPlaceholderText("Choose a folder") as HTMLInputElement;
    expect(screen.queryByText(FOLDER_FIELD_HINT)).toBeNull();
    // Copying out of it is no attempt to fill it.
    fireEvent.keyDown(field, { key: "c", ctrlKey: true });
    expect(screen.queryByText(FOLDER_FIELD_HINT)).toBeNull();
    const pasted = fireEvent.paste(field, { clipboardData: { getData: () => "/home/ada/tools" } });
    expect(pasted).toBe(false);
    expect(screen.getByRole("status").textContent).toBe(FOLDER_FIELD_HINT);
    expect(field.getAttribute("aria-describedby")).toBe("folder-field-hint");
    expect(field.value).toBe("");
    expect(core.called("repo_inspect")).toEqual([]);
    expect((screen.getByRole("button", { name: "Add on this machine only" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it.each([
    ["a letter", { key: "a" }, true],
    ["a slash", { key: "/" }, true],
    ["Backspace", { key: "Backspace" }, true],
    ["Delete", { key: "Delete" }, true],
    ["Ctrl+C", { key: "c", ctrlKey: true }, false],
    ["Tab", { key: "Tab" }, false],
    ["an arrow", { key: "ArrowLeft" }, false],
  ])("%s in the folder field counts as typing: %s", (_, key, typing) => expect(wouldEdit(key)).toBe(typing));

  it("closing goes back to the new-thread screen outside workspace mode", async () => {
    const store = await renderApp(new FakeCore());
    act(() => store.goAddRepo());
    await screen.findByRole("heading", { name: "Add a repository" });
    await settle();
    await click("Cancel");
    expect(store.get().view).toEqual({ kind: "home" });
  });
});

describe("display rules of the folder", () => {
  it.each([
    ["/home/ada/shop", "/home/ada", "~/shop"],
    ["/home/ada", "/home/ada", "~"],
    ["/Users/bo/x/y", "/Users/bo", "~/x/y"],
    ["/home/adam/z", "/home/adam", "~/z"],
    ["/srv/code", null, "/srv/code"],
  ])("%s has the home %s and shows as %s", (path, home, shown) => {
    expect(homeOf(path)).toBe(home);
    expect(shortenHome(path, homeOf(path))).toBe(shown);
  });

  it("a home folder shortens only paths under it", () => {
    expect(shortenHome("/home/adam/z", "/home/ada")).toBe("/home/adam/z");
  });

  it.each([
    [{ is_repo: false }, "Not a git repository: agents work in the folder itself"],
    [{ is_repo: true, remote: null, branch: "main", clean: true }, "Git repo · no origin remote · main · clean"],
    [{ is_repo: true, remote: "r", branch: "", clean: false }, "Git repo · r · changes not committed"],
    // An origin that is a local path has no host to search by, but it is an origin all the same.
    [{ is_repo: true, remote: null, origin: "../origin.git", branch: "fix", clean: true }, "Git repo · ../origin.git · fix · clean"],
    [{ is_repo: true, remote: null, origin: "/srv/git/tools.git", branch: "main", clean: true }, "Git repo · /srv/git/tools.git · main · clean"],
    [
      { is_repo: true, remote: "gitlab.com/ada/shop", origin: "git@gitlab.com:ada/shop.git", branch: "main", clean: true },
      "Git repo · gitlab.com/ada/shop · main · clean",
    ],
  ])("git line %#", (inspection, line) => {
    expect(gitLine(inspection)).toBe(line);
  });
});
