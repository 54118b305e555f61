#include "main/desktop.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/app.h"
#include "app/dispatcher.h"
#include "app/setup.h"
#include "config/context.h"
#include "main/hooks.h"
#include "main/startup.h"
#include "platform/fd.h"
#include "platform/process.h"
#include "shell/single_instance.h"
#include "shell/web_runtime.h"

namespace pelko::main {

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

// The application context, built on a thread with an 8 MiB stack and joined at once.
config::AppContext build_context() {
  struct Job {
    std::optional<config::AppContext> context;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  int created = pthread_create(
      &thread, &attr,
      +[](void* data) -> void* {
        auto* job = static_cast<Job*>(data);
        try {
          job->context = config::build_app_context();
        } catch (...) {
          job->context.reset();
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (created != 0) {
    fatal(fmt::format("unable to create thread with 8MiB stack: {}", fd::errno_text(created)));
  }
  pthread_join(thread, nullptr);
  if (!job.context) {
    fatal("The generated application context failed unrecoverably during creation.");
  }
  return *job.context;
}

std::string working_folder() {
  std::vector<char> buffer(4096);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE || buffer.size() > (1u << 20)) return "";
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

app::SetupInputs setup_inputs(const config::AppContext& context,
                              std::filesystem::path profile_root) {
  app::SetupInputs inputs;
  inputs.cef_profile_root = std::move(profile_root);
  inputs.version = context.config->version;
  if (!context.window_icon.rgba.empty()) {
    inputs.default_icon =
        host::Icon{{context.window_icon.rgba.begin(), context.window_icon.rgba.end()},
                   context.window_icon.width,
                   context.window_icon.height};
  }
  return inputs;
}

}  // namespace

int run_desktop_app(const DesktopOptions& options) {
  // What this instance starts ends with it, however it ends. Forked first, while the process is
  // small, since the watcher keeps a copy of every page this process writes later.
  process::watch_descendants();

  // 1-2. The application context and its identifier.
  config::AppContext context = build_context();
  if (context.config->identifier != kIdentifier) {
    fatal(fmt::format(
        "assertion failed: the application identifier is \"{}\", not \"{}\"; a different "
        "identifier needs the development configuration file together with the development "
        "build feature",
        context.config->identifier, kIdentifier));
  }

  // 3. Give way to an instance that already runs.
  if (shell::forward_to_running_instance(context.config->identifier, process::own_arguments(),
                                         working_folder())) {
    return 0;
  }

  // 4-5. The temporary folder and the profile root.
  shorten_long_tmpdir();
  auto profile_root = prepare_chromium_profiles();
  if (!profile_root) {
    fatal("Could not prepare Chromium profiles: " + quote_text(profile_root.error()));
  }

  // 6. The web runtime.
  shell::WebRuntime& runtime = shell::web_runtime();
  runtime.configure({{{"gtk-version", "4"}}, *profile_root, true});

  // 7-8. Services, then hooks.
  shell::ShellBuilder builder;
  builder.single_instance(on_second_instance)
      .service(shell::Service::file_dialogs)
      .service(shell::Service::opener)
      .service(shell::Service::notifications)
      .service(shell::Service::updater);
  builder.on_page_load(on_page_load)
      .on_window_event(on_window_event)
      .setup([inputs = setup_inputs(context, *profile_root)](
                 shell::GtkShell& shell) -> std::expected<void, std::string> {
        app::SetupInputs with_views = inputs;
        with_views.child_views = &shell;
        if (auto ready = app::setup_app(shell, with_views); !ready) return ready;
        // The setup step runs on without the endpoint; say so once, since agents then get no
        // permission prompts and no questions reach the person.
        auto app = shell.state().get<app::App>();
        if (app && !app->runs->approval_server()) {
          std::fprintf(stderr,
                       "The local MCP endpoint could not start; Pelko Desktop runs on without "
                       "approvals and agent tools.\n");
        }
        return {};
      })
      .on_call(app::deliver_call);

  // 9. The application with its main window.
  auto built = builder.build(context, runtime);
  if (!built) fatal("Pelko Desktop could not start: " + built.error());
  // Tasks may still reach the shell until the process ends, so it is never destroyed.
  shell::GtkShell* shell = built->release();
  if (options.on_built) options.on_built(*shell);

  // 10. The main loop, until the exit.
  int status = shell->run(on_run_event);
  runtime.shutdown();
  return status;
}

int desktop_main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  if (!has_subprocess_arg(args)) return run_desktop_app();

  shell::WebRuntime& runtime = shell::web_runtime();
  int version = requested_api_version(args, runtime.api_version_switch());
  if (!runtime.supports_api_version(version)) {
    fatal(fmt::format("the loaded CEF library does not support CEF API version {}", version));
  }
  (void)runtime.execute_subprocess(args);
  return 0;
}

}  // namespace pelko::main
