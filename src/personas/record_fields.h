#pragma once
// Reading the fields of an input record from its JSON object, with the reader's own reasons
// ("missing field `name`", "invalid type: integer `5`, expected a string").
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "platform/json.h"

namespace pelko::personas::fields {

// The object itself, or "invalid type: ..., expected struct {record}".
db::Result<void> expect_object(const Json& value, std::string_view record);

// Each reads `key` of `object` into `out`; an absent optional key leaves `out` as it is.
db::Result<void> text(const Json& object, std::string_view key, bool required, std::string& out);
db::Result<void> texts(const Json& object, std::string_view key, bool required,
                       std::vector<std::string>& out);
db::Result<void> whole(const Json& object, std::string_view key, bool required, std::int64_t& out);

}  // namespace pelko::personas::fields
