// Reading the update manifest, the publication date's text, the address placeholders.
#include <gtest/gtest.h>

#include "platform/json.h"
#include "updates/updater.h"

namespace pelko::testing {
namespace {

using updates::format_publication_date;
using updates::read_manifest;
using updates::UpdaterOptions;

// Version 0.2.2 is the baseline that the version cases below are compared with. An empty `bundle`
// stands for a build with no installation format.
UpdaterOptions options(std::optional<std::string> bundle = "deb") {
  UpdaterOptions o;
  o.current_version = "0.2.2";
  o.bundle_type = std::move(bundle);
  return o;
}

// The time stays in the offset it was written in and is not converted to UTC. The hour loses its
// leading zero, and the offset gains seconds. Trailing zeros of the fraction go, but one digit
// stays: .120 becomes .12 and .000 becomes .0. Twelve digits are cut to nine, not rounded. A leap
// second, 23:59:60, becomes the last nanosecond of second 59.
TEST(PublicationDate, IsWrittenInItsOwnOffset) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"2025-06-01T09:30:00Z", "2025-06-01 9:30:00.0 +00:00:00"},
      {"2025-06-01t09:30:00z", "2025-06-01 9:30:00.0 +00:00:00"},
      {"2025-06-01 00:05:07+00:00", "2025-06-01 0:05:07.0 +00:00:00"},
      {"2025-06-01T11:30:00+02:00", "2025-06-01 11:30:00.0 +02:00:00"},
      {"2025-12-31T23:59:59-05:30", "2025-12-31 23:59:59.0 -05:30:00"},
      {"2025-06-01T09:30:00-00:00", "2025-06-01 9:30:00.0 +00:00:00"},
      {"2025-06-01T09:30:00.120Z", "2025-06-01 9:30:00.12 +00:00:00"},
      {"2025-06-01T09:30:00.000Z", "2025-06-01 9:30:00.0 +00:00:00"},
      {"2025-06-01T09:30:00.123456789123Z", "2025-06-01 9:30:00.123456789 +00:00:00"},
      {"2024-02-29T12:00:00Z", "2024-02-29 12:00:00.0 +00:00:00"},
      {"2016-12-31T23:59:60Z", "2016-12-31 23:59:59.999999999 +00:00:00"},
  };
  for (const auto& c : cases) {
    auto got = format_publication_date(c.in);
    // The streamed operands are evaluated only when the assertion fails, so `error()` is not
    // called on a result that holds a value.
    ASSERT_TRUE(got) << c.in << ": " << got.error();
    EXPECT_EQ(*got, c.out) << c.in;
  }
}

// Nearly every input misses by one rule: no time, no offset, month 13, hour 24, a point without
// digits, an offset without its colon, text after the end. February 29 fails here for 2025, while
// the table above accepts it for 2024.
TEST(PublicationDate, RefusesWhatIsNoRfc3339Date) {
  for (const char* in :
       {"", "2025-06-01", "2025-06-01T09:30:00", "2025-13-01T09:30:00Z", "2025-02-29T09:30:00Z",
        "2025-06-01T24:00:00Z", "2025-06-01T09:30:00.Z", "2025-06-01T09:30:00+0200",
        "2025-06-01T09:30:00Z trailing", "June 1, 2025", "2025-06-01T09:30:00+24:00"}) {
    auto got = format_publication_date(in);
    ASSERT_FALSE(got) << in;
    // The refused text is quoted unchanged, so the empty input leaves two spaces in a row in the
    // message. The `std::string` around the first literal is needed because two character pointers
    // cannot be added.
    EXPECT_EQ(got.error(), std::string("The update manifest's publication date ") + in +
                               " is not an RFC 3339 date.");
  }
}

TEST(Manifest, OffersANewerVersionWithItsPackage) {
  auto got =
      read_manifest(R"({"version":"0.3.0","notes":"Faster.","pub_date":"2025-06-01T09:30:00Z",
                              "url":"https://example.test/p.deb","signature":"SIG"})",
                    options());
  ASSERT_TRUE(got) << got.error();
  // Two layers are checked in turn: the outer result says whether the manifest could be read, the
  // inner optional whether it offers an update.
  ASSERT_TRUE(*got);
  EXPECT_EQ((*got)->version, "0.3.0");
  EXPECT_EQ((*got)->notes, "Faster.");
  EXPECT_EQ((*got)->date, "2025-06-01 9:30:00.0 +00:00:00");
  EXPECT_EQ((*got)->url, "https://example.test/p.deb");
  EXPECT_EQ((*got)->signature, "SIG");

  // A null `notes` and an absent `pub_date` both end as empty optionals, and neither stops the
  // offer.
  auto bare =
      read_manifest(R"({"version":"0.2.3","notes":null,"url":"u","signature":"s"})", options());
  ASSERT_TRUE(bare && *bare);
  EXPECT_FALSE((*bare)->notes);
  EXPECT_FALSE((*bare)->date);
}

// Numbers compare as numbers, so 0.2.10 is newer than 0.2.2. A pre-release comes before its
// release: 0.2.2-rc.1 is older than the current 0.2.2, but 0.2.3-beta.1 is newer. Build metadata
// does not count, so 0.2.2+build.7 equals the current version.
TEST(Manifest, OnlyANewerVersionInSemanticOrderIsAnUpdate) {
  struct Case {
    const char* version;
    bool update;
  } cases[] = {{"0.2.2", false},       {"0.2.1", false}, {"0.2.2-rc.1", false},   {"0.2.10", true},
               {"0.2.3-beta.1", true}, {"1.0.0", true},  {"0.2.2+build.7", false}};
  for (const auto& c : cases) {
    // A version that is no update needs no package entry.
    std::string body = std::string(R"({"version":")") + c.version +
                       R"(","platforms":{"linux-x86_64":{"url":"u","signature":"s"}}})";
    auto got = read_manifest(body, options());
    ASSERT_TRUE(got) << c.version << ": " << got.error();
    EXPECT_EQ(got->has_value(), c.update) << c.version;
  }
}

// Each entry has its own url, so the result shows which one was picked. With "appimage" the key
// linux-x86_64-appimage wins. With "deb" there is no such key, so plain linux-x86_64 serves, as it
// does with no format. The top-level address is passed over in all three calls.
TEST(Manifest, PicksThePlatformEntryWithTheInstallationFormatFirst) {
  const char* body = R"({"version":"0.3.0","platforms":{
      "linux-x86_64":{"url":"plain","signature":"s1"},
      "linux-x86_64-appimage":{"url":"appimage","signature":"s2"},
      "darwin-aarch64":{"url":"mac","signature":"s3"}},
      "url":"top","signature":"s0"})";
  auto appimage = read_manifest(body, options("appimage"));
  ASSERT_TRUE(appimage && *appimage);
  EXPECT_EQ((*appimage)->url, "appimage");
  EXPECT_EQ((*appimage)->signature, "s2");
  auto deb = read_manifest(body, options("deb"));
  ASSERT_TRUE(deb && *deb);
  EXPECT_EQ((*deb)->url, "plain");
  auto local = read_manifest(body, options(std::nullopt));
  ASSERT_TRUE(local && *local);
  EXPECT_EQ((*local)->url, "plain");
}

TEST(Manifest, FailuresNameWhatIsWrong) {
  struct Case {
    const char* body;
    // Null marks the case whose message ends in the JSON parser's own words; there just the fixed
    // beginning is compared.
    const char* error;
  } cases[] = {
      {"not json", nullptr},
      {"[1]", "The update manifest is not a JSON object."},
      {R"({"notes":"x"})", "The update manifest names no version."},
      {R"({"version":3})", "The update manifest's `version` is not text."},
      {R"({"version":"v1.0"})", "The update manifest's version v1.0 is not a semantic version."},
      {R"({"version":"1.0.0","notes":5,"url":"u","signature":"s"})",
       "The update manifest's `notes` is not text."},
      {R"({"version":"0.1.0","pub_date":"yesterday"})",
       "The update manifest's publication date yesterday is not an RFC 3339 date."},
      {R"({"version":"1.0.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})",
       "The update manifest has no package for linux-x86_64."},
      {R"({"version":"1.0.0","platforms":[]})",
       "The update manifest's `platforms` is not an object."},
      {R"({"version":"1.0.0","signature":"s"})",
       "The update manifest gives no package address for linux-x86_64."},
      {R"({"version":"1.0.0","url":"u","signature":""})",
       "The update manifest gives no signature for linux-x86_64."},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64-deb":{"url":"u"}}})",
       "The update manifest gives no signature for linux-x86_64-deb."},
  };
  for (const auto& c : cases) {
    auto got = read_manifest(c.body, options());
    ASSERT_FALSE(got) << c.body;
    if (c.error) {
      EXPECT_EQ(got.error(), c.error) << c.body;
    } else {
      EXPECT_TRUE(got.error().starts_with("The update manifest could not be read: "))
          << got.error();
    }
  }
}

// Repeated placeholders are filled at each place, as `arch` is here. A missing installation format
// is written as "unknown", and a name that is not known stays in the address as it was.
TEST(Manifest, PlaceholdersOfTheAddressAreFilled) {
  auto o = options("appimage");
  EXPECT_EQ(updates::fill_placeholders(
                "https://h/{{target}}/{{arch}}/{{current_version}}/{{bundle_type}}?v={{arch}}", o),
            "https://h/linux/x86_64/0.2.2/appimage?v=x86_64");
  EXPECT_EQ(updates::fill_placeholders("https://h/{{bundle_type}}", options(std::nullopt)),
            "https://h/unknown");
  EXPECT_EQ(updates::fill_placeholders("https://h/{{other}}", o), "https://h/{{other}}");
}

TEST(Manifest, ContentLengthCountsOnlyWhenDecimal) {
  EXPECT_EQ(updates::parse_content_length("1234"), 1234u);
  EXPECT_EQ(updates::parse_content_length(" 0 "), 0u);
  // The last value has twenty digits and exceeds 18446744073709551615, the largest 64-bit unsigned
  // number. It must be refused, not wrapped to a smaller length.
  for (const char* v : {"", "-1", "12a", "0x10", "1.5", "99999999999999999999"}) {
    EXPECT_FALSE(updates::parse_content_length(v)) << v;
  }
}

}  // namespace
}  // namespace pelko::testing
