// The tree `cmake --install` puts under a DESTDIR and the .deb that CPack builds: the files and
// their modes, the desktop entry and metainfo as the desktop's own validators read them, the
// icons at every size, and the installation format that the program reads back.
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "config/app_config.h"
#include "install_support.h"
#include "updates/install.h"
#include "updates/updates.h"

namespace pelko::testing {
namespace {

namespace fs = std::filesystem;

// The files an install puts under its prefix, with their modes.
std::map<std::string, unsigned> expected_files() {
  std::map<std::string, unsigned> files = {
      {"bin/pelko-desktop", 0755},
      {"share/applications/" + kIdentifier + ".desktop", 0644},
      {"share/metainfo/" + kIdentifier + ".metainfo.xml", 0644},
  };
  for (int size : kIconSizes) {
    files[fmt::format("share/icons/hicolor/{0}x{0}/apps/{1}.png", size, kIdentifier)] = 0644;
  }
  return files;
}

// Checks one installed tree: `root` holds the files as the package manager or DESTDIR left
// them, `prefix` is where they run from.
void check_tree(const fs::path& root, const std::string& prefix,
                const std::optional<std::string>& recorded_format) {
  fs::path base = root / fs::path(prefix).relative_path();
  std::map<std::string, unsigned> found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_directory()) continue;
    struct stat st;
    ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
    found[fs::relative(entry.path(), base).string()] = st.st_mode & 07777;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << entry.path();
  }
  EXPECT_EQ(found, expected_files()) << "pelko-ipc is the tests' harness and stays out";

  fs::path program = base / "bin" / "pelko-desktop";
  EXPECT_EQ(updates::bundle_type_in_file(program), recorded_format);

  fs::path entry_file = base / "share" / "applications" / (kIdentifier + ".desktop");
  auto entry = desktop_entry(entry_file);
  EXPECT_EQ(entry["Type"], "Application");
  EXPECT_EQ(entry["Name"], "Pelko Desktop");
  EXPECT_EQ(entry["Exec"], prefix + "/bin/pelko-desktop");
  EXPECT_EQ(entry["Icon"], kIdentifier);
  EXPECT_EQ(entry["Categories"], "Development;");
  EXPECT_FALSE(entry["StartupWMClass"].empty());
  ToolRun validate = run_tool({"desktop-file-validate", entry_file.string()});
  EXPECT_TRUE(validate.ok && validate.out.empty()) << validate.out << validate.err;

  fs::path metainfo = base / "share" / "metainfo" / (kIdentifier + ".metainfo.xml");
  std::string xml = read_bytes(metainfo);
  EXPECT_NE(xml.find("<id>" + kIdentifier + "</id>"), std::string::npos);
  EXPECT_NE(xml.find("<launchable type=\"desktop-id\">" + kIdentifier + ".desktop</launchable>"),
            std::string::npos);
  EXPECT_NE(xml.find("<release version=\"" + config::app_config().version + "\""),
            std::string::npos);
  ToolRun appstream = run_tool({"appstreamcli", "validate", "--no-net", metainfo.string()});
  EXPECT_TRUE(appstream.ok) << appstream.out << appstream.err;

  for (int size : kIconSizes) {
    fs::path icon =
        base / fmt::format("share/icons/hicolor/{0}x{0}/apps/{1}.png", size, kIdentifier);
    EXPECT_EQ(png_size(icon), (std::pair{size, size})) << icon;
  }
}

TEST(InstalledTree, HoldsTheProgramItsEntryIconsAndMetainfoAndRecordsNoFormat) {
  ASSERT_TRUE(fs::exists(staged_prefix())) << "the install step did not run";
  check_tree(staged_root(), "/usr/local", std::nullopt);
  // The program where it was built records none either, so self-update stays off there.
  EXPECT_EQ(updates::bundle_type_in_file(fs::path(PELKO_BINARY_DIR) / "pelko-desktop"),
            std::nullopt);
}

// The files under a tree with their modes, caches of the desktop's tools left out.
std::map<std::string, unsigned> files_under(const fs::path& base) {
  std::map<std::string, unsigned> found;
  for (const auto& entry : fs::recursive_directory_iterator(base)) {
    if (!entry.is_regular_file() || entry.path().filename() == "mimeinfo.cache") continue;
    found[fs::relative(entry.path(), base).string()] =
        static_cast<unsigned>(entry.status().permissions() & fs::perms::all);
  }
  return found;
}

// What the Updates screen tells a person who installed with the script must hold: the script
// installs for them alone, and running it again updates that copy.
TEST(LocalInstall, TheScriptInstallsForThePersonAndAgainOverItsOwnCopy) {
  TempDir home;
  const fs::path script = fs::path(PELKO_SOURCE_DIR) / "scripts" / "install-local.sh";
  const std::vector<std::string> argv = {script.string(), "--build-dir", PELKO_BINARY_DIR,
                                         "--no-deps"};
  const std::vector<std::pair<std::string, std::string>> env = {{"HOME", home.path().string()}};
  ToolRun first = run_tool(argv, env);
  ASSERT_TRUE(first.ok) << first.out << first.err;
  fs::path prefix = home.path() / ".local";
  std::map<std::string, unsigned> installed = files_under(prefix);
  EXPECT_EQ(installed, expected_files());
  auto entry = desktop_entry(prefix / "share" / "applications" / (kIdentifier + ".desktop"));
  EXPECT_EQ(entry["Exec"], (prefix / "bin" / "pelko-desktop").string());

  fs::path program = prefix / "bin" / "pelko-desktop";
  write_bytes(program, "an older copy");
  ToolRun again = run_tool(argv, env);
  ASSERT_TRUE(again.ok) << again.out << again.err;
  EXPECT_EQ(files_under(prefix), installed);
  EXPECT_NE(read_bytes(program), "an older copy");

  // Such a copy records no format, so its self-update is off with the sentence naming the script.
  updates::UpdateSettingsInputs inputs;
  inputs.bundle_type = updates::bundle_type_in_file(program);
  ::unsetenv("PELKO_DESKTOP_UPDATE_URL");
  auto settings = updates::build_update_settings(config::app_config().version, inputs);
  EXPECT_EQ(settings->status().phase, "off");
  EXPECT_EQ(settings->status().reason, updates::kOffLocalBuild);
}

// "Key: value" fields of the package's control file.
std::map<std::string, std::string> control_fields(const fs::path& deb) {
  std::map<std::string, std::string> fields;
  ToolRun info = run_tool({"dpkg-deb", "-f", deb.string()});
  EXPECT_TRUE(info.ok) << info.err;
  for (const std::string& line : lines_of(info.out)) {
    auto colon = line.find(": ");
    if (colon != std::string::npos && line[0] != ' ')
      fields[line.substr(0, colon)] = line.substr(colon + 2);
  }
  return fields;
}

// The package names a Depends field allows, alternatives included, without versions.
std::set<std::string> dependency_names(const std::string& depends) {
  std::set<std::string> names;
  std::string name;
  bool in_version = false;
  for (char c : depends + ",") {
    if (c == '(') in_version = true;
    if (c == ')') in_version = false;
    if (in_version) continue;
    if (c == ',' || c == '|' || c == ' ') {
      if (!name.empty()) names.insert(name.substr(0, name.find(':')));
      name.clear();
      continue;
    }
    if (c != ')') name += c;
  }
  return names;
}

TEST(Package, TheDebHoldsTheTreeAsRootRecordsItsFormatAndNamesWhatTheProgramNeeds) {
  auto deb = built_package();
  ASSERT_TRUE(deb) << "the package step did not run";

  auto fields = control_fields(*deb);
  EXPECT_EQ(fields["Package"], "pelko-desktop");
  EXPECT_EQ(fields["Version"], config::app_config().version);
  EXPECT_EQ(fields["Architecture"], text_line(run_tool({"dpkg", "--print-architecture"}).out));
  std::set<std::string> depends = dependency_names(fields["Depends"]);
  // From the libraries it links, and what it opens (libcurl, libcrypto, libsodium, OpenBLAS, FFTW)
  // or runs (git) itself.
  for (const char* needed :
       {"libgtk-4-1", "libwebkitgtk-6.0-4", "libsqlite3-0", "libsodium23", "libcurl4", "libssl3",
        "libbrotli1", "libfftw3-single3", "libopenblas0", "git", "libgl1-mesa-dri"}) {
    EXPECT_TRUE(depends.contains(needed)) << needed << " is not in " << fields["Depends"];
  }
  for (const char* tests_only : {"clickhouse-server", "chromium", "xvfb", "python3-numpy"}) {
    EXPECT_FALSE(depends.contains(tests_only)) << tests_only;
  }

  // Every entry belongs to root, whoever built the package.
  ToolRun listing = run_tool({"dpkg-deb", "-c", deb->string()});
  ASSERT_TRUE(listing.ok) << listing.err;
  for (const std::string& line : lines_of(listing.out)) {
    EXPECT_NE(line.find(" root/root "), std::string::npos) << line;
  }

  TempDir unpacked;
  ToolRun extract = run_tool({"dpkg-deb", "-x", deb->string(), unpacked.path().string()});
  ASSERT_TRUE(extract.ok) << extract.err;
  check_tree(unpacked.path(), "/usr", std::string("deb"));
}

}  // namespace
}  // namespace pelko::testing
