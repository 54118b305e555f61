#pragma once
// Reading an input record from its JSON object (or, where allowed, the array of its values in key
// order) through one table of its keys, with the reader's own reasons ("missing field `name`",
// "invalid type: integer `5`, expected a string"); the same table writes it back as JSON.
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "db/sqlite.h"
#include "platform/json.h"
#include "platform/json_record.h"

namespace pelko::db::fields {

// The object itself, or "invalid type: ..., expected struct {record}".
Result<void> expect_object(const Json& value, std::string_view record);

// One value of each kind, or "invalid type: ..., expected ...".
Result<void> read_value(const Json& value, std::string& out);
Result<void> read_value(const Json& value, std::vector<std::string>& out);
Result<void> read_value(const Json& value, std::int64_t& out);

template <typename Input>
struct Key {
  std::string_view name;
  bool required;
  Result<void> (*read)(const Json& value, Input& out);
  void (*write)(OJson& object, std::string_view key, const Input& in);
};

template <typename Input>
struct KeysOf {
  using Self = Input;
  // The key of one member, read and written by its type; optional until marked required.
  template <auto Member>
  static constexpr Key<Input> of(std::string_view name) {
    return {
        name, false, [](const Json& v, Input& in) { return read_value(v, in.*Member); },
        [](OJson& o, std::string_view key, const Input& in) { json_member(o, key, in.*Member); }};
  }
};

// With `using K = KeysOf<Input>;`: the keys of the members named, each under its own name.
#define PELKO_INPUT_KEY_(member) K::of<&K::Self::member>(#member),
#define PELKO_INPUT_KEYS(...) \
  NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(PELKO_INPUT_KEY_, __VA_ARGS__))

// The keys with those named marked required.
template <typename Input, std::size_t N>
constexpr std::array<Key<Input>, N> with_required(std::array<Key<Input>, N> keys,
                                                  std::initializer_list<std::string_view> names) {
  for (auto& key : keys) {
    for (std::string_view name : names) {
      if (key.name == name) key.required = true;
    }
  }
  return keys;
}

// The keys with every one marked required.
template <typename Input, std::size_t N>
constexpr std::array<Key<Input>, N> every_key_required(std::array<Key<Input>, N> keys) {
  for (auto& key : keys) key.required = true;
  return keys;
}

// Reads the keys of `object` into `in`, in table order: a missing required key fails, a missing
// optional one leaves its member as it is; keys not in the table are ignored.
template <typename Input, std::size_t N>
Result<void> read_keys(const Json& object, const std::array<Key<Input>, N>& keys, Input& in) {
  for (const auto& key : keys) {
    const Json* found = json_find(object, key.name);
    if (!found) {
      if (key.required) return std::unexpected(fmt::format("missing field `{}`", key.name));
      continue;
    }
    if (auto r = key.read(*found, in); !r) return r;
  }
  return {};
}

// Reads the input `record` from its JSON object.
template <typename Input, std::size_t N>
Result<Input> read_object(const Json& value, std::string_view record,
                          const std::array<Key<Input>, N>& keys, Input in = {}) {
  if (auto ok = expect_object(value, record); !ok) return std::unexpected(ok.error());
  if (auto ok = read_keys(value, keys, in); !ok) return std::unexpected(ok.error());
  return in;
}

// Reads the input `record` from the array of its values, one per key in table order.
template <typename Input, std::size_t N>
Result<Input> read_array(const Json& value, std::string_view record,
                         const std::array<Key<Input>, N>& keys) {
  if (value.size() != N) {
    return std::unexpected(fmt::format("invalid length {}, expected struct {} with {} elements",
                                       value.size(), record, N));
  }
  Input in{};
  for (std::size_t i = 0; i < N; ++i) {
    if (auto r = keys[i].read(value[i], in); !r) return std::unexpected(r.error());
  }
  return in;
}

// Writes every key of the table into `object`, in table order.
template <typename Input, std::size_t N>
void write_keys(OJson& object, const std::array<Key<Input>, N>& keys, const Input& in) {
  for (const auto& key : keys) key.write(object, key.name, in);
}

}  // namespace pelko::db::fields
