/*
 * Gives each test its own folder tree, a redirected TMPDIR and a shell whose output lines end up
 * in a recorder. A test runs the setup step first if its commands need managed values, then sends
 * a command with JSON arguments and blocks until the answer reaches a slot. Answers may come from
 * another thread, so one mutex guards the lines and the slots, and a condition variable wakes the
 * waiting test.
 */
#pragma once
// A recording shell over temporary folders, set up through the real setup step.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/dispatcher.h"
#include "app/setup.h"
#include "ipc/recording_shell.h"

namespace pelko::testing {

// Collects the shell's lines and the answers of calls.
class Recorder {
 public:
  void line(std::string l) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(l));
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // The callback refers to this recorder and to `slot`, so both must stay alive until the answer
  // has been delivered.
  host::Responder responder(std::optional<host::Answer>& slot) {
    return host::Responder([this, &slot](host::Answer a) {
      {
        std::lock_guard lock(mutex_);
        slot = std::move(a);
      }
      answered_.notify_all();
    });
  }
  // The predicate is checked under the lock before sleeping, so an answer that came earlier is not
  // missed. Returns false once the limit has passed without one.
  bool wait(std::optional<host::Answer>& slot,
            std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    return answered_.wait_for(lock, limit, [&] { return slot.has_value(); });
  }
  std::optional<host::Answer> peek(std::optional<host::Answer>& slot) {
    std::lock_guard lock(mutex_);
    return slot;
  }

 private:
  std::mutex mutex_;  // guards lines_ and the answer slots
  std::condition_variable answered_;
  std::vector<std::string> lines_;
};

class AppFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel test runs apart, and the counter keeps apart the tests of one
    // process. The path is worked out before TMPDIR changes below, because temp_directory_path
    // reads that variable.
    root_ = std::filesystem::temp_directory_path() /
            ("pelko-app-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "data");
    std::filesystem::create_directories(root_ / "tmp");
    old_tmpdir_ = env("TMPDIR");
    ::setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
    shell_ = std::make_unique<ipc::RecordingShell>(
        [this](std::string l) { rec_.line(std::move(l)); }, data_dir());
  }
  void TearDown() override {
    if (old_tmpdir_) {
      ::setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    // With an error code, a failed cleanup does not throw out of TearDown.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  static std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  }

  std::filesystem::path data_dir() const { return root_ / "data" / "com.pelko.desktop"; }

  void set_up_app() {
    app::SetupInputs inputs;
    inputs.cef_profile_root = data_dir() / "cef";
    inputs.version = "1.2.3";
    auto ok = app::setup_app(*shell_, inputs);
    ASSERT_TRUE(ok) << ok.error();
  }

  // Sends a call and waits for its answer.
  host::Answer call(std::string command, std::string args_json = "{}",
                    host::CallContext origin = {}) {
    std::optional<host::Answer> slot;
    host::Call c{std::move(command), host::Payload::json(std::move(args_json)), std::move(origin),
                 rec_.responder(slot)};
    ipc::deliver(*shell_, std::move(c));
    EXPECT_TRUE(rec_.wait(slot));
    return slot.value_or(host::Answer{false, "no answer"});
  }

  inline static int counter_ = 0;
  std::filesystem::path root_;
  std::optional<std::string> old_tmpdir_;
  Recorder rec_;
  // Declared last and so destroyed first, while the recorder that its line callback writes to
  // still exists.
  std::unique_ptr<ipc::RecordingShell> shell_;
};

}  // namespace pelko::testing
