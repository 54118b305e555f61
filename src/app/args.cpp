/*
 * Checks the arguments of a command call and hands them out by type. CallArgs parses the payload
 * once and notes what the parsed JSON can no longer show: repeated keys and integers too big for
 * 64 bits. take then looks up one argument by its ArgSpec and converts it, or returns the text of
 * the error. TakenArgs gives the converted values back by key. Bad input comes back as an error
 * text, while asking for an argument that was not taken, or as the wrong kind, is a mistake in the
 * program and throws std::logic_error.
 */
#include "app/args.h"

#include <charconv>
#include <limits>
#include <stdexcept>

#include <fmt/format.h>

namespace pelko::app {

namespace {

// Notes, for each member of the top-level object, the first key its own object names twice and
// an integer literal beyond 64 bits given as its value.
class ArgsObserver : public JsonObserver {
 public:
  // Holds references to the maps of CallArgs and is needed only while the payload is parsed.
  ArgsObserver(std::map<std::string, std::string, std::less<>>& dups,
               std::map<std::string, std::string, std::less<>>& bigs)
      : dups_(dups), bigs_(bigs) {}

  void duplicate_key(const JsonPlace& place, std::string_view key) override {
    // For {"request":{"a":1,"a":2}} this notes "a" under "request". emplace does nothing for a
    // member already present, so the first repeated key is the one reported; repeats nested deeper
    // are not noted.
    if (place.depth == 2 && place.member) dups_.emplace(*place.member, key);
  }
  void big_integer(const JsonPlace& place, std::string_view literal) override {
    // Depth 1 is a direct value of the top-level object. The literal is kept as text because the
    // parsed number no longer has all its digits.
    if (place.depth == 1 && place.member) bigs_.emplace(*place.member, literal);
  }

 private:
  std::map<std::string, std::string, std::less<>>& dups_;
  std::map<std::string, std::string, std::less<>>& bigs_;
};

std::string invalid_type(const Json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_unexpected(value), expected);
}

std::optional<std::uint32_t> parse_channel_id(std::string_view text) {
  if (!text.starts_with(kChannelPrefix)) return std::nullopt;
  std::string_view digits = text.substr(kChannelPrefix.size());
  if (digits.empty()) return std::nullopt;
  std::uint32_t id = 0;
  // The whole rest must be a number that fits 32 bits: "7" gives 7, while "7x", "-7" and
  // "4294967296" give nothing.
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return id;
}

[[noreturn]] void wrong_kind(std::string_view key) {
  throw std::logic_error(fmt::format("argument `{}` taken as the wrong kind", key));
}

}  // namespace

std::string describe_unexpected(const Json& value) {
  return describe_json_value(value);
}

CallArgs::CallArgs(std::string_view command, const host::Payload& payload) : command_(command) {
  if (payload.kind == host::Payload::Kind::bytes) {
    // Nothing is parsed; take answers each request with an error because of this flag.
    bytes_ = true;
    return;
  }
  ArgsObserver observer(duplicate_in_member_, big_integer_member_);
  auto parsed = parse_json_observed(payload.data, observer);
  // The observer may have noted keys before the parser reached the bad text, so the maps are
  // emptied. The error is not reported here: it shows up in take, as missing keys.
  if (!parsed) {
    // Text that is not JSON carries no keys.
    duplicate_in_member_.clear();
    big_integer_member_.clear();
    return;
  }
  root_ = std::move(*parsed);
}

std::expected<ArgValue, std::string> CallArgs::take(const ArgSpec& spec, host::Shell& shell,
                                                    const host::CallContext& origin) const {
  auto fail = [&](std::string reason) {
    return std::unexpected(
        fmt::format("invalid args `{}` for command `{}`: {}", spec.key, command_, reason));
  };
  // Tested before anything else, so even an optional argument fails on a bytes payload.
  if (bytes_) {
    return fail(
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                    command_, spec.key));
  }
  // A missing or null record becomes a JSON null rather than an empty ArgValue, so that
  // TakenArgs::json can return it without throwing.
  if (spec.kind == ArgKind::optional_record) {
    const Json* given = nullptr;
    if (root_.is_object()) {
      auto it = root_.find(spec.key);
      if (it != root_.end()) given = &*it;
    }
    if (!given || given->is_null()) return ArgValue{Json(nullptr)};
  }
  bool optional = spec.kind == ArgKind::optional_text || spec.kind == ArgKind::optional_flag;
  const Json* value = nullptr;
  if (root_.is_object()) {
    auto it = root_.find(spec.key);
    if (it != root_.end()) value = &*it;
  }
  // A payload that is not an object ends up here too, just like an object without the key.
  if (!value) {
    if (optional) return ArgValue{};
    return fail(fmt::format("command {} missing required key {}", command_, spec.key));
  }
  // Null counts as absent for optional texts and flags. For the required kinds it goes on to
  // convert, where ArgKind::value accepts it.
  if (optional && value->is_null()) return ArgValue{};
  auto converted = convert(spec, *value, shell, origin);
  if (!converted) return fail(converted.error());
  return converted;
}

std::expected<ArgValue, std::string> CallArgs::convert(const ArgSpec& spec, const Json& value,
                                                       host::Shell& shell,
                                                       const host::CallContext& origin) const {
  switch (spec.kind) {
    case ArgKind::text:
    case ArgKind::optional_text:
      if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
      return ArgValue{value.get<std::string>()};
    case ArgKind::flag:
    case ArgKind::optional_flag:
      if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
      return ArgValue{value.get<bool>()};
    case ArgKind::whole: {
      // is_number_integer is also true for unsigned numbers, and the parser stores non-negative
      // integers as unsigned, so this branch takes the negative ones.
      if (value.is_number_integer() && !value.is_number_unsigned()) {
        return ArgValue{value.get<std::int64_t>()};
      }
      if (value.is_number_unsigned()) {
        auto u = value.get<std::uint64_t>();
        // Compared as unsigned, before the cast: 9223372036854775807 passes and
        // 9223372036854775808 is refused.
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          return ArgValue{static_cast<std::int64_t>(u)};
        }
        return std::unexpected(fmt::format("invalid value: integer `{}`, expected i64", u));
      }
      // The parser turns an integer beyond 64 bits into a float. The noted literal tells it from a
      // real fraction, so the message can quote the digits as sent; 1.5 gets the "invalid type"
      // text below.
      if (value.is_number_float()) {
        auto big = big_integer_member_.find(spec.key);
        if (big != big_integer_member_.end()) {
          return std::unexpected(
              fmt::format("invalid value: integer `{}`, expected i64", big->second));
        }
      }
      return std::unexpected(invalid_type(value, "i64"));
    }
    case ArgKind::texts: {
      if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
      std::vector<std::string> out;
      out.reserve(value.size());
      // The first element that is not a string fails the whole list; an empty array gives an empty
      // list.
      for (const auto& element : value) {
        if (!element.is_string()) return std::unexpected(invalid_type(element, "a string"));
        out.push_back(element.get<std::string>());
      }
      return ArgValue{std::move(out)};
    }
    case ArgKind::value:
      return ArgValue{value};
    case ArgKind::record:
    case ArgKind::optional_record: {
      if (!value.is_object() && !(spec.takes_array && value.is_array())) {
        return std::unexpected(invalid_type(value, fmt::format("struct {}", spec.record_name)));
      }
      // Looked up before the record's own check, which sees the parsed object, where a repeated
      // key is left with a single value.
      auto dup = duplicate_in_member_.find(spec.key);
      if (dup != duplicate_in_member_.end()) {
        return std::unexpected(fmt::format("duplicate field `{}`", dup->second));
      }
      // The check can only refuse: the value handed on is the one received, not anything the check
      // made of it.
      if (spec.check) {
        if (auto checked = spec.check(value); !checked) return std::unexpected(checked.error());
      }
      return ArgValue{value};
    }
    case ArgKind::channel: {
      std::optional<std::uint32_t> id;
      // Both a value that is not a string and a string in the wrong form leave the id empty and
      // share one error.
      if (value.is_string()) id = parse_channel_id(value.get_ref<const std::string&>());
      if (!id) {
        return std::unexpected(fmt::format(
            "invalid channel value {}, expected a string of the form __CHANNEL__:{{id}}",
            describe_unexpected(value)));
      }
      return ArgValue{Channel(shell, origin, *id)};
    }
  }
  // Every case above returns, so this is reached only by a kind that has no case.
  return std::unexpected(std::string("unknown argument kind"));
}

// Returns the first entry with the key. The reference points into values_, so it and those the
// accessors below return last no longer than this object.
const ArgValue& TakenArgs::find(std::string_view key) const {
  for (const auto& [k, v] : values_) {
    if (k == key) return v;
  }
  throw std::logic_error(fmt::format("argument `{}` was not taken", key));
}

const std::string& TakenArgs::text(std::string_view key) const {
  const auto* v = std::get_if<std::string>(&find(key));
  if (!v) wrong_kind(key);
  return *v;
}

std::optional<std::string> TakenArgs::optional_text(std::string_view key) const {
  const ArgValue& v = find(key);
  // The empty state is what take gives for an optional argument that was missing or null. A
  // required text can be read this way as well.
  if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
  const auto* s = std::get_if<std::string>(&v);
  if (!s) wrong_kind(key);
  return *s;
}

bool TakenArgs::flag(std::string_view key) const {
  const auto* v = std::get_if<bool>(&find(key));
  // An optional flag that was not given also ends here, so those have to be read with
  // optional_flag.
  if (!v) wrong_kind(key);
  return *v;
}

std::optional<bool> TakenArgs::optional_flag(std::string_view key) const {
  const ArgValue& v = find(key);
  if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
  const auto* b = std::get_if<bool>(&v);
  if (!b) wrong_kind(key);
  return *b;
}

std::int64_t TakenArgs::whole(std::string_view key) const {
  const auto* v = std::get_if<std::int64_t>(&find(key));
  if (!v) wrong_kind(key);
  return *v;
}

const std::vector<std::string>& TakenArgs::texts(std::string_view key) const {
  const auto* v = std::get_if<std::vector<std::string>>(&find(key));
  if (!v) wrong_kind(key);
  return *v;
}

const Json& TakenArgs::json(std::string_view key) const {
  // Serves the value, record and optional_record kinds; an optional record that was not given
  // reads as JSON null.
  const auto* v = std::get_if<Json>(&find(key));
  if (!v) wrong_kind(key);
  return *v;
}

const Channel& TakenArgs::channel(std::string_view key) const {
  const auto* v = std::get_if<Channel>(&find(key));
  if (!v) wrong_kind(key);
  return *v;
}

}  // namespace pelko::app
