// The page's few preferences in local storage. Storage that cannot be read counts as empty and
// failed writes are ignored: the page works without it.

export const KEYS = {
  theme: "pelko-desktop.theme",
  textSize: "pelko-desktop.text-size",
  workspaces: "pelko-desktop.workspaces",
  prefs: "pelko-desktop.prefs",
} as const;

function storage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

export function readKey(key: string): string | null {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeKey(key: string, value: string | null) {
  try {
    const s = storage();
    if (!s) return;
    if (value === null) s.removeItem(key);
    else s.setItem(key, value);
  } catch {
    // ignored: the preference lives in memory only
  }
}

function readObject(key: string): Record<string, unknown> {
  const text = readKey(key);
  if (!text) return {};
  try {
    const value = JSON.parse(text);
    return value && typeof value === "object" && !Array.isArray(value) ? value : {};
  } catch {
    return {};
  }
}

export interface WsPrefs {
  focus: string | null;
  focusChosen: boolean;
  group: "workspace" | "project" | "status";
  hideSignedOut: boolean;
  collapseIdle: boolean;
  needsAll: boolean;
  keepRunning: boolean;
  notifyOthers: boolean;
}

export function readWsPrefs(): WsPrefs {
  const stored = readObject(KEYS.workspaces);
  const focus = typeof stored.focus === "string" ? stored.focus : null;
  const defaults: WsPrefs = {
    focus: null,
    focusChosen: focus !== null,
    group: "workspace",
    hideSignedOut: false,
    collapseIdle: true,
    needsAll: true,
    keepRunning: true,
    notifyOthers: false,
  };
  return { ...defaults, ...(stored as Partial<WsPrefs>), focus };
}

export function writeWsPrefs(prefs: WsPrefs) {
  writeKey(KEYS.workspaces, JSON.stringify(prefs));
}

export interface NewThreadPrefs {
  provider: string;
  model: string;
  effort?: string;
  access: string;
  worktree: boolean;
  projectId: string | null;
}

export function readNewThreadPrefs(): NewThreadPrefs {
  const stored = readObject(KEYS.prefs);
  return { provider: "claude", model: "", access: "edit", worktree: false, projectId: null, ...(stored as Partial<NewThreadPrefs>) };
}

export function writeNewThreadPrefs(prefs: NewThreadPrefs) {
  writeKey(KEYS.prefs, JSON.stringify(prefs));
}
