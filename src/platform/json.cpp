#include "platform/json.h"

#include <cmath>
#include <set>
#include <vector>

#include <fmt/format.h>

namespace pelko {

std::string dump(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string dump(const OJson& value) {
  return value.dump(-1, ' ', false, OJson::error_handler_t::replace);
}

namespace {

enum class Duplicates { keep_last, refuse };

// Builds the value like nlohmann's own DOM parser, with a bound on the nesting depth and, when
// asked, the set of keys seen per open object.
class DomSax {
 public:
  DomSax(Json& root, Duplicates duplicates) : root_(root), duplicates_(duplicates) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)); }
  bool number_float(Json::number_float_t v, const std::string& text) {
    if (!std::isfinite(v)) {
      error_ = fmt::format("number overflow parsing '{}'", text);
      return false;
    }
    return put(Json(v));
  }
  bool string(std::string& v) { return put(Json(std::move(v))); }
  bool binary(Json::binary_t& v) { return put(Json::binary(std::move(v))); }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool key(std::string& k) {
    if (duplicates_ == Duplicates::refuse && !keys_.back().insert(k).second) {
      error_ = fmt::format("duplicate field `{}`", k);
      return false;
    }
    pending_key_ = k;
    return true;
  }
  bool end_object() {
    stack_.pop_back();
    keys_.pop_back();
    return true;
  }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_array() {
    stack_.pop_back();
    keys_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    if (error_.empty()) error_ = ex.what();
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  bool open(Json container) {
    if (stack_.size() >= kMaxJsonDepth) {
      error_ = kJsonTooDeep;
      return false;
    }
    stack_.push_back(place(std::move(container)));
    keys_.emplace_back();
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
  std::vector<Json*> stack_;
  std::vector<std::set<std::string>> keys_;
  std::string pending_key_;
  std::string error_;
};

std::expected<Json, std::string> parse_with(std::string_view text, Duplicates duplicates) {
  Json root;
  DomSax sax(root, duplicates);
  if (!Json::sax_parse(text, &sax)) {
    return std::unexpected(sax.error().empty() ? std::string("invalid JSON") : sax.error());
  }
  return root;
}

}  // namespace

std::expected<Json, std::string> parse_json(std::string_view text) {
  return parse_with(text, Duplicates::keep_last);
}

std::expected<Json, std::string> parse_json_strict(std::string_view text) {
  return parse_with(text, Duplicates::refuse);
}

OJson to_ordered(const Json& value) {
  return OJson(value);
}

}  // namespace pelko
