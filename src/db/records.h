#pragma once
// The store's rows as plain records, their row readers and their JSON forms.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/sqlite.h"
#include "platform/json.h"

namespace pelko::db {

inline constexpr const char* THREAD_COLUMNS =
    "id, project_id, title, provider, model, access, cwd, branch, session_id, status, unread, "
    "cost_usd, tokens_in, tokens_out, origin, created_at, updated_at, persona_id, effort";
inline constexpr const char* PERSONA_COLUMNS =
    "id, name, role, color, avatar, provider, model, access, instructions, suggestions, "
    "is_default, created_at, description, effort";
inline constexpr const char* SUBAGENT_COLUMNS =
    "id, persona_id, name, role, description, model, access, instructions, created_at, "
    "played_by, cap_cents, max_parallel, skills, color, teammate_id, teammate_name, effort";
inline constexpr const char* PROJECT_COLUMNS = "id, name, path, created_at, namespace";
inline constexpr const char* ITEM_COLUMNS = "id, thread_id, kind, data, created_at";

struct Project {
  std::string id;
  std::string name;
  std::string path;
  std::int64_t created_at = 0;
  std::optional<std::string> namespace_;
};

struct Thread {
  std::string id;
  std::string project_id;
  std::string title;
  std::string provider;
  std::string model;
  std::string effort;
  std::string access;
  std::string cwd;
  std::string branch;
  std::string session_id;
  std::string status;
  bool unread = false;
  double cost_usd = 0;
  std::int64_t tokens_in = 0;
  std::int64_t tokens_out = 0;
  std::optional<Json> origin;
  std::optional<std::string> persona_id;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
};

struct ThreadItem {
  std::int64_t id = 0;
  std::string thread_id;
  std::string kind;
  Json data;
  std::int64_t created_at = 0;
};

struct Persona {
  std::string id;
  std::string name;
  std::string role;
  std::string color;
  std::string avatar;
  std::string provider;
  std::string model;
  std::string effort;
  std::string access;
  std::string instructions;
  std::vector<std::string> suggestions;
  bool is_default = false;
  std::int64_t created_at = 0;
  std::string description;
};

struct Subagent {
  std::string id;
  std::string persona_id;
  std::string name;
  std::string role;
  std::string description;
  std::string model;
  std::string effort;
  std::string access;
  std::string instructions;
  std::string played_by;
  std::int64_t created_at = 0;
  std::int64_t cap_cents = 0;
  std::int64_t max_parallel = 0;
  std::vector<std::string> skills;
  std::string color;
  std::string teammate_id;
  std::string teammate_name;
};

// Row readers: the statement's current row holds the columns of the matching list, in order.
Result<Project> read_project_row(const Statement& row);
Result<Thread> read_thread_row(const Statement& row);
Result<ThreadItem> read_item_row(const Statement& row);
Result<Persona> read_persona_row(const Statement& row);
Result<Subagent> read_subagent_row(const Statement& row);

// Plain-column rows.
Result<std::string> next_string_row(const Statement& row);
Result<std::pair<std::string, std::string>> next_string_pair_row(const Statement& row);
Result<std::pair<std::string, double>> next_project_spend_row(const Statement& row);

// Steps `stmt` to its end, reading every row; fails as a whole at the first unreadable row.
template <typename Reader>
auto collect_rows(Statement& stmt, Reader read)
    -> Result<std::vector<typename std::invoke_result_t<Reader, const Statement&>::value_type>> {
  using T = typename std::invoke_result_t<Reader, const Statement&>::value_type;
  std::vector<T> out;
  for (;;) {
    auto more = stmt.step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return out;
    auto rec = read(stmt);
    if (!rec) return std::unexpected(rec.error());
    out.push_back(std::move(*rec));
  }
}

// JSON forms, keys in declared order.
OJson serialize_project(const Project& p);
OJson serialize_thread(const Thread& t);
OJson serialize_thread_item(const ThreadItem& i);
OJson serialize_persona(const Persona& p);
OJson serialize_subagent(const Subagent& s);

template <typename T, typename F>
OJson serialize_list(const std::vector<T>& records, F serialize) {
  OJson arr = OJson::array();
  for (const auto& r : records) arr.push_back(serialize(r));
  return arr;
}

// A JSON array of strings as a list; anything else gives the empty list.
std::vector<std::string> string_list_or_empty(std::string_view json_text);

}  // namespace pelko::db
