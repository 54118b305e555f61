// How the screens' data hooks read the core: a read starts again when its keys change, and only the
// latest read's answer lands; one that comes after the keys changed or the view left is dropped.
import { type DependencyList, useEffect, useState } from "react";
import { errorText } from "../bridge/bridge";
import type { Store } from "../store/store";

/**
 * Starts a read whenever the keys change. `start` may reset the hook's state first and give no
 * promise to read nothing this time.
 */
export function useAnswer<T>(
  start: () => Promise<T> | null | undefined | void,
  keys: DependencyList,
  done: (value: T) => void,
  failed: (failure: unknown) => void = () => undefined,
) {
  useEffect(() => {
    const read = start();
    if (!read) return;
    let gone = false;
    read.then(
      (value) => !gone && done(value),
      (failure: unknown) => !gone && failed(failure),
    );
    return () => {
      gone = true;
    };
  }, keys);
}

export type Read<T> = { state: "reading" } | { state: "failed"; error: string } | { state: "done"; value: T };

/** A command's answer as state, read again whenever the keys change. */
export function useRead<T>(run: () => Promise<T>, keys: DependencyList): Read<T> {
  const [read, setRead] = useState<Read<T>>({ state: "reading" });
  useAnswer(
    () => {
      setRead({ state: "reading" });
      return run();
    },
    keys,
    (value) => setRead({ state: "done", value }),
    (failure) => setRead({ state: "failed", error: errorText(failure) }),
  );
  return read;
}

/** An array answer, or an empty list for anything else. */
export const listOf = <T,>(answer: unknown): T[] => (Array.isArray(answer) ? (answer as T[]) : []);

/** Runs a write; a failure goes to the error toast. Whether it went through. */
export async function succeeded(store: Store, run: () => Promise<unknown>): Promise<boolean> {
  return (await store.guard(run)) !== null;
}
