#pragma once
// A record's JSON writer made from its member list, so a record's keys are written in one place:
//
//   PELKO_JSON_WRITER(Project, id, name, path, created_at)
//
// placed in the record's namespace defines `to_json(OJson&, const Project&)`, found by lookup on
// the type, so `OJson j = project;` and `j["project"] = project;` work. Keys are the members' names
// in the listed order; a `std::optional` member writes null when empty; any other member is
// converted as `OJson` converts it (a nested record through its own writer); a `double` that is not
// finite is null in the value itself, as it is in the text. A member whose key differs from its
// name is listed as `(member, "key")` in its place. A record that leaves a key out when empty
// writes that key by hand after the listed ones with `json_member`.
#include <cmath>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/json.h"

namespace pelko {

template <typename T>
void json_member(OJson& object, std::string_view key, const T& value) {
  object[std::string(key)] = value;
}

inline void json_member(OJson& object, std::string_view key, double value) {
  if (std::isfinite(value)) {
    object[std::string(key)] = value;
  } else {
    object[std::string(key)] = nullptr;
  }
}

template <typename T>
void json_member(OJson& object, std::string_view key, const std::optional<T>& value) {
  if (value) {
    json_member(object, key, *value);
  } else {
    object[std::string(key)] = nullptr;
  }
}

}  // namespace pelko

// An entry of the list is a member's name, or `(member, "key")`; the second is told apart by
// whether the entry is in parentheses.
#define PELKO_JSON_PROBE_(...) ~, 1
#define PELKO_JSON_SECOND_(...) PELKO_JSON_SECOND_I_(__VA_ARGS__, )
#define PELKO_JSON_SECOND_I_(first, second, ...) second
#define PELKO_JSON_KEYED_(entry) PELKO_JSON_SECOND_(PELKO_JSON_PROBE_ entry, 0)
#define PELKO_JSON_CAT_(a, b) PELKO_JSON_CAT_I_(a, b)
#define PELKO_JSON_CAT_I_(a, b) a##b
#define PELKO_JSON_ENTRY_0(member) ::pelko::json_member(out, #member, value.member);
#define PELKO_JSON_ENTRY_1(entry) PELKO_JSON_AS_ entry
#define PELKO_JSON_AS_(member, key) ::pelko::json_member(out, key, value.member);
#define PELKO_JSON_MEMBER_(entry) \
  PELKO_JSON_CAT_(PELKO_JSON_ENTRY_, PELKO_JSON_KEYED_(entry))(entry)

#define PELKO_JSON_WRITER(Type, ...)                                             \
  [[maybe_unused]] inline void to_json(::pelko::OJson& out, const Type& value) { \
    out = ::pelko::OJson::object();                                              \
    NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(PELKO_JSON_MEMBER_, __VA_ARGS__))   \
  }
