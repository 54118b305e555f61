/*
 * Builds and edits a tool item's JSON by cutting and rejoining its text instead of parsing it.
 * Both `make` forms end in `join`, which notes where each member starts. `with_result` and
 * `with_status` cut the old text at those offsets and send the pieces through `join` again, so the
 * new text gets offsets of its own.
 */
#include "runs/tool_item_data.h"

namespace pelko::runs {

// Each offset is the length of `t` just before its member is added, comma included. With input {},
// name "a" and no output, `head` has 22 characters, so output_at_ is 22, status_at_ is 36 and, for
// "running", tool_id_at_ is 55.
ToolItemData ToolItemData::join(std::string_view head, std::string_view output_json,
                                std::string_view status, std::string_view tail,
                                std::string_view usage) {
  ToolItemData d;
  std::string& t = d.text_;
  // The fixed text takes 23 characters: two keys of 10, the quotes of the status and the closing
  // brace.
  t.reserve(head.size() + output_json.size() + status.size() + tail.size() + usage.size() + 24);
  t += head;
  d.output_at_ = t.size();
  t += ",\"output\":";
  t += output_json;
  d.status_at_ = t.size();
  t += ",\"status\":";
  append_json_string(t, status);
  d.tool_id_at_ = t.size();
  t += tail;
  d.usage_at_ = t.size();
  t += usage;
  t += '}';
  d.running_ = status == "running";
  return d;
}

ToolItemData ToolItemData::make(const Json& input, std::string_view name,
                                const std::optional<std::string>& output, std::string_view status,
                                std::string_view tool_id) {
  return make(std::string_view(dump(input)), name, output, status, tool_id);
}

ToolItemData ToolItemData::make(std::string_view input_json, std::string_view name,
                                const std::optional<std::string>& output, std::string_view status,
                                std::string_view tool_id) {
  std::string head = "{\"input\":";
  head += input_json;
  head += ",\"name\":";
  append_json_string(head, name);
  std::string output_json = "null";
  if (output) {
    output_json.clear();
    append_json_string(output_json, *output);
  }
  std::string tail = ",\"tool_id\":";
  append_json_string(tail, tool_id);
  return join(head, output_json, status, tail, {});
}

ToolItemData ToolItemData::with_result(std::string_view output, std::string_view status,
                                       const std::optional<Json>& usage) const {
  const std::string_view t = text_;
  std::string output_json;
  append_json_string(output_json, output);
  std::string usage_json;
  if (usage) {
    usage_json = ",\"usage\":";
    usage_json += dump(*usage);
  }
  // Without a new usage the stored member is carried over; the - 1 drops the closing brace, which
  // `join` adds again.
  return join(t.substr(0, output_at_), output_json, status,
              t.substr(tool_id_at_, usage_at_ - tool_id_at_),
              usage ? std::string_view(usage_json) : t.substr(usage_at_, t.size() - 1 - usage_at_));
}

ToolItemData ToolItemData::with_status(std::string_view status) const {
  const std::string_view t = text_;
  constexpr std::string_view kOutputKey = ",\"output\":";
  return join(t.substr(0, output_at_),
              t.substr(output_at_ + kOutputKey.size(), status_at_ - output_at_ - kOutputKey.size()),
              status, t.substr(tool_id_at_, usage_at_ - tool_id_at_),
              t.substr(usage_at_, t.size() - 1 - usage_at_));
}

}  // namespace pelko::runs
