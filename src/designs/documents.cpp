/*
 * Turns requests about documents and marketing creatives into cloud tool calls, once the ids they
 * carry have passed the id rule. Plain reads hand the tool's answer back unchanged, while a
 * restore takes two calls: one fetches the older version and one saves its content again under
 * kRestoreSigner. A creative's versions come inside its get_creative record, so the wanted one is
 * picked out of that record's "versions" array here. The first failed check or call ends the
 * command with its sentence.
 */
#include "designs/documents.h"

#include <glib.h>

#include <algorithm>

#include "designs/operations.h"

namespace pelko::designs {

namespace {

// GLib's upper-casing covers all of Unicode, not just ASCII, and can change the length: "ß"
// becomes "SS". The GLib buffer is freed on return, after its text has been copied into the
// result.
std::string upper(const std::string& s) {
  g_autofree gchar* up = g_utf8_strup(s.c_str(), static_cast<gssize>(s.size()));
  return up ? std::string(up) : s;
}

// The pointer leads into `creative`, so that value must stay alive and unchanged while the result
// is used. A missing or non-array "versions" gives null.
const Json* versions_of(const Json& creative) {
  if (!creative.is_object()) return nullptr;
  auto it = creative.find("versions");
  if (it == creative.end() || !it->is_array()) return nullptr;
  return &*it;
}

// The first object of the versions whose integer "number" is `version`.
const Json* version_numbered(const Json& creative, std::int64_t version) {
  const Json* versions = versions_of(creative);
  if (!versions) return nullptr;
  for (const auto& v : *versions) {
    if (!v.is_object()) continue;
    auto number = v.find("number");
    if (number == v.end()) continue;
    // as_int64 gives nothing for a fraction, so a stored 3.0 does not match version 3.
    if (auto n = as_int64(*number); n && *n == version) return &v;
  }
  return nullptr;
}

// Does not check the ids itself; callers do that first.
Result get_creative(const ToolCaller& call, const std::string& workspace, const std::string& id) {
  return call("get_creative", Json{{"workspace", workspace}, {"id", id}});
}

}  // namespace

std::expected<std::string, std::string> check_docs_id(std::string_view id, std::string_view label) {
  return check_ux_id(id, label);
}

std::expected<std::string, std::string> check_marketing_id(std::string_view id,
                                                           std::string_view label) {
  return check_ux_id(id, label);
}

// A copy of {"en": {"headline": "Hi", "cta": "Go"}} becomes the three lines "[EN]", "headline: Hi"
// and "cta: Go". A version without a copy object gives an empty text.
std::string creative_version_text(const Json& version) {
  if (!version.is_object()) return "";
  auto copy = version.find("copy");
  if (copy == version.end() || !copy->is_object()) return "";
  // Json keys iterate in byte order, a prefix before the longer key.
  std::string out;
  for (auto it = copy->begin(); it != copy->end(); ++it) {
    // The break goes before every block but the first, so the text has no blank first line and no
    // trailing one.
    if (!out.empty()) out += '\n';
    out += "[" + upper(it.key()) + "]";
    // The bracketed line stays even when the value under the key is not an object.
    if (!it->is_object()) continue;
    // The fixed order keeps the lines of two versions comparable, whatever else their copy holds.
    for (const char* name : {"headline", "caption", "cta"}) {
      auto v = it->find(name);
      if (v == it->end() || !v->is_string() || v->get_ref<const std::string&>().empty()) continue;
      out += "\n";
      out += name;
      out += ": " + v->get<std::string>();
    }
  }
  return out;
}

// Returns a copy, so the result does not depend on `versions` staying alive. An entry without a
// usable integer number counts as 0 and still takes part.
std::optional<Json> latest_creative_version(const Json& versions) {
  if (!versions.is_array() || versions.empty()) return std::nullopt;
  std::optional<std::int64_t> best;
  const Json* newest = nullptr;
  for (const auto& v : versions) {
    std::int64_t n = 0;
    if (v.is_object()) {
      auto number = v.find("number");
      if (number != v.end()) n = as_int64(*number).value_or(0);
    }
    // With numbers 2, 5, 5 the third entry wins, because an equal number replaces the earlier one.
    if (!best || n >= *best) {
      best = n;
      newest = &v;
    }
  }
  // `newest` is set by now: the array is not empty, and its first entry is taken while `best` has
  // no value.
  return *newest;
}

Result fetch_doc_spaces(const ToolCaller& call, const std::string& workspace) {
  if (auto ok = check_ids({{&workspace, "workspace"}}); !ok) return std::unexpected(ok.error());
  return call("list_doc_spaces", Json{{"workspace", workspace}});
}

Result docs_tree(const ToolCaller& call, const std::string& workspace, const std::string& space) {
  // This tool takes its id under "space" instead of the default key "id", hence the extra
  // argument.
  return call_with_id(call, "get_doc_space_tree", workspace, space, "space", "space");
}

Result docs_read(const ToolCaller& call, const std::string& workspace, const std::string& id) {
  return call_with_id(call, "read_document", workspace, id, "document");
}

Result docs_versions(const ToolCaller& call, const std::string& workspace, const std::string& id) {
  return call_with_id(call, "list_document_versions", workspace, id, "document");
}

// Goes back by saving the old text forward: the document's markdown at `version` is fetched and
// then sent to save_document, whose answer is returned. If the fetch fails, nothing is written.
Result docs_restore(const ToolCaller& call, const std::string& workspace, const std::string& id,
                    std::int64_t version) {
  if (version <= 0) return std::unexpected("There is no earlier version to go back to.");
  if (auto ok = check_ids({{&workspace, "workspace"}, {&id, "document"}}); !ok)
    return std::unexpected(ok.error());
  auto found = call("get_document_version",
                    Json{{"workspace", workspace}, {"id", id}, {"version", version}});
  if (!found) return found;
  // Stops an answer without text before the save, which would otherwise send a null or wrongly
  // typed markdown. The contains test has to come before [], which would insert a missing key.
  if (!found->is_object() || !found->contains("markdown") || !(*found)["markdown"].is_string()) {
    return std::unexpected("Pelko sent a version without its text.");
  }
  return call("save_document", Json{{"workspace", workspace},
                                    {"id", id},
                                    {"agent", kRestoreSigner},
                                    {"markdown", (*found)["markdown"]}});
}

// Gives one version's text as a JSON string, for the kinds "doc" and "creative"; another kind is
// refused before a call is made.
Result page_version_text(const ToolCaller& call, const std::string& kind,
                         const std::string& workspace, const std::string& id,
                         std::int64_t version) {
  if (kind == "doc") {
    if (auto ok = check_ids({{&workspace, "workspace"}, {&id, "document"}}); !ok)
      return std::unexpected(ok.error());
    auto found = call("get_document_version",
                      Json{{"workspace", workspace}, {"id", id}, {"version", version}});
    if (!found) return found;
    if (found->is_object() && found->contains("markdown") && (*found)["markdown"].is_string()) {
      return (*found)["markdown"];
    }
    // A version without text compares as empty, whereas docs_restore fails on the same answer
    // because it would have to save it.
    return Json("");
  }
  if (kind == "creative") {
    if (auto ok = check_ids({{&workspace, "workspace"}, {&id, "creative"}}); !ok)
      return std::unexpected(ok.error());
    auto creative = get_creative(call, workspace, id);
    if (!creative) return creative;
    const Json* versions = versions_of(*creative);
    if (versions) {
      for (const auto& v : *versions) {
        if (!v.is_object() || !v.contains("number")) continue;
        if (auto n = as_int64(v["number"]); n && *n == version) {
          // A version that exists but has no copy gives an empty string; only an absent number
          // ends in the failure below.
          return Json(creative_version_text(v));
        }
      }
    }
    return std::unexpected("There is no such version.");
  }
  return std::unexpected("This page has no versions to compare here.");
}

Result marketing_campaigns(const ToolCaller& call, const std::string& workspace) {
  if (auto ok = check_ids({{&workspace, "workspace"}}); !ok) return std::unexpected(ok.error());
  return call("list_campaigns", Json{{"workspace", workspace}});
}

// Makes one call for the list and one more for each creative, in turn, so 20 creatives take 21
// blocking calls. One failure discards the whole list.
Result marketing_creatives(const ToolCaller& call, const std::string& workspace,
                           const std::string& campaign) {
  if (auto ok = check_ids({{&workspace, "workspace"}, {&campaign, "campaign"}}); !ok)
    return std::unexpected(ok.error());
  auto listed = call("list_creatives", Json{{"workspace", workspace}, {"campaign", campaign}});
  if (!listed) return listed;
  Json out = Json::array();
  if (!listed->is_array()) return out;
  for (const auto& element : *listed) {
    // An element without a string id leaves this empty, and the check below refuses an empty id.
    // Past that check `element` is therefore an object.
    std::string id;
    if (element.is_object() && element.contains("id") && element["id"].is_string()) {
      id = element["id"].get<std::string>();
    }
    if (auto ok = check_marketing_id(id, "creative"); !ok) return std::unexpected(ok.error());
    auto creative = get_creative(call, workspace, id);
    if (!creative) return creative;
    const Json* versions = versions_of(*creative);
    auto newest = versions ? latest_creative_version(*versions) : std::nullopt;
    Json listed_creative = element;
    // Each pair is the key written to the result and the field read from the newest version; only
    // "version", read from "number", differs.
    for (auto [key, from] : {std::pair{"copy", "copy"},
                             {"templateKey", "templateKey"},
                             {"version", "number"},
                             {"author", "author"}}) {
      // Null is written when the version or the field is missing, so each listed creative has all
      // four keys.
      Json value = nullptr;
      if (newest && newest->is_object() && newest->contains(from)) value = (*newest)[from];
      listed_creative[key] = std::move(value);
    }
    out.push_back(std::move(listed_creative));
  }
  return out;
}

Result marketing_restore(const ToolCaller& call, const std::string& workspace,
                         const std::string& id, std::int64_t version) {
  if (auto ok = check_ids({{&workspace, "workspace"}, {&id, "creative"}}); !ok)
    return std::unexpected(ok.error());
  auto creative = get_creative(call, workspace, id);
  if (!creative) return creative;
  const Json* found = version_numbered(*creative, version);
  // No separate range check is needed: zero or a negative number simply matches no version unless
  // the record holds one.
  if (!found) return std::unexpected("There is no such earlier version to go back to.");
  Json arguments{{"workspace", workspace}, {"id", id}, {"agent", kRestoreSigner}};
  for (const char* key : {"brief", "copy", "templateKey", "imageId"}) {
    auto it = found->find(key);
    // Fields that are absent or null in the old version are left out of the call instead of being
    // sent as null.
    if (it != found->end() && !it->is_null()) arguments[key] = *it;
  }
  return call("save_creative_version", arguments);
}

}  // namespace pelko::designs
