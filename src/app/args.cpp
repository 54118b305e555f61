#include "app/args.h"

#include <charconv>
#include <limits>
#include <set>
#include <stdexcept>

#include <fmt/format.h>

namespace pelko::app {

namespace {

// Builds the value as nlohmann's DOM parser does and notes, for each member of the top-level
// object, the first key its object names twice and an integer literal beyond 64 bits.
class ArgsSax {
 public:
  ArgsSax(Json& root, std::map<std::string, std::string, std::less<>>& dups,
          std::map<std::string, std::string, std::less<>>& bigs)
      : root_(root), dups_(dups), bigs_(bigs) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)); }
  bool number_float(Json::number_float_t v, const std::string& literal) {
    if (top_member() && is_integer_literal(literal)) bigs_.emplace(pending_key_, literal);
    return put(Json(v));
  }
  bool string(std::string& v) { return put(Json(std::move(v))); }
  bool binary(Json::binary_t& v) { return put(Json::binary(std::move(v))); }

  bool start_object(std::size_t) {
    std::string member = top_member() ? pending_key_ : std::string();
    bool record_level = top_member();
    Json* slot = place(Json::object());
    stack_.push_back({slot, {}, std::move(member), record_level});
    return true;
  }
  bool key(std::string& k) {
    Level& level = stack_.back();
    if (!level.keys.insert(k).second && level.record_level) {
      dups_.emplace(level.member, k);
    }
    pending_key_ = k;
    return true;
  }
  bool end_object() {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    Json* slot = place(Json::array());
    stack_.push_back({slot, {}, {}, false});
    return true;
  }
  bool end_array() {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

 private:
  struct Level {
    Json* value;
    std::set<std::string> keys;
    std::string member;  // the top-level key under which this object sits
    bool record_level;   // a value of a member of the top-level object
  };

  static bool is_integer_literal(const std::string& s) {
    std::size_t i = (!s.empty() && s[0] == '-') ? 1 : 0;
    if (i >= s.size()) return false;
    for (; i < s.size(); ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
    }
    return true;
  }
  // Whether the next value is a member of the top-level object.
  bool top_member() const { return stack_.size() == 1 && stack_[0].value->is_object(); }

  Json* place(Json value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *stack_.back().value;
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    Json& slot = parent[pending_key_];
    slot = std::move(value);
    return &slot;
  }
  bool put(Json value) {
    place(std::move(value));
    return true;
  }

  Json& root_;
  std::map<std::string, std::string, std::less<>>& dups_;
  std::map<std::string, std::string, std::less<>>& bigs_;
  std::vector<Level> stack_;
  std::string pending_key_;
};

std::string invalid_type(const Json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_unexpected(value), expected);
}

std::optional<std::uint32_t> parse_channel_id(std::string_view text) {
  if (!text.starts_with(kChannelPrefix)) return std::nullopt;
  std::string_view digits = text.substr(kChannelPrefix.size());
  if (digits.empty()) return std::nullopt;
  std::uint32_t id = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return id;
}

[[noreturn]] void wrong_kind(std::string_view key) {
  throw std::logic_error(fmt::format("argument `{}` taken as the wrong kind", key));
}

}  // namespace

std::string describe_unexpected(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", dump(value));
    case Json::value_t::string:
      return fmt::format("string {}", dump(value));
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

CallArgs::CallArgs(std::string_view command, const host::Payload& payload) : command_(command) {
  if (payload.kind == host::Payload::Kind::bytes) {
    bytes_ = true;
    return;
  }
  ArgsSax sax(root_, duplicate_in_member_, big_integer_member_);
  if (!Json::sax_parse(payload.data, &sax)) {
    // Text that is not JSON carries no keys.
    root_ = Json();
    duplicate_in_member_.clear();
    big_integer_member_.clear();
  }
}

std::expected<ArgValue, std::string> CallArgs::take(const ArgSpec& spec, host::Shell& shell,
                                                    const host::CallContext& origin) const {
  auto fail = [&](std::string reason) {
    return std::unexpected(
        fmt::format("invalid args `{}` for command `{}`: {}", spec.key, command_, reason));
  };
  if (bytes_) {
    return fail(
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                    command_, spec.key));
  }
  bool optional = spec.kind == ArgKind::optional_text || spec.kind == ArgKind::optional_flag;
  const Json* value = nullptr;
  if (root_.is_object()) {
    auto it = root_.find(spec.key);
    if (it != root_.end()) value = &*it;
  }
  if (!value) {
    if (optional) return ArgValue{};
    return fail(fmt::format("command {} missing required key {}", command_, spec.key));
  }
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
      if (value.is_number_integer() && !value.is_number_unsigned()) {
        return ArgValue{value.get<std::int64_t>()};
      }
      if (value.is_number_unsigned()) {
        auto u = value.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          return ArgValue{static_cast<std::int64_t>(u)};
        }
        return std::unexpected(fmt::format("invalid value: integer `{}`, expected i64", u));
      }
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
      for (const auto& element : value) {
        if (!element.is_string()) return std::unexpected(invalid_type(element, "a string"));
        out.push_back(element.get<std::string>());
      }
      return ArgValue{std::move(out)};
    }
    case ArgKind::value:
      return ArgValue{value};
    case ArgKind::record: {
      if (!value.is_object()) {
        return std::unexpected(invalid_type(value, fmt::format("struct {}", spec.record_name)));
      }
      auto dup = duplicate_in_member_.find(spec.key);
      if (dup != duplicate_in_member_.end()) {
        return std::unexpected(fmt::format("duplicate field `{}`", dup->second));
      }
      if (spec.check) {
        if (auto reason = spec.check(value)) return std::unexpected(*reason);
      }
      return ArgValue{value};
    }
    case ArgKind::channel: {
      std::optional<std::uint32_t> id;
      if (value.is_string()) id = parse_channel_id(value.get_ref<const std::string&>());
      if (!id) {
        return std::unexpected(fmt::format(
            "invalid channel value {}, expected a string of the form __CHANNEL__:{{id}}",
            describe_unexpected(value)));
      }
      return ArgValue{Channel(shell, origin, *id)};
    }
  }
  return std::unexpected(std::string("unknown argument kind"));
}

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
  if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
  const auto* s = std::get_if<std::string>(&v);
  if (!s) wrong_kind(key);
  return *s;
}

bool TakenArgs::flag(std::string_view key) const {
  const auto* v = std::get_if<bool>(&find(key));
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
