#pragma once
// What the person does with a thread between and around turns: configure, rename, mark read,
// archive, delete (with its worktree), open its folder, switch the page mode of a thread bound to
// a cloud page, mute notifications per project, and the list of agent programs. The functions keep
// no state; each store operation takes the database lock for its own call only.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser/browser_registry.h"
#include "db/database.h"
#include "db/records.h"
#include "db/thread_events.h"
#include "platform/json.h"
#include "runs/run_registry.h"

namespace pelko::threads {

using db::Result;

// clang-format off
inline constexpr const char* kNeedsName = "A thread needs a name.";
inline constexpr const char* kArchiveWhileRunning = "The agent is working in this thread: stop it or wait before archiving.";
inline constexpr const char* kDeleteWhileRunning = "Stop the agent before deleting this thread.";
inline constexpr const char* kBrowserBusy = "The browser is finishing an action. Try again in a moment.";
inline constexpr const char* kUnknownPageMode = "Edit live, Suggest or Comment only.";
inline constexpr const char* kNotAboutPage = "This thread is not about a Pelko page.";
// clang-format on

// New model, access and (when given) effort; the stored effort stays when none is given.
Result<db::Thread> thread_configure(db::Database& db, std::string_view id, std::string_view model,
                                    std::string_view access,
                                    const std::optional<std::string>& effort);

Result<db::Thread> thread_rename(db::Database& db, std::string_view id, std::string_view title);

// Clears the unread mark; an unknown id changes nothing.
Result<void> thread_read(db::Database& db, std::string_view id);

// Archiving refuses a thread whose stored status is "running"; un-archiving checks nothing.
Result<void> thread_archive(db::Database& db, std::string_view id, bool archived);

// Archived thread ids, most recently archived first.
Result<std::vector<std::string>> threads_archived(db::Database& db);

// What deleting a thread reaches besides the store: the run registry (a running thread is
// refused), the browsers, and the application's windows (the thread's pop-out is closed).
struct DeleteServices {
  db::Database& db;
  runs::RunRegistry& runs;
  browser::BrowserRegistry& browsers;
  std::function<std::vector<std::string>()> window_labels;
  std::function<bool(std::string_view label)> close_window;
};

// Deletes the thread row (its items and archive mark go with it) after closing its browser and
// pop-out and, when asked and the thread has a branch and an existing folder, removing its
// worktree. A failing step ends it with its text and the row stays.
Result<void> thread_delete(const DeleteServices& services, std::string_view id,
                           bool remove_worktree);

using FolderOpener = std::function<std::expected<void, std::string>(const std::filesystem::path&)>;

Result<void> thread_open_folder(db::Database& db, std::string_view id, const FolderOpener& open);

// Sets "pageMode" in the origin of a thread bound to a cloud page and tells the web UI.
Result<db::Thread> thread_page_mode(db::Database& db, db::RunEventSink& events, std::string_view id,
                                    std::string_view mode);

// Replaces the list of projects whose threads send no desktop notification.
Result<void> notify_muted(db::Database& db, const std::vector<std::string>& projects);

// [{"id","name","installed"}] for "claude" and "codex", in that order.
OJson providers_list();

}  // namespace pelko::threads
