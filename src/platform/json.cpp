/*
 * Parses JSON text into values with a bound on nesting, and gives lookups and text forms that
 * don't throw on a missing member or a wrong type. The three parse functions differ only in how
 * they treat repeated keys and share one SAX handler, which builds the tree as the lexer reports
 * its events. The handler returns false to stop the parse, with its reason kept in `error_`. The
 * lookups build on `json_find` and answer null, none or a default when the member is absent or of
 * another kind.
 */
#include "platform/json.h"

#include <cmath>
#include <set>
#include <vector>

#include <fmt/format.h>

namespace pelko {

std::string dump(const Json& value) {
  // Compact output (-1 is no indentation). Invalid UTF-8 becomes U+FFFD, where the library's
  // default handler would throw.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string dump(const OJson& value) {
  return value.dump(-1, ' ', false, OJson::error_handler_t::replace);
}

namespace {

enum class Duplicates { keep_last, refuse };

// True for an optional minus and at least one digit: "-12" passes, while "-", "1.0" and "1e5" do
// not.
bool is_integer_literal(std::string_view s) {
  std::size_t i = (!s.empty() && s[0] == '-') ? 1 : 0;
  if (i >= s.size()) return false;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

// Builds the value like nlohmann's own DOM parser, with a bound on the nesting depth. When keys
// named twice are refused or observed, it keeps the set of keys seen per open object.
class DomSax {
 public:
  DomSax(Json& root, Duplicates duplicates, JsonObserver* observer)
      : root_(root), duplicates_(duplicates), observer_(observer) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)); }
  bool number_float(Json::number_float_t v, const std::string& text) {
    // A literal such as 1e400 overflows to infinity, which JSON cannot express, so the parse ends.
    if (!std::isfinite(v)) {
      error_ = fmt::format("number overflow parsing '{}'", text);
      return false;
    }
    // The lexer reads an integer beyond 64 bits as a real.
    if (observer_ && is_integer_literal(text)) observer_->big_integer(here(false), text);
    return put(Json(v));
  }
  bool string(std::string& v) { return put(Json(std::move(v))); }
  bool binary(Json::binary_t& v) { return put(Json::binary(std::move(v))); }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool key(std::string& k) {
    // With one container open, the key belongs to the outermost object. It is remembered so that
    // deeper places can name the member they lie under.
    if (stack_.size() == 1) top_member_ = k;
    // `insert` reports false for a key already in the innermost object's set. If repeats are not
    // refused, keys are tracked only because an observer is set, so the pointer used below is not
    // null.
    if (tracks_keys() && !keys_.back().insert(k).second) {
      if (duplicates_ == Duplicates::refuse) {
        error_ = fmt::format("duplicate field `{}`", k);
        return false;
      }
      observer_->duplicate_key(here(true), k);
    }
    // Used by the next `place`. Nested keys may overwrite it, since the slot for their container
    // has been made by then.
    pending_key_ = k;
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    // A reason recorded earlier is kept.
    if (error_.empty()) error_ = ex.what();
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  bool tracks_keys() const { return duplicates_ == Duplicates::refuse || observer_; }
  // The place of a key (of the innermost open object) or of a value about to be placed.
  JsonPlace here(bool is_key) const {
    // In {"a":{"b":1}}, key "b" and its value are at depth 2 under member "a"; key "a" itself is
    // at depth 1 with no member. Under a top-level array no member is named.
    JsonPlace place{stack_.size(), std::nullopt};
    bool in_top_object = !stack_.empty() && stack_.front()->is_object();
    if (in_top_object && (!is_key || stack_.size() >= 2)) place.member = top_member_;
    return place;
  }
  bool open(Json container) {
    // Exactly `kMaxJsonDepth` containers may be open at once; one more is refused before it is
    // placed.
    if (stack_.size() >= kMaxJsonDepth) {
      error_ = kJsonTooDeep;
      return false;
    }
    // Pointers on the stack stay valid because only the innermost container grows: an array
    // reallocates only when its earlier elements are closed and off the stack.
    stack_.push_back(place(std::move(container)));
    // Arrays get a set too, though unused, so `keys_` and `stack_` rise and fall together.
    if (tracks_keys()) keys_.emplace_back();
    return true;
  }
  bool close() {
    stack_.pop_back();
    if (tracks_keys()) keys_.pop_back();
    return true;
  }
  Json* place(Json value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    // Finds or creates the member, and the assignment replaces an earlier value: {"a":1,"a":2}
    // ends with 2.
    Json& slot = parent[pending_key_];
    slot = std::move(value);
    return &slot;
  }
  bool put(Json value) {
    place(std::move(value));
    return true;
  }

  Json& root_;
  const Duplicates duplicates_;
  JsonObserver* const observer_;
  std::vector<Json*> stack_;
  std::vector<std::set<std::string>> keys_;
  std::string pending_key_;
  std::string top_member_;
  std::string error_;
};

std::expected<Json, std::string> parse_with(std::string_view text, Duplicates duplicates,
                                            JsonObserver* observer) {
  Json root;
  DomSax sax(root, duplicates, observer);
  // Text left over after the first value is an error as well. On failure the partly built tree is
  // dropped.
  if (!Json::sax_parse(text, &sax)) {
    return std::unexpected(sax.error().empty() ? std::string("invalid JSON") : sax.error());
  }
  return root;
}

const Json* find_if(const Json& object, std::string_view key, bool (Json::*kind)() const noexcept) {
  const Json* member = json_find(object, key);
  return member && (member->*kind)() ? member : nullptr;
}

}  // namespace

std::expected<Json, std::string> parse_json(std::string_view text) {
  return parse_with(text, Duplicates::keep_last, nullptr);
}

std::expected<Json, std::string> parse_json_strict(std::string_view text) {
  return parse_with(text, Duplicates::refuse, nullptr);
}

std::expected<Json, std::string> parse_json_observed(std::string_view text,
                                                     JsonObserver& observer) {
  return parse_with(text, Duplicates::keep_last, &observer);
}

OJson to_ordered(const Json& value) {
  return OJson(value);
}

const Json* json_find(const Json& object, std::string_view key) {
  // Looking up a key in an array or a scalar gives null. The pointer leads into `object` and is
  // valid only while that is alive and unchanged.
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const Json* json_array(const Json& object, std::string_view key) {
  return find_if(object, key, &Json::is_array);
}

const std::string* json_string_ptr(const Json& object, std::string_view key) {
  const Json* member = find_if(object, key, &Json::is_string);
  return member ? member->get_ptr<const std::string*>() : nullptr;
}

// Copies the text, so the result may outlive `object`, unlike that of `json_string_ptr`.
std::optional<std::string> json_string(const Json& object, std::string_view key) {
  const std::string* text = json_string_ptr(object, key);
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

std::string describe_json_value(const Json& value) {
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
      // Through `dump`, 1.0 keeps its fraction, where fmt would print "1"; strings likewise gain
      // their quotes and escapes.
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

// A missing member, one of another type and an empty string all give "".
std::string json_text(const Json& object, std::string_view key) {
  const std::string* text = json_string_ptr(object, key);
  return text ? *text : std::string();
}

// Only the JSON literal true counts; 1 and "true" give false.
bool json_true(const Json& object, std::string_view key) {
  const Json* member = find_if(object, key, &Json::is_boolean);
  return member && member->get<bool>();
}

Json json_member_or(const Json& object, std::string_view key, Json fallback) {
  const Json* member = json_find(object, key);
  // A member that is present but null is returned as null; the fallback is for an absent key.
  return member ? *member : std::move(fallback);
}

void append_json_string(std::string& out, std::string_view text) {
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    // Plain printable ASCII needs no escaping and is copied as it stands. At the first other byte
    // the whole text goes through `dump`; nothing has been appended yet, so `out` gets it once.
    if (u < 0x20 || u >= 0x7f || c == '"' || c == '\\') {
      out += dump(Json(text));
      return;
    }
  }
  out += '"';
  out += text;
  out += '"';
}

}  // namespace pelko
