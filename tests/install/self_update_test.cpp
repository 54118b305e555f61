// Self-update on the real format: the built .deb is installed into a scratch root, a package of a
// higher version made from it is signed with a test key and offered by a loopback manifest, and
// the updater downloads, verifies and installs it there with dpkg; the installed program then
// asks for updates as the new version. A bad signature installs nothing.
#include <filesystem>
#include <memory>
#include <string>

#include "config/app_config.h"
#include "installed_program.h"
#include "platform/json.h"
#include "updates/update_fixture.h"
#include "updates/updates.h"

namespace pelko::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kNextVersion = "0.2.3";

// Replaces the one occurrence of `from` in `text`; false when it is not there exactly once.
bool replace_once(std::string& text, const std::string& from, const std::string& to) {
  auto at = text.find(from);
  if (at == std::string::npos || text.find(from, at + 1) != std::string::npos) return false;
  text.replace(at, from.size(), to);
  return true;
}

class SelfUpdateDeb : public ::testing::Test {
 protected:
  void SetUp() override {
    auto deb = built_package();
    ASSERT_TRUE(deb) << "the package step did not run";
    current_ = config::app_config().version;
    root_ = work_.path() / "root";
    make_scratch_root(root_);
    ToolRun first = run_tool({"dpkg", "--root=" + root_.string(), "-i", deb->string()});
    ASSERT_TRUE(first.ok) << first.out << first.err;
    ASSERT_EQ(installed_version(root_), current_);
    installed_program_ = read_bytes(program());
    make_next_package(*deb);
  }

  fs::path program() const { return root_ / "usr" / "bin" / "pelko-desktop"; }

  // The next release, made from this build's package by raising its version in the control file
  // and in the configuration the program carries.
  void make_next_package(const fs::path& deb) {
    fs::path tree = work_.path() / "next";
    ToolRun raw = run_tool({"dpkg-deb", "-R", deb.string(), tree.string()});
    ASSERT_TRUE(raw.ok) << raw.err;
    std::string control = read_bytes(tree / "DEBIAN" / "control");
    ASSERT_TRUE(
        replace_once(control, "Version: " + current_ + "\n", "Version: " + kNextVersion + "\n"));
    write_bytes(tree / "DEBIAN" / "control", control);
    fs::path next_program = tree / "usr" / "bin" / "pelko-desktop";
    std::string bytes = read_bytes(next_program);
    ASSERT_TRUE(replace_once(bytes, "\"version\": \"" + current_ + "\"",
                             "\"version\": \"" + kNextVersion + "\""));
    write_bytes(next_program, bytes);
    ToolRun sums =
        run_tool({"sh", "-c", "cd \"$1\" && find usr -type f -exec md5sum {} + > DEBIAN/md5sums",
                  "sums", tree.string()});
    ASSERT_TRUE(sums.ok) << sums.err;
    fs::path out = work_.path() / ("pelko-desktop_" + kNextVersion + ".deb");
    ToolRun build =
        run_tool({"dpkg-deb", "--root-owner-group", "-Zgzip", "-b", tree.string(), out.string()});
    ASSERT_TRUE(build.ok) << build.err;
    next_package_ = read_bytes(out);
  }

  // The manifest offers the package for each format; the program takes its own format's.
  void offer(const std::string& signature, std::string body) {
    Json m = {{"version", kNextVersion},
              {"notes", "Packaged."},
              {"pub_date", "2025-07-01T10:00:00Z"},
              {"platforms",
               {{"linux-x86_64-appimage", {{"url", server_.url("/missing")}, {"signature", "x"}}},
                {"linux-x86_64-deb", {{"url", server_.url("/pkg")}, {"signature", signature}}}}}};
    server_.set_manifest(dump(m));
    PackageServing serving;
    serving.body = std::move(body);
    server_.set_package(std::move(serving));
  }

  std::string address() const {
    return server_.manifest_url() + "?current={{current_version}}&format={{bundle_type}}";
  }

  // The updater as the installed program sets it up, installing under the scratch root.
  std::shared_ptr<updates::Updates> make_updates() {
    updates::UpdaterOptions o;
    o.current_version = current_;
    o.pubkey = key_.config_pubkey();
    o.bundle_type = updates::bundle_type_in_file(program());
    o.package_root = root_;
    updates::UpdateStatus s;
    s.current = current_;
    s.phase = "idle";
    return std::make_shared<updates::Updates>(address(), s,
                                              std::make_shared<const updates::Updater>(o));
  }

  TempDir work_;
  fs::path root_;
  std::string current_;
  std::string installed_program_;
  std::string next_package_;
  TestKey key_;
  UpdateServer server_;
  RecordingHost host_;
  runs::RunRegistry registry_;
};

TEST_F(SelfUpdateDeb, AHigherSignedVersionIsInstalledAndTheInstalledProgramRunsAsIt) {
  offer(key_.manifest_signature(next_package_), next_package_);
  auto updates = make_updates();
  updates::UpdateStatus status = updates::check_and_download_update(*updates, host_);
  ASSERT_EQ(status.phase, "ready") << status.error.value_or("");
  EXPECT_EQ(status.version, kNextVersion);
  EXPECT_EQ(server_.last_manifest_target(), "/latest.json?current=" + current_ + "&format=deb");

  auto installed = updates::install_update(*updates, host_, registry_);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_TRUE(installed->restarted);
  EXPECT_EQ(host_.restarts(), 1);
  EXPECT_EQ(installed_version(root_), kNextVersion);
  EXPECT_NE(read_bytes(program()), installed_program_);
  EXPECT_EQ(updates::bundle_type_in_file(program()), "deb");

  // The new program asks for the manifest with its own version in the address.
  TempDir home;
  InstalledProgram app(program(), home.path(), {{"PELKO_DESKTOP_UPDATE_URL", address()}});
  const std::string expected = "/latest.json?current=" + kNextVersion + "&format=deb";
  bool asked = false;
  auto deadline = std::chrono::steady_clock::now() + 90s;
  while (!asked && std::chrono::steady_clock::now() < deadline && app.running()) {
    asked = server_.last_manifest_target() == expected;
    if (!asked) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(asked) << "last asked: " << server_.last_manifest_target();
}

TEST_F(SelfUpdateDeb, APackageWithABadSignatureIsRefusedAndNothingIsInstalled) {
  TestKey other;
  std::string tampered = next_package_;
  tampered[tampered.size() / 2] ^= 0x01;
  struct Case {
    const char* what;
    std::string signature;
    std::string body;
  };
  const Case cases[] = {
      {"signed with another key", other.manifest_signature(next_package_), next_package_},
      {"changed after signing", key_.manifest_signature(next_package_), tampered},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    offer(c.signature, c.body);
    int fetched = server_.package_requests();
    auto updates = make_updates();
    updates::UpdateStatus status = updates::check_and_download_update(*updates, host_);
    EXPECT_EQ(status.phase, "failed");
    EXPECT_FALSE(status.error.value_or("").empty());
    EXPECT_EQ(server_.package_requests(), fetched + 1);
    auto installed = updates::install_update(*updates, host_, registry_);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "No update is ready.");
    EXPECT_EQ(host_.restarts(), 0);
    EXPECT_EQ(installed_version(root_), current_);
    EXPECT_EQ(read_bytes(program()), installed_program_);
  }
}

}  // namespace
}  // namespace pelko::testing
