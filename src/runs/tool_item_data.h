#pragma once
// A tool item's data kept as the JSON text it is written as, with where each member starts, so
// that a tool's end replaces its output and status without the input being written again.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json.h"

namespace pelko::runs {

// {"input":…,"name":…,"output":…,"status":…,"tool_id":…} with "usage" after "tool_id" once a
// result told it: the members in ascending key order, the text dump gives the same value.
class ToolItemData {
 public:
  // A tool's data; `output` null when none.
  static ToolItemData make(const Json& input, std::string_view name,
                           const std::optional<std::string>& output, std::string_view status,
                           std::string_view tool_id);
  // The same with the input given as the text dump writes for it.
  static ToolItemData make(std::string_view input_json, std::string_view name,
                           const std::optional<std::string>& output, std::string_view status,
                           std::string_view tool_id);

  // The data with a result: `output` and `status` set, and `usage` when given (a usage told
  // before stays otherwise).
  ToolItemData with_result(std::string_view output, std::string_view status,
                           const std::optional<Json>& usage) const;
  // The data with `status` set.
  ToolItemData with_status(std::string_view status) const;

  const std::string& text() const { return text_; }
  bool running() const { return running_; }

 private:
  // `head` is {"input":…,"name":…, `tail` the ,"tool_id":… member, `usage` the ,"usage":… one
  // or empty.
  static ToolItemData join(std::string_view head, std::string_view output_json,
                           std::string_view status, std::string_view tail, std::string_view usage);

  std::string text_;
  std::size_t output_at_ = 0;   // where ,"output": starts
  std::size_t status_at_ = 0;   // where ,"status": starts
  std::size_t tool_id_at_ = 0;  // where ,"tool_id": starts
  std::size_t usage_at_ = 0;    // where ,"usage": starts, or the closing brace
  bool running_ = false;
};

}  // namespace pelko::runs
