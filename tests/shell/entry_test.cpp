// The process entry and the start-up failures of the real program, run without a display.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/process.h"

namespace pelko::testing {
namespace {

namespace fs = std::filesystem;

class ProgramStart : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/pelko-entry-XXXXXX";
    root_ = ::mkdtemp(pattern);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  process::Output start(std::vector<std::string> args, std::string data_home) {
    process::Command command;
    command.argv = {std::string(PELKO_BINARY_DIR) + "/pelko-desktop"};
    command.argv.insert(command.argv.end(), args.begin(), args.end());
    command.env_remove = {"DISPLAY", "WAYLAND_DISPLAY", "TMPDIR"};
    // No session bus: start-up goes on as the only instance.
    command.env_set = {{"XDG_DATA_HOME", data_home},
                       {"HOME", root_.string()},
                       {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root_ / "no-bus").string()}};
    auto output = process::run(command);
    EXPECT_TRUE(output.has_value()) << output.error();
    return output ? *output : process::Output{};
  }

  fs::path root_;
};

TEST_F(ProgramStart, ASubprocessIsHandedToTheRuntime) {
  auto out = start({"--type=renderer"}, (root_ / "data").string());
  EXPECT_TRUE(out.status.success()) << out.err;
  EXPECT_EQ(out.err, "");
  EXPECT_FALSE(fs::exists(root_ / "data")) << "a sub-process prepared the profiles";

  // The version of the runtime's switch must be one it supports; none given means 15400.
  auto refused = start({"--api-version=9999", "--type=gpu-process"}, (root_ / "data").string());
  EXPECT_TRUE(refused.status.exited);
  EXPECT_EQ(refused.status.code, 101);
  EXPECT_EQ(refused.err, "the loaded CEF library does not support CEF API version 9999\n");
}

TEST_F(ProgramStart, AProfileRootThatCannotBeMadeStopsStartUp) {
  std::ofstream(root_ / "file") << "x";
  auto out = start({}, (root_ / "file").string());
  EXPECT_EQ(out.status.code, 101);
  EXPECT_EQ(out.err, "Could not prepare Chromium profiles: \"Not a directory\"\n");
}

TEST_F(ProgramStart, WithoutADisplayTheApplicationCannotBeBuilt) {
  fs::path data = root_ / "data";
  fs::create_directories(data / "com.pelko.desktop" / "cef" / "browser-old");
  std::ofstream(data / "com.pelko.desktop" / "cef" / "browser-old" / ".forget");
  auto out = start({"--type"}, data.string());
  EXPECT_EQ(out.status.code, 101);
  EXPECT_TRUE(out.err.starts_with("Pelko Desktop could not start: ")) << out.err;
  // Start-up got that far: the profiles were prepared before the build.
  EXPECT_TRUE(fs::is_directory(data / "com.pelko.desktop" / "cef"));
  EXPECT_FALSE(fs::exists(data / "com.pelko.desktop" / "cef" / "browser-old"));
}

}  // namespace
}  // namespace pelko::testing
