#pragma once
// The documents and marketing commands: spaces, trees, documents and their versions, creatives
// completed with their newest version, the restores that save an older version again, and the
// plain text of one version for the line compare. All go through the cloud's MCP tools.
#include <cstdint>
#include <optional>
#include <string>

#include "designs/design_commands.h"
#include "platform/json.h"

namespace pelko::designs {

inline constexpr const char* kRestoreSigner = "Pelko Desktop (undo)";

// The same id rule as the designs' ("This {label} is not one Pelko gave.").
std::expected<std::string, std::string> check_docs_id(std::string_view id, std::string_view label);
std::expected<std::string, std::string> check_marketing_id(std::string_view id,
                                                           std::string_view label);

// The lines "[KEY]" and "headline: ...", "caption: ...", "cta: ..." of a creative version's copy.
std::string creative_version_text(const Json& version);

// The newest version of a creative's "versions" (greatest integer "number", later wins ties).
std::optional<Json> latest_creative_version(const Json& versions);

Result fetch_doc_spaces(const ToolCaller& call, const std::string& workspace);
Result docs_tree(const ToolCaller& call, const std::string& workspace, const std::string& space);
Result docs_read(const ToolCaller& call, const std::string& workspace, const std::string& id);
Result docs_versions(const ToolCaller& call, const std::string& workspace, const std::string& id);
Result docs_restore(const ToolCaller& call, const std::string& workspace, const std::string& id,
                    std::int64_t version);
Result page_version_text(const ToolCaller& call, const std::string& kind,
                         const std::string& workspace, const std::string& id, std::int64_t version);

Result marketing_campaigns(const ToolCaller& call, const std::string& workspace);
Result marketing_creatives(const ToolCaller& call, const std::string& workspace,
                           const std::string& campaign);
Result marketing_restore(const ToolCaller& call, const std::string& workspace,
                         const std::string& id, std::int64_t version);

}  // namespace pelko::designs
