// A screen whose code is a chunk of its own, fetched the first time the screen shows or when
// something asks for it ahead (`code`). Once the chunk is in, the screen renders at once: a
// screen whose code was asked for ahead never shows its Suspense fallback.
import { type ComponentType, lazy, type LazyExoticComponent, useEffect, useState } from "react";

export interface LazyScreen<P> {
  Screen: LazyExoticComponent<ComponentType<P>>;
  /** Fetches the screen's code; every call after the first answers the same promise. */
  code: () => Promise<unknown>;
}

export function lazyScreen<M, P>(load: () => Promise<M>, pick: (module: M) => ComponentType<P>): LazyScreen<P> {
  let loaded: ComponentType<P> | null = null;
  let pending: Promise<ComponentType<P>> | null = null;
  const code = () =>
    (pending ??= load().then(
      (module) => (loaded = pick(module)),
      (failure) => {
        pending = null; // a later showing tries again
        throw failure;
      },
    ));
  // React's lazy reads a thenable that answers at once as a screen ready to render, where a
  // promise, even a settled one, makes it wait a turn behind its fallback.
  const Screen = lazy(() => {
    const ready = loaded;
    if (ready) {
      const now = { then: (done: (m: { default: ComponentType<P> }) => void) => done({ default: ready }) };
      return now as unknown as Promise<{ default: ComponentType<P> }>;
    }
    return code().then((component) => ({ default: component }));
  });
  return { Screen, code };
}

/** Code of its own for parts that show only in some states; `get` answers it once it is in. */
export interface LazyModule<M> {
  get: () => M | null;
  code: () => Promise<M>;
}

export function lazyModule<M>(load: () => Promise<M>): LazyModule<M> {
  let module: M | null = null;
  let pending: Promise<M> | null = null;
  const code = () =>
    (pending ??= load().then(
      (m) => (module = m),
      (failure) => {
        pending = null;
        throw failure;
      },
    ));
  return { get: () => module, code };
}

/**
 * The module while `wanted` holds and its code is in, else null: the caller shows what it showed
 * before until then, with no fallback between. Asks for the code once wanted.
 */
export function useLazyModule<M>(lazy: LazyModule<M>, wanted: boolean): M | null {
  const [, loaded] = useState(0);
  const module = lazy.get();
  useEffect(() => {
    if (!wanted || module) return;
    let gone = false;
    lazy.code().then(
      () => gone || loaded((n) => n + 1),
      () => {},
    );
    return () => {
      gone = true;
    };
  }, [lazy, wanted, module]);
  return wanted ? module : null;
}
