#pragma once
// The program's one notion of time: signed milliseconds since the Unix epoch, and its UTC text
// form.
#include <cstdint>
#include <string>
#include <string_view>

namespace pelko {

// Milliseconds since the epoch from the wall clock; 0 when the clock reads a time before 1970.
std::int64_t now_millis();

// YYYY-MM-DDTHH:MM:SSZ in UTC (proleptic Gregorian; years padded to four characters).
std::string format_utc_timestamp(std::int64_t ms);

// Lower-case ASCII letters and digits with single '-' between runs of anything else.
std::string slugify(std::string_view name);

}  // namespace pelko
