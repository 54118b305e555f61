// The screens' shared read helper and a piece's new-thread draft: only the latest read's answer
// lands, and a piece's origin keeps its keys in the order the core stores them.
import { act, renderHook } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { workItemDraft } from "../src/components/workItem";
import { useRead } from "../src/screens/useLoad";
import { deferred, flush } from "./fake";

describe("a screen's read", () => {
  it("drops an answer that comes after its keys changed, after a newer one, or after the view left", async () => {
    const asked: Record<string, ReturnType<typeof deferred<string>>> = {};
    const { result, rerender, unmount } = renderHook(({ key }) => useRead(() => (asked[key] = deferred<string>()).promise, [key]), {
      initialProps: { key: "a" },
    });
    expect(result.current).toEqual({ state: "reading" });

    rerender({ key: "b" });
    await act(async () => {
      asked.b.resolve("b's answer");
      await flush();
    });
    expect(result.current).toEqual({ state: "done", value: "b's answer" });

    // The first read answers last: its keys are gone, so it changes nothing.
    await act(async () => {
      asked.a.resolve("a's answer");
      await flush();
    });
    expect(result.current).toEqual({ state: "done", value: "b's answer" });

    rerender({ key: "c" });
    expect(result.current).toEqual({ state: "reading" });
    await act(async () => {
      asked.c.reject({ message: "The cloud did not answer." });
      await flush();
    });
    expect(result.current).toEqual({ state: "failed", error: "The cloud did not answer." });

    rerender({ key: "d" });
    unmount();
    await act(async () => {
      asked.d.resolve("too late");
      await flush();
    });
    expect(result.current).toEqual({ state: "reading" });
  });
});

describe("a piece's draft", () => {
  const piece = {
    project: "ACME",
    tag: "ONB",
    initiative: "Onboarding",
    initiativeId: "i1",
    kind: "feature",
    title: "Sign-up form",
    workItemId: "w1",
    key: "ONB-3",
  };

  it.each([
    ["without a workspace", undefined, `{"project":"ACME","tag":"ONB","initiative":"Onboarding","initiativeId":"i1","kind":"feature","title":"Sign-up form","workItemId":"w1","key":"ONB-3"}`],
    ["with an empty workspace", "", `{"project":"ACME","tag":"ONB","initiative":"Onboarding","initiativeId":"i1","kind":"feature","title":"Sign-up form","workItemId":"w1","key":"ONB-3","workspace":""}`],
    ["with a workspace", "acme", `{"project":"ACME","tag":"ONB","initiative":"Onboarding","initiativeId":"i1","kind":"feature","title":"Sign-up form","workItemId":"w1","key":"ONB-3","workspace":"acme"}`],
  ])("keeps the origin's keys in order %s", (_, workspace, origin) => {
    const draft = workItemDraft("p1", workspace === undefined ? piece : { ...piece, workspace });
    expect(draft.projectId).toBe("p1");
    expect(JSON.stringify(draft.origin)).toBe(origin);
    expect(draft.text).toContain('Pelko initiative ONB "Onboarding" (project ACME)');
    expect(draft.text).toContain("The piece's id is w1.");
  });
});
