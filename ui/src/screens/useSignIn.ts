// The device-code sign-in of one place: the only road from the sign-in screens to the core.
import { useCallback, useEffect, useRef, useState } from "react";
import { IDLE_SIGN_IN, type DeviceLogin, safePageUrl, SignInRun, type SignInState, UNSAFE_PAGE_TEXT } from "../lib/signin";
import { useStoreObject } from "../store/react";

export interface DeviceSignIn extends SignInState {
  start: () => void;
  openAgain: () => void;
}

/** The sign-in state of one place; the run stops when the place unmounts. */
export function useDeviceSignIn(onSuccess?: () => void): DeviceSignIn {
  const store = useStoreObject();
  const [state, setState] = useState<SignInState>(IDLE_SIGN_IN);
  const run = useRef<SignInRun | null>(null);
  const success = useRef(onSuccess);
  success.current = onSuccess;
  useEffect(
    () => () => {
      run.current?.stop();
      run.current = null;
    },
    [],
  );
  const start = useCallback(() => {
    run.current?.stop();
    const next = new SignInRun({
      start: () => store.api.pelkoLoginStart() as Promise<DeviceLogin>,
      poll: (code) => store.api.pelkoLoginPoll(code),
      refresh: async () => {
        await store.refreshPelko();
        await store.refreshWorkspaces();
      },
      now: Date.now,
      update: (patch) => {
        if (run.current === next) setState((s) => ({ ...s, ...patch }));
      },
      onSuccess: () => success.current?.(),
    });
    run.current = next;
    void next.go();
  }, [store]);
  const openAgain = useCallback(() => {
    const url = state.login?.url;
    if (!url) return;
    if (!safePageUrl(url)) {
      setState((s) => ({ ...s, error: UNSAFE_PAGE_TEXT }));
      return;
    }
    void store.guard(() => store.api.openUrl(url));
  }, [store, state.login?.url]);
  return { ...state, start, openAgain };
}
