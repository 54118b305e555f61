import { describe, expect, it } from "vitest";
import {
  type ChangedFile,
  chooseFile,
  fingerprint,
  isNamespaceProject,
  isViewed,
  parseDiff,
  pipelineLook,
  publishStatus,
  repositoryLabel,
  statusLetter,
  statusWord,
  viewedKey,
} from "../src/lib/changes";

const row = (kind: "add" | "del" | "ctx", old: number | null, nu: number | null, text: string) => ({ kind, old, new: nu, text });

describe("parseDiff", () => {
  const cases: [string, string, ReturnType<typeof row>[]][] = [
    [
      "a hunk numbers added lines in the new file, removed in the old, context in both",
      "diff --git a/x b/x\nindex 1..2 100644\n--- a/x\n+++ b/x\n@@ -3,4 +3,4 @@ fn\n keep\n-old\n+new\n+more\n tail\n",
      [row("ctx", 3, 3, "keep"), row("del", 4, null, "old"), row("add", null, 4, "new"), row("add", null, 5, "more"), row("ctx", 5, 6, "tail")],
    ],
    [
      "hunk headers without counts and a second hunk reset both counters",
      "@@ -1 +1 @@\n-a\n+b\n@@ -10,2 +20,3 @@\n c\n+d\n",
      [row("del", 1, null, "a"), row("add", null, 1, "b"), row("ctx", 10, 20, "c"), row("add", null, 21, "d")],
    ],
    [
      "a no-newline marker is not shown",
      "@@ -1 +1 @@\n-a\n\\ No newline at end of file\n+b\n\\ No newline at end of file\n",
      [row("del", 1, null, "a"), row("add", null, 1, "b")],
    ],
    [
      "a new file header ends the hunk and its meta lines stay hidden",
      "@@ -1 +1 @@\n-a\n+b\ndiff --git a/y b/y\nnew file mode 100644\n--- /dev/null\n+++ b/y\n@@ -0,0 +1 @@\n+y\n",
      [row("del", 1, null, "a"), row("add", null, 1, "b"), row("add", null, 1, "y")],
    ],
    ["a binary file has no rows", "diff --git a/p.png b/p.png\nBinary files a/p.png and b/p.png differ\n", []],
    ["an empty answer has no rows", "", []],
    [
      "a blank context line keeps its place; text without a final line feed ends cleanly",
      "@@ -1,3 +1,3 @@\n a\n \n-b\n+c",
      [row("ctx", 1, 1, "a"), row("ctx", 2, 2, ""), row("del", 3, null, "b"), row("add", null, 3, "c")],
    ],
    ["lines that look like signs before the first hunk are meta", "+++ b/x\n--- a/x\n+not a row\n", []],
  ];
  it.each(cases)("%s", (_, text, rows) => expect(parseDiff(text)).toEqual(rows));
});

describe("viewed marks", () => {
  const file: ChangedFile = { path: "src/a.ts", status: "modified", added: 3, removed: 1 };
  it("fingerprints a file by status and counts, and keys by repository when one is chosen", () => {
    expect(fingerprint(file)).toBe("modified:+3-1");
    expect(fingerprint({ ...file, status: "untracked", added: 0, removed: 0 })).toBe("untracked:+0-0");
    expect(viewedKey("src/a.ts", null)).toBe("src/a.ts");
    expect(viewedKey("src/a.ts", "shop/api")).toBe("shop/api:src/a.ts");
  });

  const cases: [string, Record<string, string> | undefined, ChangedFile, string | null, boolean][] = [
    ["unchanged since marked", { "src/a.ts": "modified:+3-1" }, file, null, true],
    ["changed again by the agent", { "src/a.ts": "modified:+3-1" }, { ...file, added: 4 }, null, false],
    ["status changed with the same counts", { "src/a.ts": "modified:+3-1" }, { ...file, status: "renamed" }, null, false],
    ["never marked", {}, file, null, false],
    ["no marks for the thread", undefined, file, null, false],
    ["marked in a repository", { "api:src/a.ts": "modified:+3-1" }, file, "api", true],
    ["marked without a repository, read inside one", { "src/a.ts": "modified:+3-1" }, file, "api", false],
    ["marked in another repository", { "web:src/a.ts": "modified:+3-1" }, file, "api", false],
  ];
  it.each(cases)("a file %s", (_, marks, f, repo, expected) => expect(isViewed(marks, f, repo)).toBe(expected));
});

describe("the chosen file", () => {
  const files: ChangedFile[] = ["a", "b", "c"].map((path) => ({ path, status: "modified", added: 1, removed: 0 }));
  const seen = (...paths: string[]) => (f: ChangedFile) => paths.includes(f.path);
  const cases: [string, ChangedFile[], string | null, string[], string | null][] = [
    ["the clicked file while it is shown", files, "c", ["c"], "c"],
    ["the first not viewed when the clicked one is filtered out", files.slice(0, 2), "c", ["a"], "b"],
    ["the first not viewed without a click", files, null, ["a", "b"], "c"],
    ["the first file when all are viewed", files, null, ["a", "b", "c"], "a"],
    ["nothing without files", [], "a", [], null],
  ];
  it.each(cases)("%s", (_, shown, clicked, viewed, expected) => expect(chooseFile(shown, clicked, seen(...viewed))).toBe(expected));
});

describe("texts", () => {
  it.each([
    ["added", "A", "Added"],
    ["modified", "M", "Modified"],
    ["deleted", "D", "Deleted"],
    ["renamed", "R", "Renamed"],
    ["untracked", "N", "New file"],
    ["copied", "M", "Modified"],
  ])("status %s", (status, letter, word) => {
    expect(statusLetter(status)).toBe(letter);
    expect(statusWord(status)).toBe(word);
  });

  it.each([
    ["success", "green", "good"],
    ["failed", "red", "bad"],
    ["running", "running", "running"],
    ["pending", "waiting", "running"],
    ["created", "waiting", "running"],
    ["canceled", "cancelled", "neutral"],
    ["skipped", "skipped", "neutral"],
    ["manual", "manual", "neutral"],
  ])("pipeline %s", (status, word, tone) => expect(pipelineLook(status)).toEqual({ word, tone }));

  it.each([
    ["three ahead", { branch: "fix", remote: "origin", ahead: 3 }, false, "3 commits not on the remote yet"],
    ["one ahead", { branch: "fix", remote: "origin", ahead: 1, pushed: true }, false, "1 commit not on the remote yet"],
    ["pushed", { branch: "fix", remote: "origin", ahead: 0, pushed: true }, false, "fix is on the remote"],
    ["nothing committed", { branch: "fix", remote: "origin", ahead: 0, pushed: false }, false, "Nothing committed to push yet"],
    ["refused", { branch: "main", remote: "origin", ahead: 2, refused: "Pelko does not push main." }, false, "Pelko does not push main."],
    ["merge request and nothing ahead", { branch: "fix", remote: "origin", ahead: 0, pushed: true }, true, null],
    ["merge request with commits ahead", { branch: "fix", remote: "origin", ahead: 2, pushed: true }, true, "2 commits not on the remote yet"],
  ])("push bar, %s", (_, state, mr, expected) => expect(publishStatus(state, mr)).toBe(expected));
});

describe("namespace repositories", () => {
  it.each([
    ["this machine's", "", true],
    ["a cloud workspace's", "acme", true],
    ["none (a folder the person added)", undefined, false],
    ["none, sent as null", null, false],
  ])("a project with %s namespace is a namespace project: %s", (_, namespace, expected) =>
    expect(isNamespaceProject({ namespace: namespace as string | undefined })).toBe(expected),
  );
  it("no project is no namespace project", () => expect(isNamespaceProject(undefined)).toBe(false));

  const repo = { path: "p-7f3a", project: "harbour-charts", dir: "/home/ada/code/harbour-charts", ready: true };
  it.each([
    ["this machine's by the project's name, not its id", repo, "", "harbour-charts"],
    ["this machine's without a name by its folder", { ...repo, project: "" }, "", "/home/ada/code/harbour-charts"],
    ["a cloud workspace's by its path there", { ...repo, path: "group/charts", project: "web" }, "acme", "group/charts"],
  ])("names %s", (_, r, namespace, label) => expect(repositoryLabel(r, namespace)).toBe(label));

  it("tells two folders of this machine with one name apart by their folders", () => {
    const other = { ...repo, path: "p-9c1d", dir: "/srv/clones/harbour-charts" };
    const third = { ...repo, path: "p-0b2e", project: "tide-tables", dir: "/srv/tide-tables" };
    const all = [repo, other, third];
    expect(all.map((r) => repositoryLabel(r, "", all))).toEqual([
      "harbour-charts · /home/ada/code/harbour-charts",
      "harbour-charts · /srv/clones/harbour-charts",
      "tide-tables",
    ]);
  });
});
