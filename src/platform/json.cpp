#include "platform/json.h"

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

std::expected<Json, std::string> parse_json(std::string_view text) {
  try {
    return Json::parse(text);
  } catch (const Json::exception& e) {
    // parse_error for malformed text, out_of_range for a number beyond a double (1e400).
    return std::unexpected(std::string(e.what()));
  }
}

namespace {

// Builds the value like nlohmann's own DOM parser, but keeps the set of keys seen per open object.
class StrictSax {
 public:
  explicit StrictSax(Json& root) : root_(root) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)); }
  bool number_float(Json::number_float_t v, const std::string&) { return put(Json(v)); }
  bool string(std::string& v) { return put(Json(std::move(v))); }
  bool binary(Json::binary_t& v) { return put(Json::binary(std::move(v))); }

  bool start_object(std::size_t) {
    Json* slot = place(Json::object());
    stack_.push_back(slot);
    keys_.emplace_back();
    return true;
  }
  bool key(std::string& k) {
    if (!keys_.back().insert(k).second) {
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
  bool start_array(std::size_t) {
    Json* slot = place(Json::array());
    stack_.push_back(slot);
    keys_.emplace_back();
    return true;
  }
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
  std::vector<Json*> stack_;
  std::vector<std::set<std::string>> keys_;
  std::string pending_key_;
  std::string error_;
};

}  // namespace

std::expected<Json, std::string> parse_json_strict(std::string_view text) {
  Json root;
  StrictSax sax(root);
  bool ok = Json::sax_parse(text, &sax);
  if (!ok) {
    return std::unexpected(sax.error().empty() ? std::string("invalid JSON") : sax.error());
  }
  return root;
}

OJson to_ordered(const Json& value) {
  return OJson(value);
}

}  // namespace pelko
