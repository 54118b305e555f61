/*
 * Stands in for a real browser behind the BrowserEngine interface, so a test can see what the
 * layers above sent and decide what they get back. The launcher makes a new engine for each
 * launch, but those engines write to the one FakeBrowser the test holds, so the records outlive an
 * engine that was closed or destroyed. Scripted answers are copied under the mutex and run after
 * it is released. Once closed, an engine refuses commands and screencasts, drops posts and reports
 * no tabs.
 */
#pragma once
// An engine that records what it is sent and answers from a script, for tests of the layers
// above the engine.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "browser/engine.h"

namespace pelko::browser::testing {

struct SentCommand {
  std::string tab;
  std::string method;
  nlohmann::json params;
};

// Shared between a test and the engines its launcher makes.
struct FakeBrowser {
  std::mutex mutex;  // guards everything below
  std::vector<SentCommand> sent;
  // Starts with one tab that is not a popup; tests push further tabs to imitate popups opening.
  std::vector<EngineTab> tabs{{"1", "about:blank", false}};
  std::vector<std::pair<std::string, nlohmann::json>> defaults;
  // Answers a command; by default every command succeeds with {}.
  std::function<std::expected<nlohmann::json, std::string>(const SentCommand&)> answer;
  int launches = 0;
  int closes = 0;
  // Commands sent without waiting (the person's input).
  std::vector<SentCommand> posted;
  // The running screencast: its tab (empty when none), its largest frame size and its sink.
  std::string cast_tab;
  std::uint32_t cast_width = 0;
  std::uint32_t cast_height = 0;
  FrameSink sink;
  int cast_starts = 0;
  std::function<std::expected<void, std::string>(std::string_view tab)> cast_answer;

  // Hands a frame to the running screencast, as Chromium would; false when none runs.
  bool push_frame(ScreencastFrame frame) {
    // The sink is copied under the lock and called outside it, so a sink that calls back into the
    // engine does not deadlock on this non-recursive mutex.
    FrameSink to;
    {
      std::lock_guard lock(mutex);
      to = sink;
    }
    if (!to) return false;
    to(std::move(frame));
    return true;
  }
  std::vector<SentCommand> posts() {
    std::lock_guard lock(mutex);
    return posted;
  }

  std::vector<std::string> methods() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& c : sent) out.push_back(c.method);
    return out;
  }
};

class FakeEngine final : public BrowserEngine {
 public:
  explicit FakeEngine(std::shared_ptr<FakeBrowser> browser) : browser_(std::move(browser)) {}
  ~FakeEngine() override { close(); }

  std::expected<nlohmann::json, std::string> command(std::string_view tab, std::string_view method,
                                                     const nlohmann::json& params,
                                                     std::chrono::milliseconds) override {
    if (closed_) return std::unexpected(std::string(kBrowserClosed));
    SentCommand sent{std::string(tab), std::string(method), params};
    std::function<std::expected<nlohmann::json, std::string>(const SentCommand&)> answer;
    {
      std::lock_guard lock(browser_->mutex);
      // Recorded before the answer is asked for, so a command the script refuses still counts as
      // sent.
      browser_->sent.push_back(sent);
      answer = browser_->answer;
    }
    if (answer) return answer(sent);
    return nlohmann::json::object();
  }
  std::vector<EngineTab> tabs() override {
    if (closed_) return {};
    std::lock_guard lock(browser_->mutex);
    return browser_->tabs;
  }
  void set_tab_default(std::string_view method, const nlohmann::json& params) override {
    std::lock_guard lock(browser_->mutex);
    // Appended without replacing earlier entries for the same method, so the newest default is
    // found from the back.
    browser_->defaults.emplace_back(std::string(method), params);
  }
  void post(std::string_view tab, std::string_view method, const nlohmann::json& params) override {
    if (closed_) return;
    std::lock_guard lock(browser_->mutex);
    // Kept apart from `sent` and given no answer, so input does not show up in methods().
    browser_->posted.push_back({std::string(tab), std::string(method), params});
  }
  std::expected<void, std::string> start_screencast(std::string_view tab, std::uint32_t max_width,
                                                    std::uint32_t max_height,
                                                    FrameSink sink) override {
    if (closed_) return std::unexpected(std::string(kBrowserClosed));
    std::function<std::expected<void, std::string>(std::string_view)> answer;
    {
      std::lock_guard lock(browser_->mutex);
      answer = browser_->cast_answer;
    }
    // A refusal returns before any field changes, so cast_starts counts accepted starts and an
    // earlier cast stays as it was.
    if (answer)
      if (auto refused = answer(tab); !refused) return refused;
    std::lock_guard lock(browser_->mutex);
    browser_->cast_tab = std::string(tab);
    browser_->cast_width = max_width;
    browser_->cast_height = max_height;
    browser_->sink = std::move(sink);
    ++browser_->cast_starts;
    return {};
  }
  // Works with no cast running. The last size and the start count are kept for the test to read.
  void stop_screencast() override {
    std::lock_guard lock(browser_->mutex);
    browser_->cast_tab.clear();
    browser_->sink = nullptr;
  }
  void close() override {
    // The exchange lets one caller through, so an explicit close followed by the destructor adds
    // one to `closes`.
    if (closed_.exchange(true)) return;
    std::lock_guard lock(browser_->mutex);
    ++browser_->closes;
    browser_->cast_tab.clear();
    browser_->sink = nullptr;
  }
  bool running() override { return !closed_; }

 private:
  std::shared_ptr<FakeBrowser> browser_;
  std::atomic<bool> closed_{false};
};

// The returned function ignores its path and shares ownership of the FakeBrowser with each engine
// it makes. A launch is counted before its engine exists.
inline EngineLauncher fake_launcher(std::shared_ptr<FakeBrowser> browser) {
  return [browser](const std::filesystem::path&)
             -> std::expected<std::unique_ptr<BrowserEngine>, std::string> {
    {
      std::lock_guard lock(browser->mutex);
      ++browser->launches;
    }
    return std::make_unique<FakeEngine>(browser);
  };
}

}  // namespace pelko::browser::testing
