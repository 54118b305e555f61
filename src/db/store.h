#pragma once
// The store's operations. Each takes the Database lock for the whole of one call and binds every
// value as a numbered parameter. The writes a run makes in bulk also come in a batch form that
// writes inside a Transaction the caller holds; the ordinary form runs the batch form in a
// transaction of its own.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/database.h"
#include "db/records.h"

namespace pelko::db {

inline constexpr const char* kThreadGone = "This thread no longer exists.";
inline constexpr const char* kProjectGone = "This project no longer exists.";
inline constexpr const char* kUnknownAccess = "Unknown access level.";
inline constexpr const char* kLaunchedWorkActive = "launched_work_active";
inline constexpr const char* kNotifyMuted = "notify.muted";

// Settings.
Result<std::optional<std::string>> get_setting(Database& db, std::string_view key);
Result<void> set_setting(Database& db, std::string_view key, std::string_view value);
// Removes the "launched_work_active" key; the number of rows removed.
Result<std::int64_t> delete_setting(Database& db);
// True when the person muted the project's notifications; an unreadable setting mutes nothing.
bool project_muted(Database& db, std::string_view project_id);
Result<void> save_project_workspace_link(Database& db, std::string_view project_id,
                                         std::string_view workspace, std::string_view project);

Result<void> parse_access_level(std::string_view access);

// A transaction holding the Database lock until it ends. What is not committed is rolled back
// when it goes.
class Transaction {
 public:
  // Takes the lock and begins, or fails with the lock's or SQLite's text.
  static Result<Transaction> begin(Database& db);

  Transaction(Transaction&& other) noexcept : guard_(std::exchange(other.guard_, std::nullopt)) {}
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  // The connection, while the transaction is open.
  Connection& connection() { return **guard_; }
  // Commits and releases the lock; a failed commit is rolled back and gives SQLite's text.
  Result<void> commit();

 private:
  explicit Transaction(PoisonMutex<Connection>::Guard guard) : guard_(std::move(guard)) {}
  std::optional<PoisonMutex<Connection>::Guard> guard_;  // empty once ended
};

// Threads.
enum class ThreadColumn { title, status, session_id, origin };
Result<Thread> load_thread(Database& db, std::string_view id);
Result<std::vector<Thread>> list_threads(Database& db);
// Stores a new thread row with every column of the record.
Result<void> insert_thread(Database& db, const Thread& thread);
Result<void> update_thread_column(Database& db, std::string_view id, ThreadColumn column,
                                  std::string_view value);
Result<void> set_thread_origin(Database& db, std::string_view id, const Json& origin);
Result<void> set_thread_unread(Database& db, std::string_view id, bool unread);
Result<void> update_thread_model(Database& db, std::string_view id, std::string_view model,
                                 std::string_view access, const std::optional<std::string>& effort);
Result<std::int64_t> delete_thread_row(Database& db, std::string_view id);
// Batch forms.
Result<void> update_thread_column(Transaction& tx, std::string_view id, ThreadColumn column,
                                  std::string_view value);
Result<void> set_thread_unread(Transaction& tx, std::string_view id, bool unread);
// Adds one report of spend to the thread's running sums.
Result<void> add_thread_usage(Transaction& tx, std::string_view id, double cost_usd,
                              std::int64_t tokens_in, std::int64_t tokens_out);

// Items.
Result<ThreadItem> insert_item(Database& db, std::string_view thread_id, std::string_view kind,
                               const Json& data);
Result<ThreadItem> update_item_data(Database& db, std::int64_t item_id, const Json& data);
Result<std::vector<ThreadItem>> list_thread_items(Database& db, std::string_view thread_id);
Result<std::optional<ThreadItem>> latest_browser_item(Database& db, std::string_view thread_id);
Result<ThreadItem> find_approval_item(Database& db, std::string_view request_id);
// Batch forms. Rewriting an item that no longer exists fails with kNoRows.
Result<ThreadItem> insert_item(Transaction& tx, std::string_view thread_id, std::string_view kind,
                               const Json& data);
Result<void> update_item_data(Transaction& tx, std::int64_t item_id, const Json& data);
// As above with the data already written as JSON text, which is stored as it is: a writer that
// also sends the item on serialises it once.
struct InsertedItem {
  std::int64_t id = 0;
  std::int64_t created_at = 0;
};
Result<InsertedItem> insert_item_json(Transaction& tx, std::string_view thread_id,
                                      std::string_view kind, std::string_view data_json);
Result<void> update_item_json(Transaction& tx, std::int64_t item_id, std::string_view data_json);

// Projects.
Result<Project> add_project(Database& db, std::string_view name, std::string_view path);
Result<Project> load_project(Database& db, std::string_view id);
Result<std::vector<Project>> list_projects(Database& db);

// Archive marks.
Result<void> set_thread_archived(Database& db, bool archived, std::string_view thread_id);

// Spend of recent turns: (project id, US dollars) per project.
Result<std::vector<std::pair<std::string, double>>> spend_by_project_since(Database& db,
                                                                           std::int64_t since);

// Personas and subagents.
Result<std::vector<Persona>> list_personas(Database& db);
Result<std::vector<Subagent>> list_subagents(Database& db, std::string_view persona_id);

}  // namespace pelko::db
