/*
 * Saves a markdown text as a document in the cloud workspace and returns the tool's answer with
 * the workspace added. artifact_publish needs each step's result for the next: the workspace slug
 * selects the document spaces, and the first space's key goes into the save_document call. The
 * first failure ends the run, so nothing is saved unless both lookups succeed.
 */
#include "sources/publish.h"

#include "designs/documents.h"
#include "pelko/mcp.h"
#include "pelko/workspace.h"

namespace pelko::sources {

std::expected<Json, std::string> fetch_doc_spaces(std::string_view workspace) {
  return designs::fetch_doc_spaces(designs::cloud_tools(), std::string(workspace));
}

std::expected<Json, std::string> artifact_publish(std::string_view title,
                                                  std::string_view markdown) {
  auto workspace = cloud::workspace_slug();
  if (!workspace) return std::unexpected(workspace.error());
  auto spaces = fetch_doc_spaces(*workspace);
  if (!spaces) return std::unexpected(spaces.error());
  // Only the first space is looked at.
  if (!spaces->is_array() || spaces->empty() || !(*spaces)[0].is_object()) {
    return std::unexpected(std::string(kNoDocumentSpace));
  }
  // Only a text is accepted as key; otherwise the result is the same message as for having no
  // space at all.
  auto key = (*spaces)[0].find("key");
  if (key == (*spaces)[0].end() || !key->is_string()) {
    return std::unexpected(std::string(kNoDocumentSpace));
  }
  auto saved = cloud::call_mcp_tool("save_document", Json{{"workspace", *workspace},
                                                          {"agent", kPublishAgent},
                                                          {"title", title},
                                                          {"space", *key},
                                                          {"markdown", markdown}});
  if (!saved) return std::unexpected(saved.error());
  // A null answer becomes an empty object, so the caller still receives the workspace.
  if (saved->is_null()) *saved = Json::object();
  // The page reads "id" and "version" of an object; anything else cannot carry the workspace.
  if (!saved->is_object()) return std::unexpected(std::string(kUnreadableSavedDocument));
  (*saved)["workspace"] = *workspace;
  return std::move(*saved);
}

}  // namespace pelko::sources
