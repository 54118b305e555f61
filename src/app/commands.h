#pragma once
// Bodies of the commands that the application core serves itself; the table in commands.cpp
// routes every command to one of these or to the body of the subsystem that owns it.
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

}  // namespace pelko::app::commands
