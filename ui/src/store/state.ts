// The shape of the store's state and where it starts.
import { readWsPrefs, type WsPrefs } from "../lib/storage";
import type {
  Ask,
  PelkoStatus,
  Persona,
  Project,
  ProjectLink,
  Provider,
  Thread,
  ThreadItem,
  UpdateStatus,
  WorkspacesOverview,
} from "../types";

export type View =
  | { kind: "home" }
  | { kind: "thread"; id: string }
  | { kind: "schedules" }
  | { kind: "agents" }
  | { kind: "overview" }
  | { kind: "settings"; section: string }
  | { kind: "addRepo"; path: string | null; workspace: string | null }
  | { kind: "docs" }
  | { kind: "ux" }
  | { kind: "marketing" }
  | { kind: "artifacts" }
  | { kind: "skills" }
  | { kind: "ask"; id: string }
  | { kind: "turn"; thread: string; item: number }
  | { kind: "pelko" };

export interface Draft {
  projectId: string | null;
  text: string;
  origin: unknown;
}

export type Flags = Record<string, true>;
export type Texts = Record<string, string>;

export interface State {
  ready: boolean;
  projects: Project[];
  threads: Thread[];
  personas: Persona[];
  items: Record<string, ThreadItem[]>;
  loaded: Flags;
  live: Texts;
  providers: Provider[];
  view: View;
  draft: Draft;
  pelko: PelkoStatus | null;
  links: Record<string, ProjectLink>;
  pelkoProject: string | null;
  initiativeCount: number;
  asks: Ask[];
  error: string | null;
  showChanges: boolean;
  openTask: string | null;
  palette: boolean;
  archived: Flags;
  viewed: Record<string, Record<string, string>>;
  showPreview: boolean;
  previewTab: "preview" | "agent";
  showTerminal: boolean;
  sidebarHidden: boolean;
  mention: { threadId: string; path: string } | null;
  pip: string | null;
  popped: Record<string, boolean>;
  updates: Record<string, { to: string; skill?: unknown }>;
  taken: Flags;
  waiting: Flags;
  peek: Record<string, ThreadItem[]>;
  crumb: string | null;
  queued: Texts;
  steering: Flags;
  returned: Texts;
  ws: WorkspacesOverview | null;
  wsPrefs: WsPrefs;
  switcher: boolean;
  gitUser: string | null;
  appUpdate: UpdateStatus | null;
}

export function initialState(): State {
  return {
    ready: false,
    projects: [],
    threads: [],
    personas: [],
    items: {},
    loaded: {},
    live: {},
    providers: [],
    view: { kind: "home" },
    draft: { projectId: null, text: "", origin: null },
    pelko: null,
    links: {},
    pelkoProject: null,
    initiativeCount: 0,
    asks: [],
    error: null,
    showChanges: false,
    openTask: null,
    palette: false,
    archived: {},
    viewed: {},
    showPreview: false,
    previewTab: "preview",
    showTerminal: false,
    sidebarHidden: false,
    mention: null,
    pip: null,
    popped: {},
    updates: {},
    taken: {},
    waiting: {},
    peek: {},
    crumb: null,
    queued: {},
    steering: {},
    returned: {},
    ws: null,
    wsPrefs: readWsPrefs(),
    switcher: false,
    gitUser: null,
    appUpdate: null,
  };
}
