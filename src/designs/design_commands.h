#pragma once
// The design commands of the web UI: reads of the UX tree, items, designs, screens, revisions,
// comments and presence, a suggestion's write, and the undo of a screen. Each is a thin client of
// the cloud's MCP tools through `ToolCaller`; nothing is kept between calls. Every call blocks.
#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json.h"

namespace pelko::designs {

using Result = std::expected<Json, std::string>;
// Calls one cloud MCP tool with its argument object.
using ToolCaller = std::function<Result(std::string_view tool, const Json& arguments)>;

// The cloud's own caller (cloud::call_mcp_tool).
ToolCaller cloud_tools();

// Checks the ids in order by the id rule; the first failure's sentence, or nothing.
std::expected<void, std::string> check_ids(
    std::initializer_list<std::pair<const std::string*, const char*>> ids);

// `tool` called with the workspace and one id (under `key`) once both pass the id rule; the id
// is named `label` in the failure.
Result call_with_id(const ToolCaller& call, const char* tool, const std::string& workspace,
                    const std::string& id, const char* label, const char* key = "id");

inline constexpr const char* kUndoSigner = "Pelko Desktop (undo)";
inline constexpr std::size_t kMaxBatch = 500;

// Browsing.
Result ux_tree(const ToolCaller& call, const std::string& workspace);
Result ux_read(const ToolCaller& call, const std::string& workspace, const std::string& id);
Result ux_design(const ToolCaller& call, const std::string& workspace, const std::string& design);
Result ux_frame(const ToolCaller& call, const std::string& workspace, const std::string& design,
                const std::string& shape);

// Revisions.
Result ux_versions(const ToolCaller& call, const std::string& workspace, const std::string& design);
Result ux_version_frames(const ToolCaller& call, const std::string& workspace,
                         const std::string& design, std::int64_t number,
                         const std::vector<std::string>& frames);

// Comments and presence.
Result ux_comments(const ToolCaller& call, const std::string& workspace, const std::string& id);
Result ux_comment(const ToolCaller& call, const std::string& workspace, const std::string& id,
                  const std::string& body, const std::optional<std::string>& selector,
                  const std::string& agent);
Result pelko_presence(const ToolCaller& call, const std::string& workspace, const std::string& id,
                      const std::string& kind);

// Suggestions and undo.
Result ux_apply(const ToolCaller& call, const std::string& workspace, const std::string& design,
                const std::string& agent, const Json& operations);
Result ux_shapes(const ToolCaller& call, const std::string& workspace, const std::string& design,
                 const std::string& frame);
Result ux_undo(const ToolCaller& call, const std::string& workspace, const std::string& design,
               const std::string& frame, const Json& before);
Result ux_undo_revision(const ToolCaller& call, const std::string& workspace,
                        const std::string& design, const std::string& frame);
Result ux_undo_version(const ToolCaller& call, const std::string& workspace,
                       const std::string& design, std::int64_t number,
                       const std::vector<std::string>& frames);

}  // namespace pelko::designs
