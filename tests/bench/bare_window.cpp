// The floor the window benchmarks compare against: a GTK 4 window holding one WebKitGTK web view
// on a trivial page, nothing else. Prints "load_ms own_kib web_kib own_anon_kib web_anon_kib
// web_process_kib network_process_kib tree_kib" (start to the first finished page load, then the
// PSS of this process and of its descendants after an idle spell, their anonymous parts, the PSS
// of the engine's web and network processes among the descendants, and the distinct pages of the
// whole tree, -1 where they cannot be read), or with
// --typing=N, on a page holding a plain text area, the times from N key presses to their echoes
// in milliseconds, one line, then the times of N more to their drawn echoes, a second line.
//   --start-ns=N         the monotonic time the start counts from (default: this process's start)
//   --web-acceleration=never|default
//   --idle-ms=N          how long the window idles before the memory readings
//   --typing=N           time N key presses instead
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "bench/process_tree.h"
#include "bench/tree_pages.h"
#include "bench/x11_keys.h"

namespace {

const long long kStartNs = pelko::bench::monotonic_ns();

struct Run {
  long long start_ns = kStartNs;
  bool accelerate = true;
  int idle_ms = 10000;
  int typing = 0;
  WebKitWebView* view = nullptr;
  double load_ms = -1;
  GtkWindow* window = nullptr;
  bool done = false;
};

void finish(Run* run) {
  g_idle_add(
      +[](gpointer data) -> gboolean {
        auto* run = static_cast<Run*>(data);
        gtk_window_destroy(run->window);
        run->done = true;
        return G_SOURCE_REMOVE;
      },
      run);
}

// Runs `script` (an async function body) on the main thread; the future holds its answer.
std::future<std::string> run_script(Run* run, std::string script) {
  struct Call {
    Run* run;
    std::string script;
    std::promise<std::string> answer;
  };
  auto* call = new Call{run, std::move(script), {}};
  auto future = call->answer.get_future();
  g_main_context_invoke(
      nullptr,
      +[](gpointer data) -> gboolean {
        auto* call = static_cast<Call*>(data);
        webkit_web_view_call_async_javascript_function(
            call->run->view, call->script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
            +[](GObject* view, GAsyncResult* result, gpointer data) {
              std::unique_ptr<Call> call(static_cast<Call*>(data));
              JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                  WEBKIT_WEB_VIEW(view), result, nullptr);
              if (!value) {
                call->answer.set_value("error");
                return;
              }
              char* text = jsc_value_to_string(value);
              call->answer.set_value(text ? text : "");
              g_free(text);
              g_object_unref(value);
            },
            call);
        return G_SOURCE_REMOVE;
      },
      call);
  return future;
}

void time_typing(Run* run) {
  std::thread([run] {
    pelko::bench::X11Keys keys;
    if (!keys.ready()) {
      std::fprintf(stderr, "bare window: no XTEST\n");
      finish(run);
      return;
    }
    keys.point_at(300, 300);
    run_script(run, "document.querySelector('textarea').focus(); return 1;").get();
    // Pacing of the input, as in the program's own benchmark.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto times = pelko::bench::time_echoes(
        keys, run->typing, [run] { return run_script(run, pelko::bench::kAwaitEchoScript); });
    for (double ms : times) std::printf("%.2f ", ms);
    std::printf("\n");
    auto drawn = pelko::bench::time_echoes(
        keys, run->typing, [run] { return run_script(run, pelko::bench::kAwaitDrawnEchoScript); });
    for (double ms : drawn) std::printf("%.2f ", ms);
    std::printf("\n");
    std::fflush(stdout);
    finish(run);
  }).detach();
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* run = static_cast<Run*>(data);
  if (event != WEBKIT_LOAD_FINISHED || run->load_ms >= 0) return;
  run->load_ms = static_cast<double>(pelko::bench::monotonic_ns() - run->start_ns) / 1e6;
  if (run->typing > 0) {
    time_typing(run);
    return;
  }
  g_timeout_add(
      static_cast<guint>(run->idle_ms),
      +[](gpointer data) -> gboolean {
        auto* run = static_cast<Run*>(data);
        // The readings run on a thread so the main loop keeps serving the web view meanwhile.
        std::thread([run] {
          auto pss = pelko::bench::median_tree_pss(5, std::chrono::milliseconds(400));
          long tree = pelko::bench::tree_distinct_kib(getpid()).value_or(-1);
          std::printf("%.1f %ld %ld %ld %ld %ld %ld %ld\n", run->load_ms, pss.own_kib,
                      pss.others_kib, pss.own_anon_kib, pss.others_anon_kib, pss.web_kib,
                      pss.network_kib, tree);
          std::fflush(stdout);
          g_idle_add(
              +[](gpointer data) -> gboolean {
                auto* run = static_cast<Run*>(data);
                gtk_window_destroy(run->window);
                run->done = true;
                return G_SOURCE_REMOVE;
              },
              run);
        }).detach();
        return G_SOURCE_REMOVE;
      },
      run);
}

}  // namespace

int main(int argc, char** argv) {
  Run run;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.starts_with("--start-ns=")) run.start_ns = std::atoll(argv[i] + 11);
    if (arg == "--web-acceleration=never") run.accelerate = false;
    if (arg.starts_with("--idle-ms=")) run.idle_ms = std::atoi(argv[i] + 10);
    if (arg.starts_with("--typing=")) run.typing = std::atoi(argv[i] + 9);
  }
  if (!gtk_init_check()) {
    std::fprintf(stderr, "bare window: cannot open a display\n");
    return 1;
  }
  WebKitSettings* settings = webkit_settings_new();
  if (!run.accelerate) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "settings", settings, nullptr));
  g_object_unref(settings);
  run.view = WEBKIT_WEB_VIEW(view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &run);
  run.window = GTK_WINDOW(gtk_window_new());
  gtk_window_set_default_size(run.window, 1320, 860);  // the main window's size
  gtk_window_set_child(run.window, view);
  const char* page =
      run.typing > 0
          ? "<!doctype html><html><body><textarea rows=6 cols=80></textarea></body></html>"
          : "<!doctype html><html><body><p>Hello.</p></body></html>";
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page, nullptr);
  gtk_window_present(run.window);
  while (!run.done) g_main_context_iteration(nullptr, TRUE);
  return 0;
}
