/*
 * Pins down how millisecond counts become UTC text, that the clock counts wall time, and how free
 * text becomes a slug. Expected instants come from calendar arithmetic done here, through
 * midnight_ms and days_from_civil, so the formatter is not checked against itself.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

namespace pelko {
namespace {

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day last: 2000-02-29 is reckoned in year
  // 1999.
  y -= m <= 2;
  // Division rounds toward zero, so a negative year is shifted first to round down: -1 gives era
  // -1 and year 399 of it.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  // Months from March start at day (153 * n + 2) / 5: 0 for March, 31 for April, 61 for May.
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // A cycle of 400 years has 146097 days. For 1970-01-01 the sum is 4 * 146097 + 135080 = 719468,
  // so the result is 0.
  return era * 146097 + doe - 719468;
}

std::int64_t midnight_ms(std::int64_t y, unsigned m, unsigned d) {
  return days_from_civil(y, m, d) * 86400 * 1000;
}

// Times before 1970 round down, not toward zero: -1 ms is the last second of 1969 and -1001 ms the
// one before it.
TEST(FormatUtcTimestamp, Table) {
  struct Case {
    std::int64_t ms;
    const char* want;
  } cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {999, "1970-01-01T00:00:00Z"},
      {-1, "1969-12-31T23:59:59Z"},
      {-1001, "1969-12-31T23:59:58Z"},
      {midnight_ms(2000, 2, 29), "2000-02-29T00:00:00Z"},
      {midnight_ms(10000, 1, 1) - 1, "9999-12-31T23:59:59Z"},
      {midnight_ms(10000, 1, 1), "10000-01-01T00:00:00Z"},
      {midnight_ms(1, 1, 1), "0001-01-01T00:00:00Z"},
      {midnight_ms(-1, 1, 1), "-001-01-01T00:00:00Z"},
      {midnight_ms(999, 12, 31) + 3723000, "0999-12-31T01:02:03Z"},
      {midnight_ms(1900, 3, 1) + 86399999, "1900-03-01T23:59:59Z"},
      {1700000000123, "2023-11-14T22:13:20Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_utc_timestamp(c.ms), c.want) << c.ms;
}

TEST(NowMillis, IsWallClockMilliseconds) {
  std::int64_t a = now_millis();
  std::int64_t b = now_millis();
  EXPECT_GT(a, 1'600'000'000'000);  // after 2020
  // Equality is allowed because both readings may fall in the same millisecond.
  EXPECT_GE(b, a);
}

// A run of anything but ASCII letters and digits gives one hyphen, and none at either end.
// Accented letters count as such separators too.
TEST(Slugify, Table) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"  My Project!  ", "my-project"},
      {"Hello, World", "hello-world"},
      {"--Already--Slug--", "already-slug"},
      {"Code Reviewer (2)", "code-reviewer-2"},
      {"a__b", "a-b"},
      {"ABC123", "abc123"},
      {"\xC3\x9Cn\xC3\xAF"
       "code N\xC3\xA4me",
       "n-code-n-me"},
      {"\xC3\x84rger", "rger"},
      {"", ""},
      {"!!!", ""},
      {"\xE2\x80\x83Tab\there\xE3\x80\x80", "tab-here"},  // Unicode white space trimmed
      {"\xC4\xB0stanbul", "i-stanbul"},                   // İ lower-cases to i + combining dot
  };
  for (const auto& c : cases) EXPECT_EQ(slugify(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace pelko
