#pragma once
// Taking a command's arguments from a call, by key and kind, with the shell's error texts.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/shell.h"
#include "platform/json.h"

namespace pelko::app {

enum class ArgKind {
  text,
  optional_text,
  flag,
  optional_flag,
  whole,
  texts,
  value,
  record,
  // A record that may be absent or null: then it is taken as null.
  optional_record,
  channel,
};

// A record's own reader: nothing when the object holds a valid record, else the reason.
using RecordCheck = std::function<std::expected<void, std::string>(const Json& object)>;

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
  std::string_view record_name = {};  // for ArgKind::record: "Input", "NewThread" ...
  RecordCheck check = nullptr;        // for ArgKind::record; null checks only the object form
  // A record that may also come as an array of its fields in order (then `check` reads it).
  bool takes_array = false;
};

// A channel that the calling page opened; messages go back to that page in order.
class Channel {
 public:
  Channel(host::Shell& shell, host::CallContext owner, std::uint32_t id)
      : shell_(&shell), owner_(std::move(owner)), id_(id) {}
  std::uint32_t id() const { return id_; }
  host::ShellResult send(std::string message_json) const {
    return shell_->channel_send(owner_, id_, std::move(message_json));
  }

 private:
  host::Shell* shell_;
  host::CallContext owner_;
  std::uint32_t id_;
};

inline constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

// An argument as taken: none (an optional one not given) or a value of its kind. Records and JSON
// values are kept as JSON.
using ArgValue = std::variant<std::monostate, std::string, bool, std::int64_t,
                              std::vector<std::string>, Json, Channel>;

// The call's arguments, parsed once. Objects one level down (record arguments) are checked for
// keys given twice; integers too large for 64 bits are remembered so they are refused as out of
// range rather than as reals.
class CallArgs {
 public:
  CallArgs(std::string_view command, const host::Payload& payload);

  // Takes one argument; the error is the whole sentence
  // "invalid args `{key}` for command `{command}`: {reason}".
  std::expected<ArgValue, std::string> take(const ArgSpec& spec, host::Shell& shell,
                                            const host::CallContext& origin) const;

 private:
  std::expected<ArgValue, std::string> convert(const ArgSpec& spec, const Json& value,
                                               host::Shell& shell,
                                               const host::CallContext& origin) const;

  std::string command_;
  bool bytes_ = false;
  Json root_;
  std::map<std::string, std::string, std::less<>> duplicate_in_member_;  // member -> first dup key
  std::map<std::string, std::string, std::less<>> big_integer_member_;   // member -> literal
};

// The arguments taken for one call, in table order.
class TakenArgs {
 public:
  void add(std::string_view key, ArgValue value) { values_.emplace_back(key, std::move(value)); }

  const std::string& text(std::string_view key) const;
  std::optional<std::string> optional_text(std::string_view key) const;
  bool flag(std::string_view key) const;
  std::optional<bool> optional_flag(std::string_view key) const;
  std::int64_t whole(std::string_view key) const;
  const std::vector<std::string>& texts(std::string_view key) const;
  // A JSON value or a record's object.
  const Json& json(std::string_view key) const;
  const Channel& channel(std::string_view key) const;

 private:
  const ArgValue& find(std::string_view key) const;
  std::vector<std::pair<std::string_view, ArgValue>> values_;
};

// How the JSON reader names a value it did not expect: `string "abc"`, `integer `5``, `map` ...
std::string describe_unexpected(const Json& value);

}  // namespace pelko::app
