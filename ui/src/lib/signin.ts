// Device sign-in: start a device login, show its code, poll the core until the code is confirmed,
// refused as too fast, or out of time. One run belongs to the place that shows it; stopping the run
// (the place closed) makes every later step do nothing.
import { errorText } from "../bridge/bridge";

export const EXPIRED_TEXT = "The code expired before it was confirmed. Start again.";

export const UNSAFE_PAGE_TEXT = "The sign-in page's address is not a safe web address, so it was not opened.";

/** A confirmation page may open when it is https, or plain http to this machine only. */
export function safePageUrl(text: string): boolean {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return false;
  }
  if (url.protocol === "https:") return url.hostname !== "";
  if (url.protocol !== "http:") return false;
  const host = url.hostname.replace(/^\[|\]$/g, "");
  return host === "localhost" || host === "::1" || /^127(\.\d{1,3}){3}$/.test(host);
}

export interface DeviceLogin {
  device_code: string;
  user_code: string;
  url: string;
  interval: number;
  expires_in: number;
}

export interface SignInState {
  login: DeviceLogin | null;
  error: string | null;
  starting: boolean;
}

export const IDLE_SIGN_IN: SignInState = { login: null, error: null, starting: false };

export interface SignInDeps {
  start: () => Promise<DeviceLogin>;
  poll: (deviceCode: string) => Promise<unknown>;
  /** Runs on "done" before the success action: the cloud status, then the overview. */
  refresh: () => Promise<void>;
  now: () => number;
  update: (patch: Partial<SignInState>) => void;
  onSuccess: () => void;
}

const seconds = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : 0);

export class SignInRun {
  private stopped = false;
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(private deps: SignInDeps) {}

  stop() {
    this.stopped = true;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private wait(ms: number): Promise<void> {
    return new Promise((resolve) => {
      this.timer = setTimeout(() => {
        this.timer = null;
        resolve();
      }, ms);
    });
  }

  async go(): Promise<void> {
    const d = this.deps;
    if (this.stopped) return;
    d.update({ error: null, starting: true, login: null });
    let login: DeviceLogin;
    try {
      login = await d.start();
    } catch (failure) {
      if (!this.stopped) d.update({ login: null, error: errorText(failure), starting: false });
      return;
    }
    if (this.stopped) return;
    if (!login || typeof login !== "object" || typeof login.device_code !== "string") {
      d.update({ login: null, error: "Pelko sent an answer this app cannot read.", starting: false });
      return;
    }
    d.update({ login });
    let delay = Math.max(2, seconds(login.interval)) * 1000;
    const deadline = d.now() + seconds(login.expires_in) * 1000;
    while (d.now() < deadline) {
      await this.wait(delay);
      if (this.stopped) return;
      let answer: unknown;
      try {
        answer = await d.poll(login.device_code);
      } catch (failure) {
        if (!this.stopped) d.update({ login: null, error: errorText(failure), starting: false });
        return;
      }
      if (this.stopped) return;
      if (answer === "done") {
        await d.refresh();
        if (this.stopped) return;
        d.update({ login: null, starting: false });
        d.onSuccess();
        return;
      }
      if (answer === "expired") break;
      if (answer === "slow_down") delay += 5000;
    }
    if (!this.stopped) d.update({ login: null, error: EXPIRED_TEXT, starting: false });
  }
}
