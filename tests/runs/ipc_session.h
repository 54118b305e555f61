#pragma once
// One live pelko-ipc process for a test: calls go in one line at a time, and every output line
// (answers, events, shell requests) is collected as it comes, so a test can wait for a turn to end
// before it sends the next call.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/json.h"
#include "platform/process.h"

namespace pelko::runs::testing {

class IpcSession {
 public:
  using Env = std::vector<std::pair<std::string, std::string>>;

  // An environment whose data, home, temporary, workspace and credential places all lie in
  // `root`, with only the system's programs on PATH.
  static Env private_env(const std::filesystem::path& root) {
    return {{"PATH", "/usr/bin:/bin"},
            {"XDG_DATA_HOME", (root / "data").string()},
            {"HOME", (root / "home").string()},
            {"TMPDIR", (root / "tmp").string()},
            {"PELKO_WORKSPACES", (root / "workspaces").string()},
            {"PELKO_ENV_FILE", (root / "pelko.env").string()}};
  }

  explicit IpcSession(const Env& env) {
    process::Command c;
    c.argv = {(std::filesystem::path(PELKO_BINARY_DIR) / "pelko-ipc").string()};
    c.clear_env = true;
    c.env_set = env;
    c.in = process::Stdio::Pipe;
    c.out = process::Stdio::Pipe;
    c.err = process::Stdio::Pipe;
    auto child = process::spawn(c);
    if (!child) {
      ADD_FAILURE() << child.error();
      return;
    }
    child_ = std::move(*child);
    reader_ = std::thread([this] { read_lines(child_.stdout_pipe().get(), false); });
    errors_ = std::thread([this] { read_lines(child_.stderr_pipe().get(), true); });
  }

  ~IpcSession() { close(); }

  pid_t pid() const { return child_.pid(); }

  // Sends one call; its answer's id.
  int call(const std::string& cmd, const Json& args) {
    std::string line = dump(Json{{"cmd", cmd}, {"args", args}}) + "\n";
    std::size_t done = 0;
    while (done < line.size()) {
      ssize_t n = ::write(child_.stdin_pipe().get(), line.data() + done, line.size() - done);
      if (n <= 0) {
        ADD_FAILURE() << "pelko-ipc no longer reads its input";
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    return ++sent_;
  }

  // The answer line of a call: {"id":N,"ok":...} or {"id":N,"err":...}.
  Json answer(int id, std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::optional<Json> found = wait_line(
        [&](const Json& l) { return l.contains("id") && l["id"].is_number() && l["id"] == id; }, 0,
        limit);
    if (!found) ADD_FAILURE() << "no answer to call " << id << "\n" << transcript();
    return found.value_or(Json());
  }

  // Calls and waits for the answer.
  Json run(const std::string& cmd, const Json& args) { return answer(call(cmd, args)); }

  // The first line at or after `from` that matches.
  std::optional<Json> wait_line(const std::function<bool(const Json&)>& match, std::size_t from,
                                std::chrono::seconds limit = std::chrono::seconds(120)) {
    std::unique_lock lock(mutex_);
    std::optional<Json> found;
    changed_.wait_for(lock, limit, [&] {
      for (std::size_t i = from; i < lines_.size(); ++i) {
        if (match(lines_[i])) {
          found = lines_[i];
          return true;
        }
      }
      return ended_;
    });
    return found;
  }

  // Waits for the "thread-updated" that ends the thread's turn, at or after line `from`.
  Json wait_settled(const std::string& thread_id, std::size_t from,
                    std::chrono::seconds limit = std::chrono::seconds(120)) {
    auto found = wait_line(
        [&](const Json& l) {
          return l.value("event", "") == "thread-updated" && l["payload"]["id"] == thread_id &&
                 l["payload"]["status"] != "running";
        },
        from, limit);
    if (!found) ADD_FAILURE() << "the turn of " << thread_id << " did not end\n" << transcript();
    return found ? (*found)["payload"] : Json();
  }

  std::size_t line_count() {
    std::lock_guard lock(mutex_);
    return lines_.size();
  }

  std::vector<Json> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

  // The events of one thread from line `from` on, as "name" or "thread-item:kind".
  std::vector<std::string> event_names(const std::string& thread_id, std::size_t from = 0) {
    std::vector<std::string> out;
    auto all = lines();
    for (std::size_t i = from; i < all.size(); ++i) {
      const Json& l = all[i];
      if (!l.contains("event")) continue;
      const Json& p = l["payload"];
      std::string id = p.contains("thread_id") ? p["thread_id"].get<std::string>()
                                               : p.value("id", std::string());
      if (id != thread_id) continue;
      std::string name = l["event"];
      if (name == "thread-item") name += ":" + p["kind"].get<std::string>();
      if (out.empty() || out.back() != name || name != "thread-delta") out.push_back(name);
    }
    return out;
  }

  // The answer line of a call as pelko-ipc wrote it (keys in its order); empty when none came.
  std::string answer_text(int id) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      const Json& l = lines_[i];
      if (l.contains("id") && l["id"].is_number() && l["id"] == id) return texts_[i];
    }
    return "";
  }

  std::string transcript() {
    std::string s;
    for (const auto& l : lines()) s += dump(l).substr(0, 400) + "\n";
    std::lock_guard lock(mutex_);
    return s + "stderr: " + stderr_;
  }

  std::string stderr_text() {
    std::lock_guard lock(mutex_);
    return stderr_;
  }

  // Ends the input and waits for pelko-ipc to exit; its exit status.
  int close() {
    if (closed_) return status_;
    closed_ = true;
    child_.stdin_pipe().reset();
    if (reader_.joinable()) reader_.join();
    if (errors_.joinable()) errors_.join();
    auto status = child_.wait();
    status_ = status && status->exited ? status->code : -1;
    return status_;
  }

 private:
  void read_lines(int fd, bool is_stderr) {
    std::string buffer;
    char chunk[65536];
    for (;;) {
      ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      buffer.append(chunk, static_cast<std::size_t>(n));
      if (is_stderr) continue;
      for (std::size_t nl; (nl = buffer.find('\n')) != std::string::npos;) {
        std::string text = buffer.substr(0, nl);
        Json line = Json::parse(text, nullptr, false);
        buffer.erase(0, nl + 1);
        if (line.is_discarded()) continue;
        {
          std::lock_guard lock(mutex_);
          lines_.push_back(std::move(line));
          texts_.push_back(std::move(text));
        }
        changed_.notify_all();
      }
    }
    std::lock_guard lock(mutex_);
    if (is_stderr) {
      stderr_ = buffer;
    } else {
      ended_ = true;
    }
    changed_.notify_all();
  }

  process::Child child_;
  std::thread reader_;
  std::thread errors_;
  int sent_ = 0;
  bool closed_ = false;
  int status_ = -1;

  std::mutex mutex_;  // guards lines_, texts_, ended_ and stderr_
  std::condition_variable changed_;
  std::vector<Json> lines_;
  std::vector<std::string> texts_;  // lines_ as written, one for one
  bool ended_ = false;
  std::string stderr_;
};

}  // namespace pelko::runs::testing
