#pragma once
// Bodies of every command, by group; the table in commands.cpp routes each name to one of these.
// A group's bodies live in its commands_<group>.cpp; a group's header (commands_account.h, ...)
// holds what else the group gives the rest of the program.
#include "app/dispatcher.h"

namespace pelko::app::commands {

// clang-format off
inline constexpr const char* kOnlyWebLinks = "Only web links can be opened.";
inline constexpr const char* kOnlyInterfaceFocus = "Only the app interface can request its keyboard focus.";
// clang-format on

// Application core.
Reply desktop_quit(Invocation& inv);
Reply desktop_focus_webview(Invocation& inv);
Reply open_url(Invocation& inv);
Reply e2e_report(Invocation& inv);
Reply update_status(Invocation& inv);
Reply update_check(Invocation& inv);
Reply update_restart(Invocation& inv);
Reply update_cancel_restart(Invocation& inv);
// The shell as self-update sees it: "update-status" to every window, and the restart.
std::shared_ptr<updates::UpdateHost> update_host(host::Shell& shell);

// Local store.
Reply projects_list(Invocation& inv);
Reply project_add(Invocation& inv);
Reply project_remove(Invocation& inv);
std::expected<void, std::string> check_schedule_input(const Json& object);
Reply schedules_list(Invocation& inv);
Reply schedule_create(Invocation& inv);
Reply schedule_enable(Invocation& inv);
Reply schedule_delete(Invocation& inv);

// Turns: starting a thread with its first turn, a further turn, stopping a turn.
std::expected<void, std::string> check_new_thread(const Json& object);
Reply thread_start(Invocation& inv);
Reply thread_send(Invocation& inv);
Reply thread_stop(Invocation& inv);

// Threads.
Reply threads_list(Invocation& inv);
Reply thread_items(Invocation& inv);
Reply providers_list(Invocation& inv);
Reply threads_archived(Invocation& inv);
Reply thread_configure(Invocation& inv);
Reply thread_rename(Invocation& inv);
Reply thread_read(Invocation& inv);
Reply thread_archive(Invocation& inv);
Reply thread_delete(Invocation& inv);
Reply thread_open_folder(Invocation& inv);
Reply thread_page_mode(Invocation& inv);
Reply notify_muted(Invocation& inv);
Reply threads_search(Invocation& inv);
Reply terminal_run(Invocation& inv);
Reply models_list(Invocation& inv);

// Agent tool server and approvals: "Approvals are not available." (or no waiting threads)
// while there is no local MCP endpoint.
Reply approval_answer(Invocation& inv);
Reply approval_answer_question(Invocation& inv);
Reply approvals_waiting(Invocation& inv);

// Git: the project's git information, and the thread view's changes, diffs, files, commit and
// push.
Reply project_git(Invocation& inv);
Reply git_user_name(Invocation& inv);
Reply thread_changes(Invocation& inv);
Reply thread_diff(Invocation& inv);
Reply thread_files(Invocation& inv);
Reply thread_commit(Invocation& inv);
Reply thread_publish_state(Invocation& inv);
Reply thread_push(Invocation& inv);
Reply thread_merge_request(Invocation& inv);
// The folder of a thread's git commands (its own, or a named prepared repository).
std::expected<std::string, std::string> thread_git_folder(Invocation& inv);

// Cloud connection and namespace repositories.
Reply pelko_logout(Invocation& inv);
Reply thread_repositories(Invocation& inv);

// Cloud account: sign-in and its status, the workspace layout and the cloud web app's addresses,
// the home overview, the workspace's members, work items and plan, asks, plug-ins and document
// sharing.
Reply pelko_status(Invocation& inv);
Reply pelko_login_start(Invocation& inv);
Reply pelko_login_poll(Invocation& inv);
Reply pelko_layout(Invocation& inv);
Reply pelko_page_url(Invocation& inv);
Reply pelko_dashboard_url(Invocation& inv);
Reply workspaces_overview(Invocation& inv);
Reply workspace_members(Invocation& inv);
Reply pelko_work_items(Invocation& inv);
Reply pelko_plan(Invocation& inv);
Reply asks_for_me(Invocation& inv);
Reply ask_answer(Invocation& inv);
Reply ask_withdraw(Invocation& inv);
Reply workspace_plugins(Invocation& inv);
Reply workspace_plugins_of(Invocation& inv);
Reply workspace_plugin_request(Invocation& inv);
Reply document_sharing(Invocation& inv);

// The cloud's repositories on this machine: cloning one, listing them with their local state,
// the cloud project of every local project, and inspecting and linking a local folder.
Reply pelko_clone(Invocation& inv);
Reply pelko_repositories(Invocation& inv);
Reply pelko_workspace_repositories(Invocation& inv);
Reply projects_pelko(Invocation& inv);
Reply repo_inspect(Invocation& inv);
Reply repo_link(Invocation& inv);

// Launched work: whether this machine takes work the cloud launches, and which thread runs the
// piece in progress.
Reply launched_work(Invocation& inv);
Reply launched_work_set(Invocation& inv);

// Personas and their subagents.
Reply personas_list(Invocation& inv);
Reply persona_save(Invocation& inv);
Reply persona_delete(Invocation& inv);
Reply persona_set_default(Invocation& inv);
Reply persona_import(Invocation& inv);
Reply subagents_list(Invocation& inv);
Reply subagent_save(Invocation& inv);
Reply subagent_delete(Invocation& inv);
Reply subagent_calls(Invocation& inv);

// Skills and Claude Code plug-ins: the installed skills and agent extras, skill review, install,
// uninstall and updates, and plug-in browse, review, install, update and switching.
Reply skills_installed(Invocation& inv);
Reply skills_extras(Invocation& inv);
Reply skills_review(Invocation& inv);
Reply skills_install(Invocation& inv);
Reply skills_uninstall(Invocation& inv);
Reply skills_check_update(Invocation& inv);
Reply skills_apply_update(Invocation& inv);
Reply plugins_browse(Invocation& inv);
Reply plugins_review(Invocation& inv);
Reply plugins_install(Invocation& inv);
Reply plugins_update(Invocation& inv);
Reply plugins_set_enabled(Invocation& inv);

// The person's commands on a thread's browser: mounting its live view, taking it over,
// navigating, watching, and the pop-out windows. browser_close answers true when the thread had
// a browser.
Reply browser_close(Invocation& inv);
Reply browser_mount(Invocation& inv);
Reply browser_unmount(Invocation& inv);
Reply browser_watch(Invocation& inv);
Reply browser_unwatch(Invocation& inv);
Reply browser_person_open(Invocation& inv);
Reply browser_person_tab(Invocation& inv);
Reply browser_person_nav(Invocation& inv);
Reply browser_take_over(Invocation& inv);
Reply browser_pop_out(Invocation& inv);
Reply browser_pop_in(Invocation& inv);
Reply pip_windows(Invocation& inv);

// Designs, documents and marketing: each reads its arguments and runs one designs function
// against the cloud's MCP tools. The ux_embed_ ones work the embedded design editor on the
// window's child views (absent in the headless harness).
Reply docs_workspace(Invocation& inv);
Reply docs_spaces(Invocation& inv);
Reply docs_tree(Invocation& inv);
Reply docs_read(Invocation& inv);
Reply docs_versions(Invocation& inv);
Reply docs_restore(Invocation& inv);
Reply page_version_text(Invocation& inv);
Reply ux_tree(Invocation& inv);
Reply ux_read(Invocation& inv);
Reply ux_design(Invocation& inv);
Reply ux_frame(Invocation& inv);
Reply ux_shapes(Invocation& inv);
Reply ux_versions(Invocation& inv);
Reply ux_version_frames(Invocation& inv);
Reply ux_undo(Invocation& inv);
Reply ux_undo_revision(Invocation& inv);
Reply ux_undo_version(Invocation& inv);
Reply ux_comments(Invocation& inv);
Reply ux_comment(Invocation& inv);
Reply ux_apply(Invocation& inv);
Reply pelko_presence(Invocation& inv);
Reply ux_embed_open(Invocation& inv);
Reply ux_embed_resize(Invocation& inv);
Reply ux_embed_visible(Invocation& inv);
Reply ux_embed_close(Invocation& inv);
Reply marketing_campaigns(Invocation& inv);
Reply marketing_creatives(Invocation& inv);
Reply marketing_restore(Invocation& inv);

// Data sources and usage reports.
Reply source_csv(Invocation& inv);
Reply source_clickhouse(Invocation& inv);
Reply source_gitlab(Invocation& inv);
Reply artifact_report(Invocation& inv);
Reply artifact_report_workspace(Invocation& inv);
Reply artifact_publish(Invocation& inv);

// Voice messages: recording one and turning it into text.
Reply voice_status(Invocation& inv);
Reply voice_start(Invocation& inv);
Reply voice_stop(Invocation& inv);
Reply voice_cancel(Invocation& inv);

}  // namespace pelko::app::commands
