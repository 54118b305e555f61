/*
 * Gives the update tests a complete setting in one process. `UpdateFixture` signs a generated
 * package with its own key, puts the manifest and package on the loopback server, and builds
 * `Updates` objects that accept that key. The code under test reports to `RecordingHost`, whose
 * mutex lets a test read the record while other threads add to it. The free helpers change the
 * environment, files and the run registry around it.
 */
#pragma once
// What the self-update tests share: a test key, the loopback update server, a recording host and
// a temporary folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_signing.h"
#include "update_server.h"
#include "updates/updates.h"

namespace pelko::testing {

// Records every emission with the time it came; restarts are counted and may run a hook.
class RecordingHost final : public updates::UpdateHost {
 public:
  // The steady clock does not jump when the system time is set, so the gaps between emissions can
  // be measured.
  struct Emission {
    std::chrono::steady_clock::time_point at;
    OJson status;
  };

  void emit_status(const OJson& status) override {
    std::lock_guard lock(mutex_);
    emitted_.push_back({std::chrono::steady_clock::now(), status});
  }
  void restart() override {
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex_);
      ++restarts_;
      // The hook is copied under the lock and called after its release. Called under the lock, a
      // hook that uses `restarts()` or `emitted()` would block for good, as the mutex is not
      // recursive.
      hook = on_restart_;
    }
    if (hook) hook();
    changed_.notify_all();
  }

  void on_restart(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    on_restart_ = std::move(hook);
  }
  int restarts() {
    std::lock_guard lock(mutex_);
    return restarts_;
  }
  bool wait_for_restart(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    // The count is tested before waiting, so a restart that came earlier also satisfies the call.
    // True means that a restart was counted, not that its hook has returned. False means that the
    // time ran out.
    return changed_.wait_for(lock, limit, [&] { return restarts_ > 0; });
  }
  std::vector<Emission> emitted() {
    std::lock_guard lock(mutex_);
    return emitted_;
  }
  std::vector<std::string> phases() {
    std::vector<std::string> out;
    // Goes through `emitted()`, which takes the lock and returns a copy, so this method must not
    // hold the lock itself.
    for (const auto& e : emitted()) out.push_back(e.status["phase"].get<std::string>());
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    // Only the emissions go; the restart count and the hook stay.
    emitted_.clear();
  }

 private:
  std::mutex mutex_;  // guards everything below
  std::condition_variable changed_;
  std::vector<Emission> emitted_;
  int restarts_ = 0;
  std::function<void()> on_restart_;
};

// Sets or removes an environment variable for the length of a scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // The old value is copied before the change, because the pointer from `getenv` may not survive
    // a `setenv`. If the variable was not set, `old_` stays empty and the destructor removes the
    // variable again.
    if (const char* old = std::getenv(name)) old_ = old;
    set(value);
  }
  ~ScopedEnv() { set(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void set(const std::optional<std::string>& v) {
    if (v) {
      ::setenv(name_, v->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  // Just the pointer is kept, so the name must outlive this object, as a string literal does.
  const char* name_;
  std::optional<std::string> old_;
};

inline std::string read_file(const std::filesystem::path& p) {
  // A file that cannot be opened reads as an empty string, so a test that must tell missing from
  // empty has to check for existence itself.
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const std::filesystem::path& p, std::string_view data) {
  // Replaces earlier content. The temporary stream is closed at the end of the statement, so the
  // data can be read back right after.
  std::ofstream(p, std::ios::binary) << data;
}

// The turn start's guard as it tests the install flag.
inline std::optional<std::string> refusal_of_turn_start(runs::RunRegistry& registry) {
  auto flag = registry.lock_installing_update();
  // A failed lock is itself a refusal, with the registry's error as its text. An empty result
  // means that the turn may start.
  if (!flag) return flag.error();
  if (**flag) {
    return std::string(
        "Pelko is installing an update. Wait for it to restart before starting an agent.");
  }
  return std::nullopt;
}

inline void add_fake_run(runs::RunRegistry& registry, const std::string& thread_id) {
  auto runs = registry.lock_runs();
  // A failed assertion returns from this helper only, and the calling test runs on.
  ASSERT_TRUE(runs);
  (*runs)->emplace(thread_id, runs::Run{});
}

inline void remove_fake_run(runs::RunRegistry& registry, const std::string& thread_id) {
  auto runs = registry.lock_runs();
  ASSERT_TRUE(runs);
  (*runs)->erase(thread_id);
}

class UpdateFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep the folders of parallel processes and of different tests
    // apart.
    root_ = std::filesystem::temp_directory_path() /
            ("pelko-updates-test-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier process with the same id may have left behind.
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    package_ = make_package(10'000);
  }
  void TearDown() override {
    std::error_code ec;
    // With the error code this overload does not throw on a file system error, so a failed cleanup
    // does not fail the test.
    std::filesystem::remove_all(root_, ec);
  }

  static std::string make_package(std::size_t size) {
    std::string p(size, '\0');
    // The same size gives the same bytes each time. The values begin 7, 138, 18 and repeat after
    // 251 bytes, covering 0 to 250 and so including zero bytes.
    for (std::size_t i = 0; i < size; ++i) p[i] = static_cast<char>((i * 131 + 7) % 251);
    return p;
  }

  updates::UpdaterOptions updater_options(std::optional<std::string> bundle = "appimage") {
    updates::UpdaterOptions o;
    o.current_version = "0.2.2";
    o.pubkey = key_.config_pubkey();
    o.bundle_type = std::move(bundle);
    return o;
  }

  std::shared_ptr<updates::Updates> make_updates(std::optional<std::string> address,
                                                 std::optional<std::string> bundle = "appimage") {
    updates::UpdateStatus s;
    s.current = "0.2.2";
    // The address alone decides the phase here, without a look at the environment or the format.
    s.phase = address ? "idle" : "off";
    if (!address) s.reason = updates::kOffLocalBuild;
    return std::make_shared<updates::Updates>(
        std::move(address), s,
        std::make_shared<const updates::Updater>(updater_options(std::move(bundle))));
  }

  // A manifest offering 0.3.0 with the package at /pkg and this signature.
  void offer(const std::string& signature, PackageServing serving) {
    // The signature is taken as given, so a test can offer a wrong one. The entry has no format
    // suffix, so updaters of different formats find it.
    Json m = {{"version", "0.3.0"},
              {"notes", "Faster turns."},
              {"pub_date", "2025-06-01T09:30:00Z"},
              {"platforms",
               {{"linux-x86_64", {{"url", server_.url("/pkg")}, {"signature", signature}}}}}};
    server_.set_manifest(dump(m));
    server_.set_package(std::move(serving));
  }
  void offer_signed(PackageServing serving) {
    // The signature is made in its own statement, before the move. Inside the call below, the
    // order of arguments is not fixed, and the body could already be gone.
    std::string sig = key_.manifest_signature(serving.body);
    offer(sig, std::move(serving));
  }
  PackageServing quick() {
    PackageServing p;
    p.body = package_;
    return p;
  }

  // Brings `updates` to "ready" with the package.
  void make_ready(updates::Updates& updates) {
    offer_signed(quick());
    auto status = updates::check_and_download_update(updates, host_);
    ASSERT_EQ(status.phase, "ready") << status.error.value_or("");
    // Drops the emissions of the check and download, so a test sees just those of the steps it
    // takes afterwards.
    host_.clear();
  }

  std::filesystem::path root_;
  // gtest builds a new fixture for each test, so key, server and host are not shared between
  // tests.
  TestKey key_;
  UpdateServer server_;
  RecordingHost host_;
  std::string package_;
};

}  // namespace pelko::testing
