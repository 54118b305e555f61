// A turn with the real `codex` (pinned in tests/agents) through the built pelko-ipc, against a
// loopback fake of its model API and the application's own local MCP endpoint. The program is
// started through a small wrapper that records its world-readable command line
// (/proc/<pid>/cmdline) and the endpoint token from its environment before it becomes codex.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_models/fake_model_api.h"
#include "ipc/transcript_support.h"
#include "platform/json.h"
#include "platform/process.h"
#include "platform/uuid.h"

namespace pelko {
namespace {

namespace fs = std::filesystem;

using ::testing::HasSubstr;
using ::testing::Not;
using testing::read_file;

const fs::path kIpc = fs::path(PELKO_BINARY_DIR) / "pelko-ipc";
const fs::path kCodex = fs::path(PELKO_TEST_AGENTS_BIN) / "codex";

std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Reads pelko-ipc's output a line at a time, waiting at most until a deadline.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  // The next line whose JSON `pick` accepts; none when the output ends or time runs out.
  template <typename Pick>
  std::optional<Json> next(Pick pick, std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
      for (auto nl = buf_.find('\n'); nl != std::string::npos; nl = buf_.find('\n')) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        seen_ += line + "\n";
        auto parsed = parse_json(line);
        if (parsed && pick(*parsed)) return *parsed;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[4096];
      ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buf_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  const std::string& seen() const { return seen_; }

 private:
  int fd_;
  std::string buf_;
  std::string seen_;
};

class RealCodexThroughIpc : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kCodex)) << "The pinned agent programs are missing; run scripts/deps";
    for (const char* d : {"data", "home", "tmp", "projects/alpha"}) {
      fs::create_directories(root_ / d);
    }
    fs::create_directories(codex_home_);
    api_.write_codex_config(codex_home_);
    // The wrapper keeps its pid when it becomes codex, so its command line is the one codex runs
    // with.
    wrapper_ = root_ / "codex";
    std::ofstream(wrapper_) << "#!/bin/sh\n"
                            << "cat /proc/$$/cmdline > "
                            << shell_quote((root_ / "cmdline").string())
                            << "\nprintf '%s' \"$PELKO_DESKTOP_LOCAL_MCP_BEARER\" > "
                            << shell_quote((root_ / "bearer").string()) << "\nexec "
                            << shell_quote(kCodex.string()) << " \"$@\"\n";
    fs::permissions(wrapper_, fs::perms::owner_all);
  }

  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
    fs::remove_all(codex_home_, ec);
  }

  fakes::FakeModelApi api_;
  fs::path root_ = fs::temp_directory_path() / ("pelko-ipc-codex-" + new_uuid_v4());
  fs::path codex_home_ =
      fs::path(fakes::codex_home_parent(PELKO_BINARY_DIR)) / "agent-homes" / new_uuid_v4();
  fs::path wrapper_;
};

TEST_F(RealCodexThroughIpc, CommandLineHoldsNoEndpointTokenAndCodexReachesTheEndpoint) {
  api_.script_openai(fakes::ModelAnswer::text("Hello from codex."));

  process::Command command;
  command.argv = {kIpc.string()};
  command.clear_env = true;
  command.env_set = {{"PATH", "/usr/bin:/bin"},
                     {"XDG_DATA_HOME", (root_ / "data").string()},
                     {"HOME", (root_ / "home").string()},
                     {"TMPDIR", (root_ / "tmp").string()},
                     {"PELKO_DESKTOP_CODEX_BIN", wrapper_.string()},
                     {"CODEX_HOME", codex_home_.string()},
                     {"CODEX_API_KEY", "sk-codex-test-key"}};
  command.in = process::Stdio::Pipe;
  command.err = process::Stdio::Null;
  auto ipc = process::spawn(command);
  ASSERT_TRUE(ipc) << ipc.error();
  LineReader out(ipc->stdout_pipe().get());
  auto send = [&](const Json& line) {
    ASSERT_TRUE(fd::write_all(ipc->stdin_pipe().get(), dump(line) + "\n"));
  };
  auto answer_to = [](int id) {
    return [id](const Json& l) { return l.contains("id") && l["id"] == id; };
  };

  send({{"cmd", "project_add"}, {"args", {{"path", (root_ / "projects/alpha").string()}}}});
  auto project = out.next(answer_to(1), std::chrono::seconds(30));
  ASSERT_TRUE(project && project->contains("ok")) << out.seen();
  send({{"cmd", "thread_start"},
        {"args",
         {{"new",
           {{"project_id", (*project)["ok"]["id"]},
            {"provider", "codex"},
            {"model", "gpt-fake"},
            {"access", "edit"},
            {"text", "Say hello"}}}}}});
  auto started = out.next(answer_to(2), std::chrono::seconds(30));
  ASSERT_TRUE(started && started->contains("ok")) << out.seen();
  const std::string thread_id = (*started)["ok"]["id"];

  auto ended = out.next(
      [&](const Json& l) {
        if (l.value("event", "") != "thread-updated" || !l["payload"].is_object()) return false;
        const Json& p = l["payload"];
        return p.value("id", "") == thread_id && p.value("status", "") != "running";
      },
      std::chrono::seconds(90));
  ipc->stdin_pipe().reset();
  auto status = ipc->wait();
  ASSERT_TRUE(ended) << out.seen();
  EXPECT_EQ((*ended)["payload"]["status"], "done") << out.seen();
  ASSERT_TRUE(status && status->success());

  // The token reached codex in its environment and appears nowhere on its command line.
  std::string bearer = read_file(root_ / "bearer");
  EXPECT_EQ(bearer.size(), 64u);
  EXPECT_EQ(bearer.find_first_not_of("0123456789abcdef"), std::string::npos);
  std::string cmdline = read_file(root_ / "cmdline");
  ASSERT_FALSE(cmdline.empty());
  EXPECT_THAT(cmdline, Not(HasSubstr(bearer)));
  EXPECT_THAT(cmdline, HasSubstr("/mcp/" + thread_id + "\""));

  // codex listed the endpoint's tools with that token: the model was offered them.
  auto turns = api_.answered_openai();
  ASSERT_EQ(turns.size(), 1u) << out.seen();
  EXPECT_THAT(dump(turns[0].json()["tools"]), HasSubstr("ask_person"));
  EXPECT_THAT(turns[0].body, Not(HasSubstr(bearer)));
}

}  // namespace
}  // namespace pelko
