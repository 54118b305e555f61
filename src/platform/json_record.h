#pragma once
// A record's JSON writer made from its member list, so a record's keys are written in one place:
//
//   PELKO_JSON_WRITER(Project, id, name, path, created_at)
//
// placed in the record's namespace defines `to_json(OJson&, const Project&)`, found by lookup on
// the type, so `OJson j = project;` and `j["project"] = project;` work. Keys are the members' names
// in the listed order; a `std::optional` member writes null when empty; any other member is
// converted as `OJson` converts it (a nested record through its own writer). A record whose key
// differs from its member's name, or that leaves a key out when empty, writes that key by hand
// after the listed ones with `json_member`.
#include <optional>
#include <string_view>
#include <utility>

#include "platform/json.h"

namespace pelko {

template <typename T>
void json_member(OJson& object, std::string_view key, const T& value) {
  object[std::string(key)] = value;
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

#define PELKO_JSON_MEMBER_(member) ::pelko::json_member(out, #member, value.member);

#define PELKO_JSON_WRITER(Type, ...)                                             \
  [[maybe_unused]] inline void to_json(::pelko::OJson& out, const Type& value) { \
    out = ::pelko::OJson::object();                                              \
    NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(PELKO_JSON_MEMBER_, __VA_ARGS__))   \
  }
