/*
 * Gives tests a blocking call that runs a real program to its end and returns all it produced in a
 * TurnOutput. The calling thread reads stdout, splits it into lines and hands each JSON line to
 * the caller's parse function, while two async tasks write the prompt and drain stderr. The child
 * leads its own process group, so a timeout or the final cleanup can kill its descendants in that
 * group too.
 */
#pragma once
// Runs one agent turn for the tests: starts the program from an AgentCommand the way a turn does
// (explicit argv, no shell, PATH from agent_path_env then the command's pairs, its own process
// group, piped streams), feeds the prompt, and reads its output through a stream reader.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "agent/agent_cli.h"
#include "agent/agent_command.h"
#include "agent/agent_event.h"
#include "agent/agent_streams.h"
#include "platform/json.h"

extern char** environ;

namespace pelko::agent::testing {

struct TurnOutput {
  std::vector<Json> lines;  // every JSON line the program printed
  AgentEvents events;       // what the reader made of them
  std::string stderr_text;  // collect_agent_stderr's tail
  // Stays -1 when the spawn fails; otherwise it holds the raw waitpid status, to be read with
  // WIFEXITED and its kin.
  int wait_status = -1;
  bool timed_out = false;
  std::string spawn_error;
};

// The test process's environment without anything of a real agent set-up, with `set` on top.
inline std::vector<std::string> child_environment(
    const std::vector<std::pair<std::string, std::string>>& set) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    // Splitting at the first equals sign keeps values that contain one whole.
    auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    std::string name = entry.substr(0, eq);
    bool agent_var = name.starts_with("CLAUDE") || name.starts_with("ANTHROPIC_") ||
                     name.starts_with("CODEX_") || name.starts_with("OPENAI_");
    if (!agent_var) env[name] = entry.substr(eq + 1);
  }
  // Applied after the filter, so a test can put a CLAUDE or CODEX_ variable back; for a repeated
  // name the last pair wins.
  for (const auto& [k, v] : set) env[k] = v;
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

template <typename Parse>
TurnOutput run_agent_turn(const std::filesystem::path& program, const AgentCommand& cmd,
                          std::vector<std::pair<std::string, std::string>> test_env,
                          const std::filesystem::path& cwd, const std::string& prompt, Parse parse,
                          std::chrono::seconds limit = std::chrono::seconds(120)) {
  TurnOutput out;
  std::vector<std::pair<std::string, std::string>> set = std::move(test_env);
  // Order decides precedence: this PATH overrides one from test_env, and cmd.env can override
  // both.
  set.emplace_back("PATH", agent_path_env());
  for (const auto& pair : cmd.env) set.push_back(pair);
  std::vector<std::string> env = child_environment(set);

  std::vector<std::string> argv_store = {program.string()};
  argv_store.insert(argv_store.end(), cmd.args.begin(), cmd.args.end());
  std::vector<char*> argv;
  // These pointers aim into argv_store's strings, so that vector must not change until the spawn
  // is done.
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int in[2], o[2], e[2];
  // Close-on-exec keeps the parent's pipe ends out of the child; a child holding the write end of
  // its own stdin would never see it end. The dup2 copies on 0, 1 and 2 lose the flag and stay
  // open.
  if (::pipe2(in, O_CLOEXEC) || ::pipe2(o, O_CLOEXEC) || ::pipe2(e, O_CLOEXEC)) {
    out.spawn_error = std::strerror(errno);
    return out;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, o[1], 1);
  posix_spawn_file_actions_adddup2(&actions, e[1], 2);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  // The signal mask and ignored signals pass through exec, so the child gets an empty mask and
  // SIGPIPE's default action whatever the test process set.
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // Zero makes the child's pid its group id, which is what kill(-pid) below relies on.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(in[0]);
  ::close(o[1]);
  ::close(e[1]);
  // posix_spawn returns the error number itself instead of setting errno.
  if (rc != 0) {
    out.spawn_error = std::strerror(rc);
    ::close(in[1]);
    ::close(o[0]);
    ::close(e[0]);
    return out;
  }

  // Writing the prompt here in line could deadlock: the child may block on full output while this
  // thread blocks on its full stdin.
  auto writer =
      std::async(std::launch::async, [fd = in[1], prompt] { write_agent_prompt(fd, prompt); });
  auto collector = std::async(std::launch::async, [fd = e[0]] { return collect_agent_stderr(fd); });

  auto deadline = std::chrono::steady_clock::now() + limit;
  std::string buffer;
  auto take_line = [&](std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto json = parse_json(line);
    if (!json) return;
    // Parse runs before the JSON is moved into lines, since the move empties it.
    for (auto& ev : parse(*json)) out.events.push_back(std::move(ev));
    out.lines.push_back(std::move(*json));
  };
  char chunk[8192];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      out.timed_out = true;
      ::kill(-pid, SIGKILL);
      break;
    }
    pollfd p{o[0], POLLIN, 0};
    // A poll that times out or is interrupted goes round again, and the check above ends the turn
    // once no whole millisecond is left.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    ssize_t n = ::read(o[0], chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    buffer.append(chunk, static_cast<std::size_t>(n));
    for (std::size_t nl; (nl = buffer.find('\n')) != std::string::npos;) {
      take_line(buffer.substr(0, nl));
      buffer.erase(0, nl + 1);
    }
  }
  // The last line may come without a newline.
  if (!buffer.empty()) take_line(buffer);
  ::close(o[0]);
  ::waitpid(pid, &out.wait_status, 0);
  // Whatever the program left behind in its group goes too.
  ::kill(-pid, SIGKILL);
  // Joined after the group is killed, because a leftover process holding stderr open would keep
  // the collector waiting.
  writer.wait();
  out.stderr_text = collector.get();
  return out;
}

}  // namespace pelko::agent::testing
