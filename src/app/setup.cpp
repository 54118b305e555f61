#include "app/setup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "app/app.h"
#include "app/commands.h"
#include "app/commands_browser.h"
#include "app/dispatcher.h"
#include "app/event_sink.h"
#include "approvals/approval_server.h"
#include "background/background.h"
#include "browser/browser_registry.h"
#include "browser/chromium_engine.h"
#include "db/database.h"
#include "launched/job_loop.h"
#include "models/model_catalog.h"
#include "platform/text.h"
#include "runs/run_registry.h"
#include "runs/thread_create.h"
#include "schedules/runner.h"
#include "skills/skill_install.h"
#include "updates/updates.h"
#include "voice/voice_state.h"

namespace pelko::app {

namespace {

// A due schedule's thread goes through the same thread creation as `thread_start`. It holds the
// parts it needs rather than the App, which owns the loop that calls it.
schedules::ThreadStarter scheduled_thread_starter(const App& app) {
  return
      [runs = app.runs, db = app.db, events = app.events](const schedules::ThreadLaunch& launch) {
        runs::NewThread request;
        request.project_id = launch.project_id;
        request.provider = launch.provider;
        request.model = launch.model;
        request.effort = launch.effort;
        request.access = launch.access;
        request.worktree = launch.worktree;
        request.text = launch.text;
        return runs::create_thread_and_start(request, runs::ThreadServices{runs, db, events, {}});
      };
}

std::unique_ptr<background::BackgroundLoop> start_poll_loop(const App& app,
                                                            std::uint64_t interval_ms,
                                                            const std::string& version) {
  background::LoopContext context;
  context.db = app.db;
  context.start_thread = scheduled_thread_starter(app);
  // Launched work goes through the same thread creation, with the turn's usual cloud access.
  launched::JobLoop jobs{runs::ThreadServices{app.runs, app.db, app.events, {}}, version};
  if (jobs.version.empty()) jobs.version = launched::kProgramVersion;
  context.poll_cloud_jobs = [jobs = std::move(jobs)] { launched::run_local_agent_jobs(jobs); };
  return background::start_background_loop(std::move(context), interval_ms);
}

void spawn_update_task(host::Shell& shell, runs::RunRegistryPtr runs) {
  // `Updates` is registered once and never replaced; holding it weakly lets the task end with a
  // shell that goes away (tests), instead of reaching into it. Otherwise it runs as long as the
  // process.
  std::weak_ptr<updates::Updates> registered = shell.state().get<updates::Updates>();
  (void)updates::spawn_update_task(
      commands::update_host(shell), [registered] { return registered.lock(); }, std::move(runs));
}

}  // namespace

void sweep_stale_mcp_files_in(const std::filesystem::path& dir,
                              std::chrono::system_clock::time_point now) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return;
  const std::string_view prefix = kMcpFilePrefix;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const std::filesystem::path& path = it->path();
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) continue;
    auto modified = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) +
            std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    if (modified > now) continue;
    if (std::chrono::duration_cast<std::chrono::seconds>(now - modified).count() < 60) continue;
    std::string name = text::utf8_lossy(path.filename().native());
    if (name.size() < prefix.size() || !name.starts_with(prefix)) continue;
    // unlink never removes a folder, so a folder of that name stays.
    (void)::unlink(path.c_str());
  }
}

void sweep_stale_mcp_files() {
  const char* tmp = std::getenv("TMPDIR");
  std::filesystem::path dir = (tmp && *tmp) ? tmp : "/tmp";
  sweep_stale_mcp_files_in(dir, std::chrono::system_clock::now());
}

void on_tray_menu_event(host::Shell& shell, std::string_view item_id) {
  if (item_id == "desktop-show") {
    shell.show_main_window();
  } else if (item_id == "desktop-quit") {
    (void)shell.request_exit(0);
  }
}

void on_tray_icon_event(host::Shell& shell, const host::TrayIconEvent& event) {
  if (event.button != host::MouseButton::left) return;
  bool click = event.kind == host::TrayIconEvent::Kind::click && event.released;
  if (click || event.kind == host::TrayIconEvent::Kind::double_click) shell.show_main_window();
}

std::expected<void, std::string> setup_app(host::Shell& shell, const SetupInputs& inputs) {
  // 1-3. The tray menu.
  auto show = shell.make_tray_menu_item("desktop-show", fmt::format("Open {}", kProductName));
  if (!show) return std::unexpected(show.error());
  auto quit = shell.make_tray_menu_item("desktop-quit", fmt::format("Quit {}", kProductName));
  if (!quit) return std::unexpected(quit.error());
  auto menu = shell.make_tray_menu({std::move(*show), std::move(*quit)});
  if (!menu) return std::unexpected(menu.error());

  // 4. The tray icon; the program runs on without one.
  host::TrayIconSpec tray;
  tray.id = kTrayId;
  tray.tooltip = fmt::format("{} \u00b7 schedules running in background", kProductName);
  tray.menu = std::move(*menu);
  tray.icon = inputs.default_icon;
  tray.on_menu = [&shell](std::string_view id) { on_tray_menu_event(shell, id); };
  tray.on_icon = [&shell](const host::TrayIconEvent& e) { on_tray_icon_event(shell, e); };
  if (auto built = shell.build_tray_icon(std::move(tray)); !built) {
    std::fprintf(stderr, "Desktop tray unavailable; reopen the app to restore its window: %s\n",
                 built.error().c_str());
  }

  // 5-6. The application data folder and the database.
  auto data_dir = shell.app_data_dir();
  if (!data_dir) return std::unexpected(data_dir.error());
  auto db = db::prepare_database(*data_dir);
  if (!db) return std::unexpected(db.error());

  // 7. Files that earlier turns, reviews and updates left behind.
  sweep_stale_mcp_files();
  skills::tidy_skill_folders(**db);

  // 8-10. Registries, then the local MCP endpoint (the program runs on without it).
  std::shared_ptr<db::RunEventSink> events = make_run_event_sink({shell, shell, shell}, *db);
  auto runs = std::make_shared<runs::RunRegistry>();
  auto browsers = browser::new_browser_registry(
      inputs.cef_profile_root, browser::chromium_launcher(browser::find_chromium()));
  browsers->set_child_views(inputs.child_views);
  approvals::EndpointOptions endpoint;
  endpoint.turn_running = [weak = std::weak_ptr(runs)](std::string_view id) {
    auto registry = weak.lock();
    return registry && registry->run_is_registered(id);
  };
  if (auto server = approvals::start_approval_server(*db, events, browsers, endpoint)) {
    runs->set_approval_server(std::move(*server));
  }

  // 11-13. The managed values, in this order.
  shell.state().manage(std::make_shared<voice::VoiceState>(voice::voice_state_new(*data_dir)));
  shell.state().manage(models::new_model_catalog_cache());
  shell.state().manage(updates::build_update_settings(inputs.version));
  spawn_update_task(shell, runs);
  auto app = std::make_shared<App>(
      App{*data_dir / "worktrees", *db, runs, std::move(events), browsers, inputs.child_views});
  shell.state().manage(app);

  // 14. The background poll loop, last; App owns it, so it stops with the application. Only this
  // thread touches the field, before and at the exit.
  app->poll_loop = start_poll_loop(*app, background::read_poll_interval(), inputs.version);
  return {};
}

}  // namespace pelko::app
