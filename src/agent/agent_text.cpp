/*
 * Reads values out of loosely shaped JSON and turns them into the texts, counts and tool lists
 * used for agent turns. Unexpected shapes give a neutral value, such as null, zero or an empty
 * text, instead of throwing. Length limits count characters rather than bytes, so cut text stays
 * valid UTF-8. The refused tools are gathered in two steps, first by page and then by thread
 * access.
 */
#include "agent/agent_text.h"

#include <algorithm>

#include <limits>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/text.h"

namespace pelko::agent {

namespace {

const Json& null_json() {
  // The object is static because json_member returns references, which must stay valid after the
  // call.
  static const Json kNull;
  return kNull;
}

}  // namespace

const Json& json_member(const Json& value, std::string_view key) {
  if (!value.is_object()) return null_json();
  auto it = value.find(key);
  if (it == value.end()) return null_json();
  return *it;
}

std::string json_string_field(const Json& value, std::string_view key) {
  return json_text(value, key);
}

std::optional<std::int64_t> json_int64(const Json& value) {
  // The library's integer test is also true for unsigned numbers, so those are excluded here and
  // range-checked below. A value above the signed maximum gives nothing instead of wrapping to a
  // negative, and so does a fractional number such as 3.0.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    auto u = value.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return static_cast<std::int64_t>(u);
  }
  return std::nullopt;
}

std::int64_t json_count_field(const Json& value, std::string_view key) {
  return json_int64(json_member(value, key)).value_or(0);
}

std::optional<std::string> text_of_content_block(const Json& block) {
  std::string type = json_string_field(block, "type");
  if (type == "text") {
    const Json& t = json_member(block, "text");
    if (t.is_string()) return t.get<std::string>();
    return std::nullopt;
  }
  if (type == "image") return std::string("[image]");
  return std::nullopt;
}

std::string tool_result_text(const Json& content) {
  if (content.is_null()) return {};
  if (content.is_string()) return content.get<std::string>();
  if (!content.is_array()) return dump(content);
  std::vector<std::string> texts;
  for (const Json& block : content) {
    // Blocks without a text are skipped and leave no empty line. A text "a", an image and a text
    // "b" become "a", "[image]" and "b" on three lines.
    if (auto text = text_of_content_block(block)) texts.push_back(std::move(*text));
  }
  return fmt::format("{}", fmt::join(texts, "\n"));
}

std::string codex_mcp_result_text(const std::optional<std::string>& message, const Json& item) {
  // A message that is present wins even when empty. Without one, the error is shown as raw JSON,
  // which reads "null" if the item has none.
  if (message) return *message;
  return dump(json_member(item, "error"));
}

std::string cap_tool_output(std::string_view text) {
  if (text::char_count(text) <= kToolOutputCap) return std::string(text);
  // The notice is added after the cut, so a shortened output is longer than the cap by the
  // notice's length.
  std::string out(text::take_chars(text, kToolOutputCap));
  out += kToolOutputCut;
  return out;
}

std::string agent_error_text(const std::optional<std::string>& text) {
  if (text) return *text;
  return std::string(kAgentStoppedOnError);
}

std::string provider_label(std::string_view provider) {
  if (provider == "claude") return "Claude Code";
  if (provider == "codex") return "Codex";
  return "This agent";
}

std::vector<std::string> page_disallowed_tools(const std::optional<Json>& origin) {
  if (!origin) return {};
  if (json_string_field(*origin, "pageId").empty()) return {};
  std::vector<std::string> tools = {"review_initiative_gate"};
  std::string mode = json_string_field(*origin, "pageMode");
  if (json_string_field(*origin, "pageKind") == "ux" && (mode == "suggest" || mode == "comment")) {
    for (const char* name : kCloudDesignWriteTools) tools.emplace_back(name);
  }
  return tools;
}

std::vector<std::string> cloud_disallowed_tools(const std::optional<Json>& origin,
                                                std::string_view access) {
  std::vector<std::string> tools = page_disallowed_tools(origin);
  if (access != "read") return tools;
  for (const char* name : kCloudDesignWriteTools) {
    // The page step may have added the same write tools already, so each is added only if absent.
    if (std::ranges::find(tools, name) == tools.end()) tools.emplace_back(name);
  }
  return tools;
}

std::string_view trim_end(std::string_view s) {
  std::size_t end = 0;
  std::size_t pos = 0;
  while (pos < s.size()) {
    char32_t c = text::next_char(s, pos);
    // By now pos is past the character just read, so end lands behind the last one that is not
    // white space. For "a b " it stops at 3, and for blank text it stays 0.
    if (!text::is_white_space(c)) end = pos;
  }
  return s.substr(0, end);
}

std::string thread_title_from_text(std::string_view text) {
  static constexpr std::size_t kTitleChars = 60;
  std::size_t start = 0;
  // The equal case lets an empty text, or one ending in a newline, run a last pass that finds no
  // newline and leaves the loop.
  while (start <= text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string_view line =
        text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view trimmed = text::trim(line);
    if (!trimmed.empty()) {
      std::string title(text::take_chars(trimmed, kTitleChars));
      // The first line that is not blank becomes the title. With 61 characters it keeps 60 and
      // gains the ellipsis; with exactly 60 it stays whole.
      if (text::char_count(trimmed) > kTitleChars) title += "…";
      return title;
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return "New thread";
}

}  // namespace pelko::agent
