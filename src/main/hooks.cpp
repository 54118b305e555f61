#include "main/hooks.h"

#include <signal.h>

#include <cerrno>
#include <thread>
#include <utility>

#include "app/app.h"
#include "platform/tasks.h"

namespace pelko::main {

namespace {

bool group_alive(std::int32_t pgid) {
  return ::kill(-pgid, 0) == 0 || errno == EPERM;
}

}  // namespace

void on_window_event(shell::GtkShell& shell, std::string_view label, shell::WindowEvent& event) {
  switch (event.kind) {
    case shell::WindowEvent::Kind::focus_changed:
      if (event.focused) shell.restore_window_focus(label);
      return;
    case shell::WindowEvent::Kind::close_requested:
      // A failed hide lets the close go ahead.
      if (label == "main" && shell.hide_window(label)) event.prevent_close = true;
      return;
  }
}

bool focuses_after_load(std::string_view webview_label) {
  return webview_label == "main" || webview_label.starts_with("pip-");
}

void on_page_load(shell::GtkShell& shell, const host::CallContext& view, shell::PageLoad load) {
  if (load != shell::PageLoad::finished || !focuses_after_load(view.webview_label)) return;
  // Nobody waits for the focus request.
  (void)tasks::spawn_blocking([&shell, view] { (void)shell.focus_webview(view, false); });
}

void on_second_instance(shell::GtkShell& shell, std::vector<std::string>, std::string) {
  shell.show_main_window();
}

void on_run_event(shell::GtkShell& shell, shell::RunEvent event) {
  if (event != shell::RunEvent::exit) return;
  auto app = shell.state().get<app::App>();
  if (!app) return;
  // No schedule starts a turn while the runs are stopped.
  if (app->poll_loop) app->poll_loop->stop();
  main::stop_all_runs(*app->runs);
  main::close_all_browsers(*app->browsers);
}

StopReport stop_all_runs(runs::RunRegistry& registry, std::chrono::milliseconds grace) {
  StopReport report;
  std::vector<std::pair<std::string, std::int32_t>> found;
  {
    auto runs = registry.lock_runs();
    if (!runs) return report;
    for (const auto& [thread_id, run] : **runs) found.emplace_back(thread_id, run.pgid);
  }
  std::vector<std::int32_t> groups;
  for (const auto& [thread_id, pgid] : found) {
    if (runs::stop_run(registry, thread_id)) report.stopped.push_back(thread_id);
    if (pgid > 0) groups.push_back(pgid);
  }

  // The process ends right after the exit, so the stopped runs get their grace here rather
  // than from the delayed kill of a single stop.
  auto deadline = std::chrono::steady_clock::now() + grace;
  for (;;) {
    std::erase_if(groups, [](std::int32_t pgid) { return !group_alive(pgid); });
    if (groups.empty() || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (std::int32_t pgid : groups) {
    if (::kill(-pgid, SIGKILL) == 0) report.killed.push_back(pgid);
  }
  return report;
}

void close_all_browsers(browser::BrowserRegistry& registry) {
  // Every thread's Chromium ends with the program.
  browser::close_all_browsers(registry);
}

}  // namespace pelko::main
