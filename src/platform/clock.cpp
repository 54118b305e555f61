/*
 * Reads the wall clock in milliseconds, turns such a count into a UTC date by integer arithmetic
 * alone, and reduces a name to lower-case words joined by hyphens.
 */
#include "platform/clock.h"

#include <ctime>

#include <fmt/format.h>

#include "platform/text.h"

namespace pelko {

namespace {

// Rounds towards negative infinity, where `/` truncates towards zero: -1 ms becomes second -1 and
// prints as 1969-12-31T23:59:59Z.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

std::int64_t now_millis() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  if (ts.tv_sec < 0) return 0;
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

std::string format_utc_timestamp(std::int64_t ms) {
  std::int64_t s = floor_div(ms, 1000);
  std::int64_t d = floor_div(s, 86400);
  std::int64_t t = s - d * 86400;

  // Years are counted from 1 March here, so a leap day ends its year. Day 0 gives era 4, yoe 369,
  // doy 306 and mp 10: 1 January, in the year after y = 1969.
  std::int64_t z = d + 719468;
  std::int64_t era = floor_div(z, 146097);
  std::int64_t doe = z - era * 146097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = yoe + era * 400;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  std::int64_t year = month <= 2 ? y + 1 : y;

  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", year, month, day, t / 3600,
                     (t % 3600) / 60, t % 60);
}

std::string slugify(std::string_view name) {
  std::string lowered = text::to_lower(text::trim(name));
  std::string out;
  out.reserve(lowered.size());
  std::size_t pos = 0;
  while (pos < lowered.size()) {
    char32_t c = text::next_char(lowered, pos);
    bool alnum = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
    if (alnum) {
      out.push_back(static_cast<char>(c));
    } else if (!out.empty() && out.back() != '-') {
      // An empty `out` takes no hyphen, so none leads: "A & B" gives "a-b".
      out.push_back('-');
    }
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out;
}

}  // namespace pelko
