/*
 * Holds the checks on ids, signer names and suggested changes, and compares two states of a
 * screen's shapes. The shapes come as a JSON object from shape id to shape, where a string
 * "parent" names the containing shape. The checks return the accepted value or a sentence to show.
 * The undo batch and the list of changed shapes both rest on json_equal and parent_of, so a change
 * to either helper affects both results.
 */
#include "designs/operations.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <set>
#include <unordered_set>

#include "platform/text.h"

namespace pelko::designs {

namespace {

// Spelled out as ASCII ranges, so the answer does not depend on the locale as isalnum would.
bool id_byte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// 0: non-negative integer, 1: negative integer, 2: fraction or exponent.
int number_class(const Json& v) {
  if (v.is_number_unsigned()) return 0;
  // A non-negative value can also be stored as signed, for example when built from an int. Putting
  // it in class 0 lets it equal the same number parsed as unsigned.
  if (v.is_number_integer()) return v.get<std::int64_t>() >= 0 ? 0 : 1;
  return 2;
}

// Static, so that as_map can return a reference that stays valid.
const Json& empty_object() {
  static const Json empty = Json::object();
  return empty;
}

const Json& as_map(const Json& v) {
  return v.is_object() ? v : empty_object();
}

// Points into `shape`. A missing or non-string parent gives null, which callers treat as having no
// parent.
const std::string* parent_of(const Json& shape) {
  if (!shape.is_object()) return nullptr;
  auto it = shape.find("parent");
  if (it == shape.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

}  // namespace

// Accepts 1 to 100 bytes of ASCII letters, digits, "-" and "_", so an accepted id holds no slash,
// dot or space.
std::expected<std::string, std::string> check_ux_id(std::string_view id, std::string_view label) {
  bool ok = !id.empty() && id.size() <= 100 &&
            std::all_of(id.begin(), id.end(), [](char c) { return id_byte(c); });
  if (!ok) return std::unexpected(fmt::format("This {} is not one Pelko gave.", label));
  return std::string(id);
}

// The length is measured after trimming, so white space around the name does not count towards the
// 100. A line break left inside the name is refused.
std::expected<std::string, std::string> check_signer_name(std::string_view name) {
  std::string_view trimmed = text::trim(name);
  if (trimmed.empty() || text::char_count(trimmed) > 100 ||
      trimmed.find('\n') != std::string_view::npos) {
    return std::unexpected(kSignerTooLong);
  }
  return std::string(trimmed);
}

// Tests the id, then the properties, then the op, so a change with several faults gets the
// sentence of the first.
std::expected<Json, std::string> validate_suggestion_change(const Json& change) {
  if (!change.is_object()) return std::unexpected(kChangeNamesShape);
  auto id = change.find("id");
  if (id == change.end() || !id->is_string() || id->get_ref<const std::string&>().empty() ||
      id->get_ref<const std::string&>().size() > 64) {
    return std::unexpected(kChangeNamesShape);
  }
  auto properties = change.find("properties");
  if (properties == change.end() || !properties->is_object() || properties->empty()) {
    return std::unexpected(kChangeSetsProperties);
  }
  auto op = change.find("op");
  if (op == change.end() || *op != "set") return std::unexpected(kSuggestionOnlySets);
  // Built afresh from the three checked fields, so other fields of the change are dropped.
  return Json{{"op", "set"}, {"id", *id}, {"properties", *properties}};
}

bool json_equal(const Json& a, const Json& b) {
  if (a.is_number() && b.is_number()) {
    int ca = number_class(a);
    if (ca != number_class(b)) return false;
    // Read as unsigned, so values above the signed 64-bit maximum still compare exactly.
    if (ca == 0) return a.get<std::uint64_t>() == b.get<std::uint64_t>();
    if (ca == 1) return a.get<std::int64_t>() == b.get<std::int64_t>();
    return a.get<double>() == b.get<double>();
  }
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!json_equal(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    // With equal sizes, finding each key of `a` in `b` is enough; `b` cannot hold an extra one.
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !json_equal(*it, *other)) return false;
    }
    return true;
  }
  return a == b;
}

std::optional<std::int64_t> as_int64(const Json& value) {
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    // The cast below would not keep the value of 9223372036854775808 or more, so such numbers give
    // nothing.
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(v);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

// With a target of A and its child B, and a current screen of only C, the batch adds A, adds B and
// then removes C. A value that is not an object counts as a screen without shapes.
Json reverse_operations(const Json& target_value, const Json& current_value) {
  const Json& target = as_map(target_value);
  const Json& current = as_map(current_value);
  Json batch = Json::array();

  // Adds, parents before their children.
  std::vector<std::string> missing;
  for (auto it = target.begin(); it != target.end(); ++it) {
    if (!current.contains(it.key())) missing.push_back(it.key());
  }
  std::unordered_set<std::string> placed;
  for (auto it = current.begin(); it != current.end(); ++it) placed.insert(it.key());
  // Each round adds the shapes whose parent is already there and keeps the rest for the next
  // round.
  while (!missing.empty()) {
    std::vector<std::string> ready;
    std::vector<std::string> waiting;
    for (const auto& id : missing) {
      const std::string* parent = parent_of(target.at(id));
      // A parent found in neither state does not hold its child back, as no round could ever place
      // it.
      bool ok = !parent || placed.contains(*parent) || !target.contains(*parent);
      (ok ? ready : waiting).push_back(id);
    }
    // Shapes whose parents form a cycle never become ready; without this stop the loop would not
    // end.
    if (ready.empty()) break;
    for (const auto& id : ready) {
      batch.push_back(Json{{"op", "add"}, {"id", id}, {"shape", target.at(id)}});
      placed.insert(id);
    }
    missing = std::move(waiting);
  }

  // Sets of the properties that differ; "kind" is never compared.
  for (auto it = target.begin(); it != target.end(); ++it) {
    auto cur = current.find(it.key());
    if (cur == current.end()) continue;
    const Json& want = as_map(*it);
    const Json& have = as_map(*cur);
    std::set<std::string> names;
    for (auto p = want.begin(); p != want.end(); ++p) names.insert(p.key());
    for (auto p = have.begin(); p != have.end(); ++p) names.insert(p.key());
    names.erase("kind");
    Json properties = Json::object();
    for (const auto& name : names) {
      auto w = want.find(name);
      auto h = have.find(name);
      if (w != want.end() && h != have.end() && json_equal(*w, *h)) continue;
      // Null marks a property the target does not have. Going from {x: 2, y: 3} to {x: 1} sets x
      // to 1 and y to null.
      properties[name] = w != want.end() ? *w : Json(nullptr);
    }
    if (!properties.empty()) {
      batch.push_back(Json{{"op", "set"}, {"id", it.key()}, {"properties", properties}});
    }
  }

  // Removes; a child of a removed shape goes with its parent.
  std::set<std::string> removed;
  for (auto it = current.begin(); it != current.end(); ++it) {
    if (!target.contains(it.key())) removed.insert(it.key());
  }
  for (const auto& id : removed) {
    const std::string* parent = parent_of(current.at(id));
    // If A and its child B both go, only A's removal is written.
    if (parent && removed.contains(*parent)) continue;
    batch.push_back(Json{{"op", "remove"}, {"id", id}});
  }
  return batch;
}

// If a group and a shape inside it both changed, only the inner shape is listed; a group that
// changed alone is listed itself.
std::vector<std::string> version_frame_changes(std::string_view frame, const Json& shapes_value,
                                               const Json* before) {
  const Json& shapes = as_map(shapes_value);
  const Json* old = before && before->is_object() ? before : nullptr;
  std::vector<std::string> changed;
  std::unordered_set<std::string> parents;
  for (auto it = shapes.begin(); it != shapes.end(); ++it) {
    if (it.key() == frame) continue;
    if (old) {
      auto prior = old->find(it.key());
      if (prior != old->end() && json_equal(*prior, *it)) continue;
    }
    changed.push_back(it.key());
    if (const std::string* parent = parent_of(*it)) parents.insert(*parent);
  }
  std::vector<std::string> result;
  for (auto& id : changed) {
    // The limit counts listed shapes, after changed parents have been left out.
    if (result.size() == kMaxChangedShapes) break;
    if (!parents.contains(id)) result.push_back(std::move(id));
  }
  return result;
}

// The list need not be sorted. From 7, 1, 4 the number before 7 is 4, and 1 has none before it.
std::optional<std::int64_t> previous_version_number(const std::vector<std::int64_t>& numbers,
                                                    std::int64_t number) {
  std::optional<std::int64_t> best;
  for (auto n : numbers) {
    if (n < number && (!best || n > *best)) best = n;
  }
  return best;
}

}  // namespace pelko::designs
