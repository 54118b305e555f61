/*
 * Defines the database records and, for each, a compile-time table that ties its members to
 * columns and JSON keys. A query puts a list such as THREAD_COLUMNS into its SELECT and the
 * matching reader takes the columns back by position, so the two must be used as a pair.
 * collect_rows drives a statement and applies a reader to each row. On the way out, to_json and
 * the serialize functions build JSON from the same tables. A new member therefore has to be added
 * to the struct, its table and the database together.
 */
#pragma once
// The store's rows as plain records, each described once by its table of fields (db/record_table.h)
// from which its select list, row reader, binds and JSON form are made.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "db/record_table.h"
#include "db/sqlite.h"
#include "platform/json.h"

namespace pelko::db {

struct Project {
  std::string id;
  std::string name;
  std::string path;
  // add_project stamps this from now_millis(), so the unit is milliseconds.
  std::int64_t created_at = 0;
  // The trailing underscore is there because namespace is a C++ keyword; the field table gives the
  // column its name without it.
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
  // set_thread_origin writes this column as dumped JSON text.
  std::optional<Json> origin;
  std::optional<std::string> persona_id;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
};

// insert_item builds this struct by position, so the member order is part of its contract:
// swapping thread_id and kind would still compile, but would put each text in the wrong member.
struct ThreadItem {
  std::int64_t id = 0;
  std::string thread_id;
  std::string kind;
  // SQL in the store looks inside this document with json_extract, at request_id for approval
  // items and cost_usd for result items; renaming those keys breaks the lookups without a compile
  // error.
  Json data;
  std::int64_t created_at = 0;
};

// What may be written into a persona (the argument of `persona_save`); absent keys are empty.
struct PersonaInput {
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
  std::string description;
};

// Adds what a save request cannot carry: a PersonaInput has no place for is_default or created_at.
struct Persona : PersonaInput {
  bool is_default = false;
  std::int64_t created_at = 0;
};

// What may be written into a subagent (the argument of `subagent_save`); absent keys take these
// values.
struct SubAgentInput {
  std::string id;
  std::string persona_id;
  std::string name;
  std::string role;
  std::string description;
  std::string model;
  std::string effort;
  std::string access;
  std::string instructions;
  std::string played_by = "agent";
  std::int64_t cap_cents = 0;
  std::int64_t max_parallel = 0;
  std::vector<std::string> skills;
  std::string color;
  std::string teammate_id;
  std::string teammate_name;
};

// created_at stays out of the input type, so a save request cannot supply it.
struct Subagent : SubAgentInput {
  std::int64_t created_at = 0;
};

template <>
struct RecordTable<Project> {
  static constexpr const char* table = "projects";
  using F = FieldsOf<Project>;
  // No comma stands before F::of, because the expansion of PELKO_FIELDS has to end with one. This
  // entry is written out by hand since its column name differs from the member's name.
  static constexpr std::array fields = {PELKO_FIELDS(
      id, name, path, created_at) F::of<&Project::namespace_, OmittedWhenNone>("namespace")};
};

template <>
struct RecordTable<Thread> {
  static constexpr const char* table = "threads";
  using F = FieldsOf<Thread>;
  static constexpr std::array fields = {PELKO_FIELDS(
      id, project_id, title, provider, model, access, cwd, branch, session_id, status, unread,
      cost_usd, tokens_in, tokens_out, origin, created_at, updated_at, persona_id, effort)};
  // The same nineteen members as in fields, in another order: effort follows model and persona_id
  // comes before created_at, while in fields both stand at the end. A new member must be entered
  // in both arrays.
  static constexpr std::array keys = {PELKO_KEYS(
      id, project_id, title, provider, model, effort, access, cwd, branch, session_id, status,
      unread, cost_usd, tokens_in, tokens_out, origin, persona_id, created_at, updated_at)};
};

template <>
struct RecordTable<ThreadItem> {
  static constexpr const char* table = "items";
  using F = FieldsOf<ThreadItem>;
  static constexpr std::array fields = {PELKO_FIELDS(id, thread_id, kind, data, created_at)};
};

template <>
struct RecordTable<Persona> {
  static constexpr const char* table = "personas";
  using F = FieldsOf<Persona>;
  static constexpr std::array fields = {PELKO_FIELDS(id, name, role, color, avatar, provider, model,
                                                     access, instructions, suggestions, is_default,
                                                     created_at, description, effort)};
  // The same members as in fields; effort is moved from the end to the place after model.
  static constexpr std::array keys = {PELKO_KEYS(id, name, role, color, avatar, provider, model,
                                                 effort, access, instructions, suggestions,
                                                 is_default, created_at, description)};
};

template <>
struct RecordTable<Subagent> {
  static constexpr const char* table = "subagents";
  using F = FieldsOf<Subagent>;
  static constexpr std::array fields = {PELKO_FIELDS(
      id, persona_id, name, role, description, model, access, instructions, created_at, played_by,
      cap_cents, max_parallel, skills, color, teammate_id, teammate_name, effort)};
  // The same members as in fields, but effort moves up behind model and created_at moves down
  // behind played_by.
  static constexpr std::array keys = {PELKO_KEYS(
      id, persona_id, name, role, description, model, effort, access, instructions, played_by,
      created_at, cap_cents, max_parallel, skills, color, teammate_id, teammate_name)};
};

// The column lists the tables are read and written through.
inline constexpr const char* THREAD_COLUMNS = select_list<Thread>();
inline constexpr const char* PERSONA_COLUMNS = select_list<Persona>();
inline constexpr const char* SUBAGENT_COLUMNS = select_list<Subagent>();
inline constexpr const char* PROJECT_COLUMNS = select_list<Project>();
inline constexpr const char* ITEM_COLUMNS = select_list<ThreadItem>();

// Row readers: the statement's current row holds the columns of the matching list, in order.
inline Result<Project> read_project_row(const Statement& row) {
  return read_row<Project>(row);
}
inline Result<Thread> read_thread_row(const Statement& row) {
  return read_row<Thread>(row);
}
inline Result<ThreadItem> read_item_row(const Statement& row) {
  return read_row<ThreadItem>(row);
}
inline Result<Persona> read_persona_row(const Statement& row) {
  return read_row<Persona>(row);
}
inline Result<Subagent> read_subagent_row(const Statement& row) {
  return read_row<Subagent>(row);
}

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
    // A statement that yields no rows ends here at once and gives an empty vector, not an error.
    if (!*more) return out;
    // The reader has to return owned values: the next step() invalidates anything that still
    // points into the current row, such as a view from text_view.
    auto rec = read(stmt);
    if (!rec) return std::unexpected(rec.error());
    out.push_back(std::move(*rec));
  }
}

// JSON forms, keys in the form's order; `OJson j = record;` gives the same.
template <typename Record>
requires requires {
  RecordTable<Record>::fields;
}
// The constraint keeps this template to types whose RecordTable has fields; unconstrained, it
// would offer itself for other types too.
void to_json(OJson& out, const Record& record) {
  out = record_json(record);
}

inline OJson serialize_project(const Project& p) {
  return record_json(p);
}
inline OJson serialize_thread(const Thread& t) {
  return record_json(t);
}
inline OJson serialize_thread_item(const ThreadItem& i) {
  return record_json(i);
}
inline OJson serialize_persona(const Persona& p) {
  return record_json(p);
}
inline OJson serialize_subagent(const Subagent& s) {
  return record_json(s);
}

}  // namespace pelko::db
