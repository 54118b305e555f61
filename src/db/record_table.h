#pragma once
// A stored record described once: one table of its fields, each a column of its SQL table and a
// key of its JSON form, from which its select list, row reader, binds and JSON writer are made.
//
//   template <> struct RecordTable<Project> {
//     static constexpr const char* table = "projects";
//     using F = FieldsOf<Project>;
//     static constexpr std::array fields = {PELKO_FIELDS(id, name, path, created_at)
//                                           F::of<&Project::namespace_>("namespace")};
//   };
//
// The fields are listed in column order: that order is the select list, the row reader's column
// positions and the binds' parameter numbers (a field's number is its place plus one). The JSON
// form writes the fields in the same order, unless the table also gives `keys`, the JSON keys in
// the order the JSON form has them. A field without a JSON writer is a column only.
//
// SQL is made only from these compile-time names; values are always bound.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/sqlite.h"
#include "platform/json.h"
#include "platform/json_record.h"

namespace pelko::db {

template <typename Record>
struct RecordTable;

template <typename Record>
struct Field {
  std::string_view name;  // the column, and the JSON key
  Result<void> (*read)(const Statement& row, int col, Record& out);
  void (*bind)(Statement& stmt, int index, const Record& in);
  // Writes the field into the JSON object; unused for a column that is not in the JSON form.
  void (*write)(OJson& object, std::string_view key, const Record& in);
  // Whether the field is in the JSON form (a flag rather than a null `write`, which a constant
  // expression may not compare).
  bool in_json = true;
};

// A JSON array of strings as a list; anything else gives the empty list.
std::vector<std::string> string_list_or_empty(std::string_view json_text);

// How a member of each type is read from its column, bound and written as JSON.
template <typename T>
struct Codec;

namespace codec_detail {
template <typename T>
Result<void> assign(Result<T> read, T& out) {
  if (!read) return std::unexpected(std::move(read.error()));
  out = std::move(*read);
  return {};
}
}  // namespace codec_detail

template <>
struct Codec<std::string> {
  static Result<void> read(const Statement& row, int col, std::string& out) {
    return codec_detail::assign(row.text(col), out);
  }
  static void bind(Statement& s, int i, const std::string& v) { s.bind(i, v); }
  static void write(OJson& o, std::string_view key, const std::string& v) {
    json_member(o, key, v);
  }
};

template <>
struct Codec<std::optional<std::string>> {
  static Result<void> read(const Statement& row, int col, std::optional<std::string>& out) {
    return codec_detail::assign(row.optional_text(col), out);
  }
  static void bind(Statement& s, int i, const std::optional<std::string>& v) { s.bind(i, v); }
  static void write(OJson& o, std::string_view key, const std::optional<std::string>& v) {
    json_member(o, key, v);
  }
};

template <>
struct Codec<std::int64_t> {
  static Result<void> read(const Statement& row, int col, std::int64_t& out) {
    return codec_detail::assign(row.integer(col), out);
  }
  static void bind(Statement& s, int i, std::int64_t v) { s.bind(i, v); }
  static void write(OJson& o, std::string_view key, std::int64_t v) { json_member(o, key, v); }
};

// A NULL column is none.
template <>
struct Codec<std::optional<std::int64_t>> {
  static Result<void> read(const Statement& row, int col, std::optional<std::int64_t>& out) {
    if (row.column_type(col) == SQLITE_NULL) {
      out.reset();
      return {};
    }
    auto v = row.integer(col);
    if (!v) return std::unexpected(std::move(v.error()));
    out = *v;
    return {};
  }
  static void bind(Statement& s, int i, const std::optional<std::int64_t>& v) {
    if (v) {
      s.bind(i, *v);
    } else {
      s.bind(i, nullptr);
    }
  }
  static void write(OJson& o, std::string_view key, const std::optional<std::int64_t>& v) {
    json_member(o, key, v);
  }
};

// A sum that is not finite is written as null.
template <>
struct Codec<double> {
  static Result<void> read(const Statement& row, int col, double& out) {
    return codec_detail::assign(row.real(col), out);
  }
  static void bind(Statement& s, int i, double v) { s.bind(i, v); }
  static void write(OJson& o, std::string_view key, double v) {
    o[std::string(key)] = std::isfinite(v) ? OJson(v) : OJson(nullptr);
  }
};

// Stored as an integer; any value but 0 is true.
template <>
struct Codec<bool> {
  static Result<void> read(const Statement& row, int col, bool& out) {
    auto v = row.integer(col);
    if (!v) return std::unexpected(std::move(v.error()));
    out = *v != 0;
    return {};
  }
  static void bind(Statement& s, int i, bool v) { s.bind(i, v); }
  static void write(OJson& o, std::string_view key, bool v) { json_member(o, key, v); }
};

// Stored as the JSON text of a list of strings; a text of any other form reads as the empty list.
template <>
struct Codec<std::vector<std::string>> {
  static Result<void> read(const Statement& row, int col, std::vector<std::string>& out) {
    auto text = row.text(col);
    if (!text) return std::unexpected(std::move(text.error()));
    out = string_list_or_empty(*text);
    return {};
  }
  static void bind(Statement& s, int i, const std::vector<std::string>& v) {
    s.bind(i, dump(Json(v)));
  }
  static void write(OJson& o, std::string_view key, const std::vector<std::string>& v) {
    json_member(o, key, v);
  }
};

// Stored as JSON text or NULL; a text that does not parse reads as none.
template <>
struct Codec<std::optional<Json>> {
  static Result<void> read(const Statement& row, int col, std::optional<Json>& out) {
    auto text = row.optional_text(col);
    if (!text) return std::unexpected(std::move(text.error()));
    out.reset();
    if (!*text) return {};
    if (auto parsed = parse_json(**text)) out = std::move(*parsed);
    return {};
  }
  static void bind(Statement& s, int i, const std::optional<Json>& v) {
    s.bind(i, v ? std::optional<std::string>(dump(*v)) : std::nullopt);
  }
  static void write(OJson& o, std::string_view key, const std::optional<Json>& v) {
    o[std::string(key)] = v ? to_ordered(*v) : OJson(nullptr);
  }
};

// Stored as JSON text. A text nested too deeply to parse is kept as a JSON string of itself, so
// that one such row does not hide the rest; any other text that does not parse reads as null.
template <>
struct Codec<Json> {
  static Result<void> read(const Statement& row, int col, Json& out) {
    auto text = row.text(col);
    if (!text) return std::unexpected(std::move(text.error()));
    auto parsed = parse_json(*text);
    if (parsed) {
      out = std::move(*parsed);
    } else if (parsed.error() == kJsonTooDeep) {
      out = std::move(*text);
    } else {
      out = nullptr;
    }
    return {};
  }
  static void bind(Statement& s, int i, const Json& v) { s.bind(i, dump(v)); }
  static void write(OJson& o, std::string_view key, const Json& v) {
    o[std::string(key)] = to_ordered(v);
  }
};

// An optional text whose JSON key is left out when it is none.
struct OmittedWhenNone : Codec<std::optional<std::string>> {
  static void write(OJson& o, std::string_view key, const std::optional<std::string>& v) {
    if (v) json_member(o, key, *v);
  }
};

namespace codec_detail {
template <typename M>
struct member_type;
template <typename C, typename T>
struct member_type<T C::*> {
  using type = T;
};
}  // namespace codec_detail

template <typename Record>
struct FieldsOf {
  using Self = Record;
  // The field of one member, read, bound and written by its type's codec (or the one given).
  template <auto Member,
            typename C = Codec<typename codec_detail::member_type<decltype(Member)>::type>>
  static constexpr Field<Record> of(std::string_view name) {
    return {
        name, [](const Statement& row, int col, Record& r) { return C::read(row, col, r.*Member); },
        [](Statement& s, int i, const Record& r) { C::bind(s, i, r.*Member); },
        [](OJson& o, std::string_view key, const Record& r) { C::write(o, key, r.*Member); }, true};
  }
  // A member stored in its column that the JSON form leaves out.
  template <auto Member,
            typename C = Codec<typename codec_detail::member_type<decltype(Member)>::type>>
  static constexpr Field<Record> column(std::string_view name) {
    Field<Record> f = of<Member, C>(name);
    f.in_json = false;
    return f;
  }
};

// Inside a RecordTable with `using F = FieldsOf<Record>;`: the fields of the members named, each
// stored in the column and written under the key of its own name, by its type's codec.
#define PELKO_FIELD_(member) F::of<&F::Self::member>(#member),
#define PELKO_FIELDS(...) NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(PELKO_FIELD_, __VA_ARGS__))
// The JSON key order of a RecordTable's `keys`, by the members' names.
#define PELKO_KEY_(member) #member,
#define PELKO_KEYS(...) NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(PELKO_KEY_, __VA_ARGS__))

namespace table_detail {

template <typename Record>
constexpr const auto& fields() {
  return RecordTable<Record>::fields;
}

template <typename Record>
constexpr std::size_t select_list_size() {
  std::size_t n = 0;
  for (const auto& f : fields<Record>()) n += f.name.size() + 2;
  return n - 2;
}

template <typename Record>
struct SelectList {
  static constexpr auto text = [] {
    std::array<char, select_list_size<Record>() + 1> out{};
    std::size_t at = 0;
    for (const auto& f : fields<Record>()) {
      if (at != 0) {
        out[at++] = ',';
        out[at++] = ' ';
      }
      for (char ch : f.name) out[at++] = ch;
    }
    return out;
  }();
};

template <typename Record>
concept HasKeyOrder = requires {
  RecordTable<Record>::keys;
};

// The fields in the order of the JSON form: the table's order, or that of its `keys`, which must
// name every field that has a JSON writer exactly once (a table that does not fails to compile).
template <typename Record>
struct JsonOrder {
  static constexpr auto places = [] {
    constexpr const auto& all = fields<Record>();
    constexpr std::size_t written = static_cast<std::size_t>(
        std::ranges::count_if(all, [](const auto& f) { return f.in_json; }));
    std::array<std::size_t, written> out{};
    if constexpr (HasKeyOrder<Record>) {
      constexpr const auto& keys = RecordTable<Record>::keys;
      static_assert(keys.size() == written, "the key order names every written field once");
      for (std::size_t k = 0; k < keys.size(); ++k) {
        std::size_t found = all.size();
        for (std::size_t i = 0; i < all.size(); ++i) {
          if (all[i].in_json && all[i].name == keys[k]) found = i;
        }
        if (found == all.size()) throw "a key that names no written field";
        for (std::size_t j = 0; j < k; ++j) {
          if (out[j] == found) throw "a key named twice";
        }
        out[k] = found;
      }
    } else {
      std::size_t k = 0;
      for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i].in_json) out[k++] = i;
      }
    }
    return out;
  }();
};

bool listed(std::span<const std::string_view> names, std::string_view name);

}  // namespace table_detail

// "id, name, ...": the record's columns in table order.
template <typename Record>
constexpr const char* select_list() {
  return table_detail::SelectList<Record>::text.data();
}

// Reads the statement's current row, which holds the record's columns in table order; fails with
// the first column that cannot be read.
template <typename Record>
Result<Record> read_row(const Statement& row) {
  Record out{};
  int col = 0;
  for (const auto& f : table_detail::fields<Record>()) {
    if (auto r = f.read(row, col++, out); !r) return std::unexpected(std::move(r.error()));
  }
  return out;
}

// Binds the fields in table order as parameters 1, 2, ..., leaving out those named in `skipped`
// (a statement that changes all but these).
template <typename Record>
void bind_all(Statement& stmt, const Record& record,
              std::span<const std::string_view> skipped = {}) {
  int index = 1;
  for (const auto& f : table_detail::fields<Record>()) {
    if (table_detail::listed(skipped, f.name)) continue;
    f.bind(stmt, index++, record);
  }
}

// "INSERT INTO {table} ({select list}) VALUES (?1,?2,...)", to be bound with bind_all.
template <typename Record>
std::string insert_sql() {
  std::string sql = "INSERT INTO ";
  sql += RecordTable<Record>::table;
  sql += " (";
  sql += select_list<Record>();
  sql += ") VALUES (";
  for (std::size_t i = 1; i <= table_detail::fields<Record>().size(); ++i) {
    if (i > 1) sql += ',';
    sql += '?';
    sql += std::to_string(i);
  }
  sql += ')';
  return sql;
}

// The record's JSON form, keys in the form's order.
template <typename Record>
OJson record_json(const Record& record) {
  OJson out = OJson::object();
  const auto& all = table_detail::fields<Record>();
  for (std::size_t i : table_detail::JsonOrder<Record>::places) {
    all[i].write(out, all[i].name, record);
  }
  return out;
}

}  // namespace pelko::db
