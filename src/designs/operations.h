#pragma once
// Design operations and the pure functions around them: the checks of ids and signer names, the
// check of one suggested change, the batch that turns a screen back into earlier shapes, and the
// shapes a revision changed. Nothing here keeps state or calls the cloud.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"

namespace pelko::designs {

// clang-format off
inline constexpr const char* kSignerTooLong = "A change or a comment is signed with a name of at most 100 characters.";
inline constexpr const char* kChangeNamesShape = "Each change names a shape.";
inline constexpr const char* kChangeSetsProperties = "Each change sets properties of its shape.";
inline constexpr const char* kSuggestionOnlySets = "A suggestion only sets properties of shapes.";
// clang-format on
inline constexpr std::size_t kMaxChangedShapes = 200;

// The id unchanged, or "This {label} is not one Pelko gave.".
std::expected<std::string, std::string> check_ux_id(std::string_view id, std::string_view label);

// The name trimmed of white space, or kSignerTooLong.
std::expected<std::string, std::string> check_signer_name(std::string_view name);

// One change of a suggestion as a "set" operation, or one of the three change sentences.
std::expected<Json, std::string> validate_suggestion_change(const Json& change);

// JSON equality that keeps non-negative integers, negative integers and fractions apart, so 1
// and 1.0 differ; object key order never matters.
bool json_equal(const Json& a, const Json& b);

// The value as a signed 64-bit integer when it is a JSON integer within that range.
std::optional<std::int64_t> as_int64(const Json& value);

// The batch (adds, then sets, then removes) that makes a screen holding `current` hold `target`.
Json reverse_operations(const Json& target, const Json& current);

// The innermost shapes of a screen that changed against the shapes before (none: every shape),
// the screen's own id left out, ascending, at most 200.
std::vector<std::string> version_frame_changes(std::string_view frame, const Json& shapes,
                                               const Json* before);

// The largest number of the list below `number`.
std::optional<std::int64_t> previous_version_number(const std::vector<std::int64_t>& numbers,
                                                    std::int64_t number);

}  // namespace pelko::designs
