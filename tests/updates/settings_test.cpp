// Deciding at start whether self-update is on, and where the manifest lies.
#include <gtest/gtest.h>

#include "update_fixture.h"

namespace pelko::testing {
namespace {

// One row of the decision table. In the three inputs an empty optional means that the variable or
// format is not set at all, which is not the same as an empty text.
struct SettingsCase {
  const char* name;
  std::optional<std::string> env_url;
  std::optional<std::string> bundle;
  std::optional<std::string> appimage;
  std::optional<std::string> address;  // none: off
  // Given for the rows without an address; rows that turn updates on leave it null, and it is not
  // read for them.
  const char* reason = nullptr;
};

// The environment address is trimmed and comes first, even for a local build. Exactly "off" turns
// updates off, while "OFF" is taken as an address. White space counts as not set, and then the
// format decides: none means off, "appimage" needs APPIMAGE to be set, if only to an empty text,
// and other formats use the cloud's manifest.
TEST(UpdateSettings, EnvironmentAndInstallationFormatDecide) {
  const std::string manifest = "https://cloud.test/desktop/updates/latest.json";
  const SettingsCase cases[] = {
      {"off with spaces", "  off \t", "deb", std::nullopt, std::nullopt, updates::kOffByEnv},
      {"OFF is an address", "OFF", std::nullopt, std::nullopt, "OFF"},
      {"an address, trimmed", " https://u.test/x.json\n", std::nullopt, std::nullopt,
       "https://u.test/x.json"},
      {"white space falls back (local build)", " \t ", std::nullopt, std::nullopt, std::nullopt,
       updates::kOffLocalBuild},
      {"white space falls back (deb)", "   ", "deb", std::nullopt, manifest},
      {"local build", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       updates::kOffLocalBuild},
      {"deb", std::nullopt, "deb", std::nullopt, manifest},
      {"rpm", std::nullopt, "rpm", std::nullopt, manifest},
      {"another format", std::nullopt, "flatpak", std::nullopt, manifest},
      {"AppImage with APPIMAGE", std::nullopt, "appimage", "/opt/p.AppImage", manifest},
      {"AppImage with APPIMAGE empty", std::nullopt, "appimage", "", manifest},
      {"AppImage without APPIMAGE", std::nullopt, "appimage", std::nullopt, std::nullopt,
       updates::kOffLocalBuild},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both variables must be in place before the settings are built. They return to their former
    // values at the end of each pass, so no row sees the values of the one before.
    ScopedEnv url("PELKO_DESKTOP_UPDATE_URL", c.env_url);
    ScopedEnv appimage("APPIMAGE", c.appimage);
    // Declared inside the loop, so the count starts at zero for each row.
    int base_reads = 0;
    updates::UpdateSettingsInputs inputs;
    inputs.bundle_type = c.bundle;
    inputs.cloud_base_url = [&] {
      ++base_reads;
      // The two slashes at the end test the joining: the expected manifest address has a single
      // one before "desktop".
      return std::string("https://cloud.test//");
    };
    auto built = updates::build_update_settings("0.2.2", std::move(inputs));
    auto status = built->status();
    EXPECT_EQ(built->address(), c.address);
    EXPECT_EQ(status.current, "0.2.2");
    EXPECT_EQ(status.downloaded, 0u);
    EXPECT_FALSE(status.restart_queued);
    // Fresh settings carry no trace of a check: nothing offered, nothing measured and no error,
    // whether updates are on or off.
    EXPECT_FALSE(status.version || status.notes || status.date || status.total ||
                 status.checked_at || status.error);
    if (c.address) {
      EXPECT_EQ(status.phase, "idle");
      EXPECT_FALSE(status.reason);
    } else {
      EXPECT_EQ(status.phase, "off");
      EXPECT_EQ(status.reason, c.reason);
    }
    // The cloud's address is read only when the installation format turns updates on.
    EXPECT_EQ(base_reads, c.address == manifest ? 1 : 0);
    EXPECT_EQ(built->updater().options().current_version, "0.2.2");
    // The format is handed to the updater unchanged, also in the rows where updates are off.
    EXPECT_EQ(built->updater().options().bundle_type, c.bundle);
  }
}

TEST(UpdateSettings, TheRealInputsUseTheConfiguredKey) {
  // Fixing the variable keeps the result independent of the environment the tests run in. The
  // updater still gets its key and HTTP client although the phase is "off".
  ScopedEnv url("PELKO_DESKTOP_UPDATE_URL", "off");
  auto built = updates::build_update_settings("0.2.2");
  EXPECT_FALSE(built->updater().options().pubkey.empty());
  EXPECT_TRUE(built->updater().options().http_client);
  EXPECT_EQ(built->status().phase, "off");
}

// Comparing the dumped text, not parsed values, is what makes the order of keys count. Empty
// optionals are written as null and not left out.
TEST(UpdateStatusJson, KeepsTheDeclaredKeyOrder) {
  updates::UpdateStatus s;
  s.current = "0.2.2";
  s.phase = "downloading";
  s.version = "0.3.0";
  // The largest 64-bit unsigned number must come out digit for digit, which a detour through a
  // double would not give. The negative time below shows that `checked_at` is signed.
  s.downloaded = 18446744073709551615ull;
  s.checked_at = -5;
  EXPECT_EQ(dump(updates::serialize_update_status(s)),
            R"({"current":"0.2.2","phase":"downloading","reason":null,"version":"0.3.0",)"
            R"("notes":null,"date":null,"downloaded":18446744073709551615,"total":null,)"
            R"("checkedAt":-5,"error":null,"restartQueued":false})");
  EXPECT_EQ(dump(updates::serialize_update_status({})),
            R"({"current":"","phase":"","reason":null,"version":null,"notes":null,"date":null,)"
            R"("downloaded":0,"total":null,"checkedAt":null,"error":null,"restartQueued":false})");
}

}  // namespace
}  // namespace pelko::testing
