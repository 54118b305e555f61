import { act, cleanup, render, screen } from "@testing-library/react";
import { Suspense } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { lazyScreen } from "../src/lazyScreen";
import { deferred, flush } from "./fake";

afterEach(cleanup);

function Hello({ name }: { name: string }) {
  return <p>Hello {name}</p>;
}

const show = (Screen: ReturnType<typeof lazyScreen<unknown, { name: string }>>["Screen"]) =>
  render(
    <Suspense fallback={<p>Waiting</p>}>
      <Screen name="Ada" />
    </Suspense>,
  );

describe("a screen with code of its own", () => {
  it("whose code was asked for ahead renders at once, never its fallback", async () => {
    let loads = 0;
    const hello = lazyScreen(
      async () => {
        loads++;
        return { Hello };
      },
      (m) => m.Hello,
    );
    await hello.code();
    await hello.code();
    show(hello.Screen);
    expect(screen.getByText("Hello Ada")).toBeTruthy();
    expect(screen.queryByText("Waiting")).toBeNull();
    expect(loads).toBe(1);
  });

  it("shown before its code is in waits behind its fallback; a failed load is tried again", async () => {
    const first = deferred<{ Hello: typeof Hello }>();
    let loads = 0;
    const hello = lazyScreen(
      () => {
        loads++;
        return loads === 1 ? first.promise : Promise.resolve({ Hello });
      },
      (m) => m.Hello,
    );
    const asked = hello.code();
    first.reject(new Error("offline"));
    await expect(asked).rejects.toThrow("offline");
    show(hello.Screen);
    expect(screen.getByText("Waiting")).toBeTruthy();
    await act(flush);
    expect(await screen.findByText("Hello Ada")).toBeTruthy();
    expect(loads).toBe(2);
  });
});
