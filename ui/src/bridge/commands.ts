// The page's face of the core's commands: one method per command, positional arguments in the
// order the core takes them. Arguments given as "or null" go as JSON null when left out.
import type { Bridge } from "./bridge";

type Spec = readonly (string | readonly [string, unknown])[];

function command(bridge: Bridge, name: string, spec: Spec) {
  return (...values: unknown[]) => {
    const args: Record<string, unknown> = {};
    spec.forEach((entry, i) => {
      const [key, fallback] = typeof entry === "string" ? [entry, undefined] : entry;
      const value = values[i];
      if (value !== undefined) args[key] = value;
      else if (fallback !== undefined) args[key] = fallback;
    });
    return bridge.invoke(name, args);
  };
}

/* eslint-disable @typescript-eslint/no-explicit-any */
type Method = (...args: any[]) => Promise<any>;

const TABLE = {
  focusWebview: ["desktop_focus_webview", [["explicit", false]]],
  quit: ["desktop_quit", []],
  schedules: ["schedules_list", []],
  createSchedule: ["schedule_create", ["input"]],
  enableSchedule: ["schedule_enable", ["id", "enabled"]],
  deleteSchedule: ["schedule_delete", ["id"]],
  updateStatus: ["update_status", []],
  updateCheck: ["update_check", []],
  updateRestart: ["update_restart", []],
  updateCancelRestart: ["update_cancel_restart", []],
  models: ["models_list", ["provider", ["refresh", false]]],
  providers: ["providers_list", []],
  projects: ["projects_list", []],
  addProject: ["project_add", ["path"]],
  removeProject: ["project_remove", ["id"]],
  projectGit: ["project_git", ["id"]],
  threads: ["threads_list", []],
  items: ["thread_items", ["id"]],
  start: ["thread_start", ["new"]],
  send: ["thread_send", ["id", "text"]],
  stop: ["thread_stop", ["id"]],
  rename: ["thread_rename", ["id", "title"]],
  configure: ["thread_configure", ["id", "model", "access", "effort"]],
  markRead: ["thread_read", ["id"]],
  deleteThread: ["thread_delete", ["id", "removeWorktree"]],
  archived: ["threads_archived", []],
  repositories: ["thread_repositories", ["id"]],
  publishState: ["thread_publish_state", ["id", ["repository", null]]],
  push: ["thread_push", ["id", ["repository", null]]],
  search: ["threads_search", ["query"]],
  archive: ["thread_archive", ["id", "archived"]],
  changes: ["thread_changes", ["id", ["base", null], ["repository", null]]],
  diff: ["thread_diff", ["id", "path", ["base", null], ["repository", null]]],
  commit: ["thread_commit", ["id", "message", ["repository", null]]],
  mountBrowser: ["browser_mount", ["id", "instance", "bounds", "visible"]],
  unmountBrowser: ["browser_unmount", ["id", "instance"]],
  watchBrowser: ["browser_watch", ["id", "subscription", "onState"]],
  unwatchBrowser: ["browser_unwatch", ["subscription"]],
  personOpen: ["browser_person_open", ["id", "url"]],
  personTab: ["browser_person_tab", ["id", "target"]],
  takeOver: ["browser_take_over", ["id", "on"]],
  personNav: ["browser_person_nav", ["id", "to"]],
  popOut: ["browser_pop_out", ["id"]],
  popIn: ["browser_pop_in", ["id"]],
  closeBrowser: ["browser_close", ["id"]],
  answerApproval: ["approval_answer", ["requestId", "allow", "always", ["reason", null]]],
  answerQuestion: ["approval_answer_question", ["requestId", "answers"]],
  approvalsWaiting: ["approvals_waiting", []],
  openFolder: ["thread_open_folder", ["id"]],
  openUrl: ["open_url", ["url"]],
  gitUserName: ["git_user_name", []],
  pelkoStatus: ["pelko_status", []],
  pelkoPageUrl: ["pelko_page_url", ["project", "initiative"]],
  pelkoDashboardUrl: ["pelko_dashboard_url", ["section"]],
  docsWorkspace: ["docs_workspace", []],
  docsSpaces: ["docs_spaces", ["workspace"]],
  docsTree: ["docs_tree", ["workspace", "space"]],
  docsRead: ["docs_read", ["workspace", "id"]],
  marketingCampaigns: ["marketing_campaigns", ["workspace"]],
  marketingCreatives: ["marketing_creatives", ["workspace", "campaign"]],
  marketingRestore: ["marketing_restore", ["workspace", "id", "version"]],
  subagents: ["subagents_list", ["personaId"]],
  saveSubagent: ["subagent_save", ["input"]],
  deleteSubagent: ["subagent_delete", ["id"]],
  workspaceMembers: ["workspace_members", []],
  asksForMe: ["asks_for_me", []],
  askAnswer: ["ask_answer", ["id", "answer", "kind"]],
  askWithdraw: ["ask_withdraw", ["id"]],
  voiceStatus: ["voice_status", []],
  voiceStart: ["voice_start", []],
  voiceStop: ["voice_stop", []],
  voiceCancel: ["voice_cancel", []],
  subagentCalls: ["subagent_calls", ["personaId"]],
  importPersona: ["persona_import", ["path"]],
  skillsInstalled: ["skills_installed", []],
  skillsExtras: ["skills_extras", []],
  skillsReview: ["skills_review", ["from"]],
  skillsInstall: ["skills_install", ["dir", "name", "scope", "projectId", "agents", "from"]],
  skillsCheckUpdate: ["skills_check_update", ["dir"]],
  skillsApplyUpdate: ["skills_apply_update", ["dir", "newer"]],
  pluginsUpdate: ["plugins_update", ["marketplace", "name"]],
  pluginsSetEnabled: ["plugins_set_enabled", ["marketplace", "name", "on"]],
  pluginsBrowse: ["plugins_browse", []],
  pluginsReview: ["plugins_review", ["marketplace", "name"]],
  pluginsInstall: ["plugins_install", ["marketplace", "name", "scope", "projectId"]],
  skillsUninstall: ["skills_uninstall", ["dir"]],
  artifactReport: ["artifact_report", [["filter", null]]],
  artifactReportWorkspace: ["artifact_report_workspace", ["filter"]],
  artifactPublish: ["artifact_publish", ["title", "markdown"]],
  workspacePlugins: ["workspace_plugins", []],
  workspacePluginRequest: ["workspace_plugin_request", ["ask"]],
  documentSharing: ["document_sharing", ["id"]],
  sourceGitlab: ["source_gitlab", ["project", "since"]],
  sourceCsv: ["source_csv", ["path"]],
  sourceClickhouse: ["source_clickhouse", ["url", "user", "password", "query"]],
  pageVersionText: ["page_version_text", ["kind", "workspace", "id", "version"]],
  uxEmbedOpen: ["ux_embed_open", ["instance", "workspace", "design", "bounds"]],
  uxEmbedResize: ["ux_embed_resize", ["instance", "bounds"]],
  uxEmbedVisible: ["ux_embed_visible", ["instance", "visible"]],
  uxEmbedClose: ["ux_embed_close", ["instance"]],
  uxTree: ["ux_tree", ["workspace"]],
  uxRead: ["ux_read", ["workspace", "id"]],
  threadMergeRequest: ["thread_merge_request", ["id", ["repository", null]]],
  terminalRun: ["terminal_run", ["id", "command"]],
  threadFiles: ["thread_files", ["id", "query"]],
  uxShapes: ["ux_shapes", ["workspace", "design", "frame"]],
  uxUndoRevision: ["ux_undo_revision", ["workspace", "design", "frame"]],
  uxUndoVersion: ["ux_undo_version", ["workspace", "design", "number", "frames"]],
  uxDesign: ["ux_design", ["workspace", "design"]],
  uxFrame: ["ux_frame", ["workspace", "design", "shape"]],
  uxVersionFrames: ["ux_version_frames", ["workspace", "design", "number", "frames"]],
  uxVersions: ["ux_versions", ["workspace", "design"]],
  uxComments: ["ux_comments", ["workspace", "id"]],
  uxComment: ["ux_comment", ["workspace", "id", "body", "selector", "agent"]],
  uxApply: ["ux_apply", ["workspace", "design", "agent", "operations"]],
  threadPageMode: ["thread_page_mode", ["id", "mode"]],
  presence: ["pelko_presence", ["workspace", "id", "kind"]],
  uxUndo: ["ux_undo", ["workspace", "design", "frame", "before"]],
  docsRestore: ["docs_restore", ["workspace", "id", "version"]],
  pelkoLoginStart: ["pelko_login_start", []],
  pelkoLoginPoll: ["pelko_login_poll", ["deviceCode"]],
  projectLinks: ["projects_pelko", []],
  workspacesOverview: ["workspaces_overview", ["dayStart", "monthStart"]],
  notifyMuted: ["notify_muted", ["projects"]],
  repoInspect: ["repo_inspect", ["path"]],
  repoLink: ["repo_link", ["path", "workspace", "project"]],
  workspacePluginsOf: ["workspace_plugins_of", ["workspace"]],
  pelkoLogout: ["pelko_logout", []],
  launchedWork: ["launched_work", []],
  setLaunchedWork: ["launched_work_set", ["mode"]],
  pelkoRepositories: ["pelko_repositories", ["project"]],
  pelkoClone: ["pelko_clone", ["path", ["workspace", null], ["project", null]]],
  pelkoWorkspaceRepositories: ["pelko_workspace_repositories", ["workspace"]],
  personas: ["personas_list", []],
  savePersona: ["persona_save", ["persona"]],
  deletePersona: ["persona_delete", ["id"]],
  setDefaultPersona: ["persona_set_default", ["id"]],
  pelkoLayout: ["pelko_layout", []],
  pelkoPlan: ["pelko_plan", ["project"]],
  pelkoWorkItems: ["pelko_work_items", ["project", "initiative"]],
} as const satisfies Record<string, readonly [string, Spec]>;

export type Api = { [K in keyof typeof TABLE]: Method };

export const COMMAND_NAMES: string[] = Object.values(TABLE).map(([name]) => name);

export function makeApi(bridge: Bridge): Api {
  const api = {} as Record<string, Method>;
  for (const [method, [name, spec]] of Object.entries(TABLE)) api[method] = command(bridge, name, spec);
  return api as Api;
}
