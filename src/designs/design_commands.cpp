/*
 * Turns requests about designs, such as the item tree, comments, versions, presence and undo, into
 * named tool calls made through a `ToolCaller`, and trims the answers to the Json a caller needs.
 * An id is checked before it goes into a call, and an error from a check or a tool usually ends
 * the request with that text. Every undo takes one path: read the screen as it is now, work out
 * with `reverse_operations` what leads back to an older copy, and send that as a new batch of
 * changes signed `kUndoSigner`. Nothing is kept between requests, so older copies come from the
 * caller or from stored revisions.
 */
#include "designs/design_commands.h"

#include <fmt/format.h>

#include "designs/operations.h"
#include "pelko/mcp.h"
#include "platform/text.h"

namespace pelko::designs {

namespace {

// Bounds the walk up the parents in `ux_frame`, where a step costs one or two calls: the starting
// shape and at most seven ancestors are read.
constexpr std::size_t kMaxFrameSteps = 8;
// A screen costs two reads here, one per revision, so a full request makes 24 reads after the
// listing. Frames past the limit are left out without an error.
constexpr std::size_t kMaxVersionScreens = 12;
// A screen that has to change costs four calls: the old revision, the current shapes, the current
// shapes again inside the restore, and the write.
constexpr std::size_t kMaxUndoScreens = 24;
// Counts places in the listing, not usable revisions: an entry without a number or with a
// truncated answer uses one up.
constexpr std::size_t kMaxUndoRevisions = 5;
constexpr std::size_t kMaxSelectorChars = 300;

// clang-format off
constexpr const char* kTooManyShapes = "This screen has too many shapes to keep a copy of here; Pelko keeps its revisions.";
constexpr const char* kNoEarlierCopy = "There is no earlier copy of this screen to go back to.";
// Also given when the first `kMaxUndoRevisions` entries were all passed over, even if the listing
// goes on.
constexpr const char* kNoEarlierRevision = "Pelko keeps no earlier revision of this screen to go back to.";
constexpr const char* kNoRevisionBefore = "Pelko keeps no revision before this one to go back to.";
constexpr const char* kRevisionChangedNothing = "This revision changed nothing on the screens shown here.";
// clang-format on

Json key_or_null(const Json& answer, const char* key) {
  // A missing key, a key holding null and an answer that is not an object all come out as null, so
  // callers need to test only the value's type.
  if (!answer.is_object()) return nullptr;
  auto it = answer.find(key);
  return it == answer.end() ? Json(nullptr) : *it;
}

// The answer when it is an array, else its `key` (null when missing), else null.
Json list_rule(const Json& answer, const char* key) {
  if (answer.is_array()) return answer;
  return key_or_null(answer, key);
}

// A missing flag, or one that is not exactly true, counts as a complete answer. Callers ask before
// comparing, because shapes cut from a partial answer would look like shapes that are not on the
// screen.
bool is_truncated(const Json& answer) {
  return answer.is_object() && answer.value("truncated", Json()) == Json(true);
}

// An empty map of shapes counts like a missing one: neither is a copy that a screen can be taken
// back to.
bool non_empty_object(const Json& v) {
  return v.is_object() && !v.empty();
}

// The revisions of a listing: the answer when an array, else its array "versions", else none.
Json revision_list(const Json& answer) {
  if (answer.is_array()) return answer;
  Json versions = key_or_null(answer, "versions");
  return versions.is_array() ? versions : Json::array();
}

std::optional<std::int64_t> revision_number(const Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto it = entry.find("number");
  if (it == entry.end()) return std::nullopt;
  return as_int64(*it);
}

// Keeps the listing's order and drops entries without a number: [{"number": 3}, {}, {"number": 1}]
// gives 3, 1.
std::vector<std::int64_t> revision_numbers(const Json& list) {
  std::vector<std::int64_t> numbers;
  for (const auto& entry : list) {
    if (auto n = revision_number(entry)) numbers.push_back(*n);
  }
  return numbers;
}

// Checks no ids itself; its callers do so first.
Result list_versions(const ToolCaller& call, const std::string& workspace,
                     const std::string& design) {
  return call("list_design_versions", Json{{"workspace", workspace}, {"id", design}});
}

Result read_revision(const ToolCaller& call, const std::string& workspace,
                     const std::string& design, std::int64_t number, const std::string& frame) {
  return call(
      "get_design_version",
      Json{{"workspace", workspace}, {"id", design}, {"number", number}, {"frameId", frame}});
}

// Gives the screen's whole map of shapes, or null when the answer has none. It asks without a
// `limit` and refuses a truncated answer, because the result is used as one side of a comparison.
// It has the form `restore_screen_copy` takes as `before`.
Result fetch_screen_copy(const ToolCaller& call, const std::string& workspace,
                         const std::string& design, const std::string& frame) {
  if (auto ok = check_ids({{&workspace, "workspace"}, {&design, "design"}, {&frame, "frame"}}); !ok)
    return std::unexpected(ok.error());
  auto answer =
      call("get_design", Json{{"workspace", workspace}, {"id", design}, {"frameId", frame}});
  if (!answer) return answer;
  if (is_truncated(*answer)) return std::unexpected(kTooManyShapes);
  return key_or_null(*answer, "shapes");
}

// Gives the number of changes written, 0 when the screen already matches `before`. The write is a
// new batch on top of the present state, so the undo is itself a change.
Result restore_screen_copy(const ToolCaller& call, const std::string& workspace,
                           const std::string& design, const std::string& frame,
                           const Json& before) {
  if (!non_empty_object(before)) return std::unexpected(kNoEarlierCopy);
  // The current shapes are read here rather than taken from the caller, so the batch starts from
  // what the screen holds now, including edits made since `before` was copied. This call also
  // checks all three ids.
  auto current = fetch_screen_copy(call, workspace, design, frame);
  if (!current) return current;
  Json batch = reverse_operations(before, *current);
  if (batch.empty()) return Json(0);
  // A batch over the limit is refused whole, not split, so the screen is never left halfway
  // between two states.
  if (batch.size() > kMaxBatch) {
    return std::unexpected(fmt::format(
        "{} changes to reverse, more than Pelko takes in one step; go back from Pelko's revisions.",
        batch.size()));
  }
  if (auto ok = check_ids({{&workspace, "workspace"}, {&design, "design"}}); !ok)
    return std::unexpected(ok.error());
  // Taken before `batch` is moved into the arguments, after which its size no longer tells
  // anything.
  std::size_t count = batch.size();
  auto written = call("apply_design_changes", Json{{"workspace", workspace},
                                                   {"id", design},
                                                   {"agent", kUndoSigner},
                                                   {"operations", std::move(batch)}});
  if (!written) return std::unexpected(written.error());
  return Json(count);
}

// Copies only the listed keys, so other fields of an item do not reach the caller. A key the item
// lacks stays absent rather than becoming null, and an entry that is not an object gives {}.
Json tree_item(const Json& item) {
  static constexpr const char* kKeys[] = {"id",       "parentId", "kind",    "title", "position",
                                          "revision", "designId", "frameId", "hidden"};
  Json out = Json::object();
  if (!item.is_object()) return out;
  for (const char* key : kKeys) {
    auto it = item.find(key);
    if (it != item.end()) out[key] = *it;
  }
  return out;
}

// The shape in an answer's "shapes", when it is an object.
const Json* shape_in(const Json& answer, const std::string& id) {
  // The pointer given back points into `answer` and is valid only as long as that value lives
  // unchanged.
  if (!answer.is_object()) return nullptr;
  auto shapes = answer.find("shapes");
  if (shapes == answer.end() || !shapes->is_object()) return nullptr;
  auto it = shapes->find(id);
  if (it == shapes->end() || !it->is_object()) return nullptr;
  return &*it;
}

Json names_json(const std::vector<std::string>& ids) {
  Json out = Json::array();
  for (const auto& id : ids) out.push_back(id);
  return out;
}

}  // namespace

// The other functions take the `ToolCaller` as a parameter, so only this one is tied to the cloud
// connection. The lambda captures nothing and may be copied and kept freely.
ToolCaller cloud_tools() {
  return [](std::string_view tool, const Json& arguments) {
    return cloud::call_mcp_tool(tool, arguments);
  };
}

// Stops at the first id that fails, so the order of the list decides which message the person
// sees. The pointers spare a copy of the strings and need to stay valid only during the call.
std::expected<void, std::string> check_ids(
    std::initializer_list<std::pair<const std::string*, const char*>> ids) {
  for (const auto& [id, label] : ids) {
    if (auto ok = check_ux_id(*id, label); !ok) return std::unexpected(std::move(ok.error()));
  }
  return {};
}

// `label` names the id to the check, while `key` is the argument name the tool receives.
Result call_with_id(const ToolCaller& call, const char* tool, const std::string& workspace,
                    const std::string& id, const char* label, const char* key) {
  if (auto ok = check_ids({{&workspace, "workspace"}, {&id, label}}); !ok)
    return std::unexpected(ok.error());
  return call(tool, Json{{"workspace", workspace}, {key, id}});
}

Result ux_tree(const ToolCaller& call, const std::string& workspace) {
  if (auto ok = check_ids({{&workspace, "workspace"}}); !ok) return std::unexpected(ok.error());
  auto answer = call("list_ux", Json{{"workspace", workspace}});
  if (!answer) return answer;
  // The tool may answer with a bare array or with an object holding "items"; anything else gives
  // an empty tree, not an error.
  Json items = answer->is_array() ? *answer : key_or_null(*answer, "items");
  Json out = Json::array();
  if (!items.is_array()) return out;
  for (const auto& item : items) {
    // Items are judged one by one, so a child of a hidden item stays in the list, with a
    // `parentId` that names no listed item.
    if (item.is_object() && item.value("hidden", Json()) == Json(true)) continue;
    out.push_back(tree_item(item));
  }
  return out;
}

Result ux_read(const ToolCaller& call, const std::string& workspace, const std::string& id) {
  return call_with_id(call, "get_ux", workspace, id, "item");
}

Result ux_design(const ToolCaller& call, const std::string& workspace, const std::string& design) {
  if (auto ok = check_ids({{&workspace, "workspace"}, {&design, "design"}}); !ok)
    return std::unexpected(ok.error());
  // Only "document" is used from this answer, so `limit` keeps the shapes sent along to a minimum.
  auto answer = call("get_design", Json{{"workspace", workspace}, {"id", design}, {"limit", 1}});
  if (!answer) return answer;
  return key_or_null(*answer, "document");
}

// Climbs from a shape through "parent" to the topmost one, and gives its id and name if it is a
// frame, else null. If `t` has parent `g`, and `g` has parent `f`, which has none, three steps end
// at `f`. "kind" is looked at only there, so a frame nested in another frame gives the outer one.
Result ux_frame(const ToolCaller& call, const std::string& workspace, const std::string& design,
                const std::string& shape) {
  if (auto ok = check_ids({{&workspace, "workspace"}, {&design, "design"}, {&shape, "shape"}}); !ok)
    return std::unexpected(ok.error());
  std::string current = shape;
  for (std::size_t step = 0; step < kMaxFrameSteps; ++step) {
    auto limited =
        call("get_design",
             Json{{"workspace", workspace}, {"id", design}, {"frameId", current}, {"limit", 1}});
    if (!limited) return limited;
    Json found;
    if (const Json* s = shape_in(*limited, current)) {
      found = *s;
    } else {
      // The limited answer may hold some other shape than `current`, so the frame is read again in
      // full before giving up. A shape missing from that too gives null, not an error.
      auto whole =
          call("get_design", Json{{"workspace", workspace}, {"id", design}, {"frameId", current}});
      if (!whole) return whole;
      const Json* again = shape_in(*whole, current);
      if (!again) return Json(nullptr);
      // Copied, because `whole` ends with this block while `found` is read after it.
      found = *again;
    }
    auto parent = found.find("parent");
    if (parent != found.end() && parent->is_string() &&
        !parent->get_ref<const std::string&>().empty()) {
      // The parent's id comes from the answer and goes into the next call, so it passes the same
      // check as an id from the caller.
      auto next = check_ux_id(parent->get_ref<const std::string&>(), "shape");
      if (!next) return std::unexpected(next.error());
      current = *next;
      continue;
    }
    if (found.value("kind", Json()) != Json("frame")) return Json(nullptr);
    auto name = found.find("name");
    return Json{{"id", current},
                {"name", name != found.end() && name->is_string() ? *name : Json("")}};
  }
  // Reached when all eight shapes read had a parent, which is also how a loop of parents ends.
  return Json(nullptr);
}

Result ux_versions(const ToolCaller& call, const std::string& workspace,
                   const std::string& design) {
  if (auto ok = check_ids({{&workspace, "workspace"}, {&design, "design"}}); !ok)
    return std::unexpected(ok.error());
  auto answer = list_versions(call, workspace, design);
  if (!answer) return answer;
  return list_rule(*answer, "versions");
}

namespace {

// The number of the design's version before `number`, none for its first; the ids are checked
// first.
std::expected<std::optional<std::int64_t>, std::string> version_before(const ToolCaller& call,
                                                                       const std::string& workspace,
                                                                       const std::string& design,
                                                                       std::int64_t number) {
  if (auto ok = check_ids({{&workspace, "workspace"}, {&design, "design"}}); !ok)
    return std::unexpected(ok.error());
  auto listing = list_versions(call, workspace, design);
  if (!listing) return std::unexpected(listing.error());
  return previous_version_number(revision_numbers(revision_list(*listing)), number);
}

}  // namespace

// Lists the screens that differ between version `number` and the one before it, each with the
// names `version_frame_changes` gives. The design's first version has nothing to compare with and
// gives an empty list.
Result ux_version_frames(const ToolCaller& call, const std::string& workspace,
                         const std::string& design, std::int64_t number,
                         const std::vector<std::string>& frames) {
  auto before = version_before(call, workspace, design, number);
  if (!before) return std::unexpected(before.error());
  const auto& previous = *before;
  Json entries = Json::array();
  if (!previous) return entries;
  for (std::size_t i = 0; i < frames.size() && i < kMaxVersionScreens; ++i) {
    const std::string& frame = frames[i];
    // A malformed frame id fails the whole request, while a screen that cannot be read at `number`
    // is merely left out.
    if (auto bad = check_ux_id(frame, "frame"); !bad) return std::unexpected(bad.error());
    auto now = read_revision(call, workspace, design, number, frame);
    auto old = read_revision(call, workspace, design, *previous, frame);
    if (!now) continue;
    Json shapes = key_or_null(*now, "shapes");
    // With no readable older revision the screen is treated as new in this version, and the null
    // pointer tells `version_frame_changes` that there is no older side.
    if (!old) {
      if (!non_empty_object(shapes)) continue;
      entries.push_back(Json{
          {"frame", frame}, {"shapes", names_json(version_frame_changes(frame, shapes, nullptr))}});
      continue;
    }
    if (is_truncated(*now) || is_truncated(*old)) continue;
    Json old_shapes = key_or_null(*old, "shapes");
    if (json_equal(shapes, old_shapes)) continue;
    entries.push_back(
        Json{{"frame", frame},
             {"shapes", names_json(version_frame_changes(frame, shapes, &old_shapes))}});
  }
  return entries;
}

Result ux_comments(const ToolCaller& call, const std::string& workspace, const std::string& id) {
  if (auto ok = check_ids({{&workspace, "workspace"}, {&id, "item"}}); !ok)
    return std::unexpected(ok.error());
  auto answer = call("list_ux_comments", Json{{"workspace", workspace}, {"id", id}});
  if (!answer) return answer;
  return list_rule(*answer, "comments");
}

Result ux_comment(const ToolCaller& call, const std::string& workspace, const std::string& id,
                  const std::string& body, const std::optional<std::string>& selector,
                  const std::string& agent) {
  std::string_view text = text::trim(body);
  if (text.empty()) return std::unexpected("Write the comment first.");
  if (auto ok = check_ids({{&workspace, "workspace"}, {&id, "item"}}); !ok)
    return std::unexpected(ok.error());
  auto signer = check_signer_name(agent);
  if (!signer) return std::unexpected(signer.error());
  Json arguments{{"workspace", workspace}, {"id", id}, {"agent", *signer}, {"body", text}};
  if (selector) {
    // The local `text` does not hide the namespace here, since a name before `::` is looked up
    // only among namespaces, types and templates. A selector that is blank after trimming is left
    // out of the arguments, and a longer one is cut, not refused.
    std::string_view s = text::trim(*selector);
    if (!s.empty()) arguments["selector"] = std::string(text::take_chars(s, kMaxSelectorChars));
  }
  return call("add_ux_comment", arguments);
}

Result pelko_presence(const ToolCaller& call, const std::string& workspace, const std::string& id,
                      const std::string& kind) {
  if (auto ok = check_ids({{&workspace, "workspace"}, {&id, "page"}}); !ok)
    return std::unexpected(ok.error());
  Json arguments{{"workspace", workspace}, {"id", id}};
  // Any other kind is dropped and the call goes out without one, rather than failing.
  if (kind == "ux" || kind == "design" || kind == "document") arguments["kind"] = kind;
  return call("get_presence", arguments);
}

Result ux_apply(const ToolCaller& call, const std::string& workspace, const std::string& design,
                const std::string& agent, const Json& operations) {
  if (!operations.is_array()) return std::unexpected("A suggestion's changes are a list.");
  if (operations.empty() || operations.size() > kMaxBatch) {
    // The text spells out the range itself, so it has to be changed along with `kMaxBatch`.
    return std::unexpected("A suggestion holds 1 to 500 changes.");
  }
  // Filled with what `validate_suggestion_change` gives back, not with the caller's own values.
  // The first change it refuses ends the request before any call, so a suggestion is never sent in
  // part.
  Json batch = Json::array();
  for (const auto& change : operations) {
    auto set = validate_suggestion_change(change);
    if (!set) return std::unexpected(set.error());
    batch.push_back(std::move(*set));
  }
  if (auto ok = check_ids({{&workspace, "workspace"}, {&design, "design"}}); !ok)
    return std::unexpected(ok.error());
  auto signer = check_signer_name(agent);
  if (!signer) return std::unexpected(signer.error());
  return call("apply_design_changes", Json{{"workspace", workspace},
                                           {"id", design},
                                           {"agent", *signer},
                                           {"operations", std::move(batch)}});
}

Result ux_shapes(const ToolCaller& call, const std::string& workspace, const std::string& design,
                 const std::string& frame) {
  return fetch_screen_copy(call, workspace, design, frame);
}

// `before` is a map of shapes as `ux_shapes` gives it, kept by the caller from an earlier moment.
Result ux_undo(const ToolCaller& call, const std::string& workspace, const std::string& design,
               const std::string& frame, const Json& before) {
  return restore_screen_copy(call, workspace, design, frame, before);
}

// Tries the revisions in the listing's order and goes back to the first that differs from the
// screen. With 7, 6, 5 listed and 7 equal to the screen, 6 is restored.
Result ux_undo_revision(const ToolCaller& call, const std::string& workspace,
                        const std::string& design, const std::string& frame) {
  if (auto ok = check_ids({{&workspace, "workspace"}, {&design, "design"}, {&frame, "frame"}}); !ok)
    return std::unexpected(ok.error());
  auto listing = list_versions(call, workspace, design);
  if (!listing) return listing;
  Json list = revision_list(*listing);
  auto current = fetch_screen_copy(call, workspace, design, frame);
  if (!current) return current;
  for (std::size_t i = 0; i < list.size() && i < kMaxUndoRevisions; ++i) {
    auto number = revision_number(list[i]);
    if (!number) continue;
    auto revision = read_revision(call, workspace, design, *number, frame);
    // A failed read ends the search with its error; passing over it could take the screen back
    // further than asked.
    if (!revision) return revision;
    if (is_truncated(*revision)) continue;
    Json shapes = key_or_null(*revision, "shapes");
    // An empty list of reversing changes means the revision is what the screen already shows, so
    // restoring it would do nothing.
    if (!non_empty_object(shapes) || reverse_operations(shapes, *current).empty()) continue;
    return restore_screen_copy(call, workspace, design, frame, shapes);
  }
  return std::unexpected(kNoEarlierRevision);
}

// Takes the given screens back to the version before `number` and gives the total of changes
// written. The comparison is with the screen as it is now: undoing 5 when 4 comes before it also
// reverses what 6 did to those screens. Each screen is written by its own call, so an error
// partway leaves the earlier ones already restored.
Result ux_undo_version(const ToolCaller& call, const std::string& workspace,
                       const std::string& design, std::int64_t number,
                       const std::vector<std::string>& frames) {
  auto before = version_before(call, workspace, design, number);
  if (!before) return std::unexpected(before.error());
  const auto& previous = *before;
  if (!previous) return std::unexpected(kNoRevisionBefore);
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < frames.size() && i < kMaxUndoScreens; ++i) {
    const std::string& frame = frames[i];
    if (auto ok = check_ux_id(frame, "frame"); !ok) return std::unexpected(ok.error());
    auto revision = read_revision(call, workspace, design, *previous, frame);
    if (!revision) return revision;
    if (is_truncated(*revision)) continue;
    Json shapes = key_or_null(*revision, "shapes");
    if (!non_empty_object(shapes)) continue;
    auto current = fetch_screen_copy(call, workspace, design, frame);
    if (!current) return current;
    if (reverse_operations(shapes, *current).empty()) continue;
    auto count = restore_screen_copy(call, workspace, design, frame, shapes);
    if (!count) return count;
    total += count->get<std::uint64_t>();
  }
  // Covers screens that were skipped as well as those that already matched. Unlike `ux_undo`,
  // which gives 0 for a screen with nothing to reverse, this reports it as an error.
  if (total == 0) return std::unexpected(kRevisionChangedNothing);
  return Json(total);
}

}  // namespace pelko::designs
