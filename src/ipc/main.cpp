// pelko-ipc: runs the real setup step and dispatcher behind a recording shell and speaks JSON
// lines: one call per input line, one line per answer ({"id":N,"ok":...} or {"id":N,"err":...}),
// event and desktop request, in the order they happen. At the end of input it waits up to 60 s
// for answers still outstanding, then exits 0.
//
// Options: --serial waits for each answer before reading the next line.
// Environment (besides the application's own): PELKO_IPC_OPENER_ERROR makes the opener fail with
// that text, PELKO_IPC_TRAY_ERROR the tray icon, PELKO_IPC_HOLD_FOCUS=1 holds focus requests until
// the end of input. PELKO_IPC_FAKE_RUNS (thread ids, comma-separated) registers a run without a
// process for each thread and marks it running, as a turn start would.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "app/app.h"
#include "app/setup.h"
#include "config/app_config.h"
#include "db/database.h"
#include "db/store.h"
#include "ipc/input_line.h"
#include "ipc/line_writer.h"
#include "ipc/recording_shell.h"
#include "platform/json.h"
#include "platform/process.h"

namespace {

// Standard output: lines kept whole and in order, a burst of them written at once.
pelko::ipc::LineWriter& output() {
  static pelko::ipc::LineWriter writer(STDOUT_FILENO);
  return writer;
}

void print_line(const std::string& line) {
  output().write_line(line);
}

// Counts the calls still waiting for their answer.
struct Outstanding {
  std::mutex mutex;  // guards count
  std::condition_variable changed;
  int count = 0;

  void add() {
    std::lock_guard lock(mutex);
    ++count;
  }
  void done() {
    {
      std::lock_guard lock(mutex);
      --count;
    }
    changed.notify_all();
  }
  bool wait_all(std::chrono::seconds limit) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [this] { return count == 0; });
  }
};

pelko::app::SetupInputs setup_inputs(const std::filesystem::path& data_dir) {
  pelko::app::SetupInputs inputs;
  inputs.cef_profile_root = data_dir / "cef";
  inputs.version = pelko::config::app_config().version;
  auto icon = pelko::config::default_window_icon();
  if (!icon.rgba.empty()) {
    inputs.default_icon =
        pelko::host::Icon{{icon.rgba.begin(), icon.rgba.end()}, icon.width, icon.height};
  }
  return inputs;
}

void register_fake_runs(pelko::host::Shell& shell, std::string_view ids) {
  auto app = shell.state().get<pelko::app::App>();
  if (!app) return;
  while (!ids.empty()) {
    auto comma = ids.find(',');
    std::string id(ids.substr(0, comma));
    ids = comma == std::string_view::npos ? std::string_view() : ids.substr(comma + 1);
    if (id.empty()) continue;
    if (auto runs = app->runs->lock_runs()) (*runs)->emplace(id, pelko::runs::Run{});
    (void)pelko::db::update_thread_column(*app->db, id, pelko::db::ThreadColumn::status, "running");
  }
}

}  // namespace

int main(int argc, char** argv) {
  // What this program starts ends with it, as in the desktop program.
  pelko::process::watch_descendants();

  bool serial = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--serial") serial = true;
  }

  // Long temporary folders are replaced as at start-up, so per-turn files stay short.
  if (const char* tmp = std::getenv("TMPDIR"); tmp && std::string_view(tmp).size() > 60) {
    setenv("TMPDIR", "/tmp", 1);
  }

  std::filesystem::path data_dir = pelko::db::app_data_dir();
  pelko::ipc::RecordingShell shell(print_line, data_dir);
  if (const char* e = std::getenv("PELKO_IPC_OPENER_ERROR")) shell.set_opener_error(e);
  if (const char* e = std::getenv("PELKO_IPC_TRAY_ERROR")) shell.set_tray_error(e);
  const char* hold = std::getenv("PELKO_IPC_HOLD_FOCUS");
  if (hold && std::string_view(hold) == "1") shell.hold_focus();

  if (auto ready = pelko::app::setup_app(shell, setup_inputs(data_dir)); !ready) {
    output().flush();
    std::fprintf(stderr, "%s\n", ready.error().c_str());
    std::fflush(stderr);
    std::_Exit(101);
  }

  if (const char* ids = std::getenv("PELKO_IPC_FAKE_RUNS")) register_fake_runs(shell, ids);

  Outstanding outstanding;
  std::string line;
  for (long number = 1; std::getline(std::cin, line); ++number) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto answer = [number](bool ok, const std::string& value) {
      if (ok) {
        print_line(fmt::format("{{\"id\":{},\"ok\":{}}}", number, value));
      } else {
        print_line(
            fmt::format("{{\"id\":{},\"err\":{}}}", number, pelko::dump(pelko::Json(value))));
      }
    };
    auto input = pelko::ipc::parse_input_line(line);
    if (!input) {
      answer(false, input.error());
      continue;
    }
    outstanding.add();
    pelko::host::Call call{std::move(input->cmd), std::move(input->payload),
                           std::move(input->origin),
                           pelko::host::Responder([answer, &outstanding](pelko::host::Answer a) {
                             answer(a.ok, a.value);
                             outstanding.done();
                           })};
    pelko::ipc::deliver(shell, std::move(call));
    if (serial) outstanding.wait_all(std::chrono::seconds(60));
  }

  shell.release_focus();
  if (!outstanding.wait_all(std::chrono::seconds(60))) {
    std::fprintf(stderr, "pelko-ipc: answers still outstanding after 60 s\n");
  }
  output().flush();
  std::fflush(stderr);
  // Long-lived tasks (the poll loop) never end; leave without waiting for them.
  std::_Exit(0);
}
