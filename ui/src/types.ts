// Records as the core sends them (snake_case keys).

export interface Project {
  id: string;
  name: string;
  path: string;
  created_at: number;
  namespace?: string;
}

export type ThreadStatus = "idle" | "running" | "done" | "failed" | "stopped" | string;

export interface Thread {
  id: string;
  project_id: string;
  title: string;
  provider: string;
  model: string;
  effort: string;
  access: string;
  cwd: string;
  branch: string;
  session_id: string;
  status: ThreadStatus;
  unread: boolean;
  cost_usd: number | null;
  tokens_in: number;
  tokens_out: number;
  origin: unknown;
  persona_id: string | null;
  created_at: number;
  updated_at: number;
}

export interface ThreadItem {
  id: number;
  thread_id: string;
  kind: string;
  data: unknown;
  created_at: number;
}

export interface Persona {
  id: string;
  name: string;
  role: string;
  color: string;
  avatar: string;
  provider: string;
  model: string;
  effort: string;
  access: string;
  instructions: string;
  suggestions: string[];
  is_default: boolean;
  created_at: number;
  description: string;
}

export interface Subagent {
  id: string;
  persona_id: string;
  name: string;
  role: string;
  description: string;
  model: string;
  effort: string;
  access: string;
  instructions: string;
  played_by: string;
  created_at: number;
  cap_cents: number;
  max_parallel: number;
  skills: string[];
  color: string;
  teammate_id: string;
  teammate_name: string;
}

export interface Provider {
  id: string;
  name: string;
  installed: boolean;
}

export interface ModelInfo {
  id: string;
  label: string;
  description: string;
  is_default: boolean;
  default_effort: string;
  efforts: { id: string; description: string }[];
}

export interface UpdateStatus {
  current?: string;
  phase?: string;
  reason?: string;
  version?: string | null;
  notes?: string | null;
  date?: string | null;
  downloaded?: number;
  total?: number | null;
  checkedAt?: number | null;
  error?: string | null;
  restartQueued?: boolean;
}

export interface PelkoStatus {
  connected: boolean;
  host?: string;
  /** Why the stored key could not be used, when it could not. */
  error?: string | null;
  me?: {
    account?: { display_name?: string; email?: string } | null;
    gitlab?: { name?: string; username?: string } | null;
  } | null;
}

export interface ProjectLink {
  project_id: string;
  key: string;
  name: string;
  workspace: string;
  slug: string;
}

export interface Ask {
  id: string;
  status: string;
  role?: string;
  from?: { name?: string };
  [key: string]: unknown;
}

export interface WorkspaceInfo {
  slug: string;
  name: string;
  role: string;
  state: string;
}

export interface WorkspacesOverview {
  signed_in: boolean;
  host: string;
  account?: unknown;
  key_since?: unknown;
  workspaces: WorkspaceInfo[];
  assignments: { project_id: string; workspace: string; project: string }[];
  spend: { project_id: string; today_usd: number; month_usd: number }[];
}
