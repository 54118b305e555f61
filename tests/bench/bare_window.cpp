// The floor the window benchmarks compare against: a GTK 4 window holding one WebKitGTK web view
// on a trivial page, nothing else. Prints "load_ms own_kib web_kib" (start to the first finished
// page load, then the PSS of this process and of its descendants after an idle spell).
//   --start-ns=N         the monotonic time the start counts from (default: this process's start)
//   --web-acceleration=never|default
//   --idle-ms=N          how long the window idles before the memory readings
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

#include "bench/process_tree.h"

namespace {

const long long kStartNs = pelko::bench::monotonic_ns();

struct Run {
  long long start_ns = kStartNs;
  bool accelerate = true;
  int idle_ms = 10000;
  double load_ms = -1;
  GtkWindow* window = nullptr;
  bool done = false;
};

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* run = static_cast<Run*>(data);
  if (event != WEBKIT_LOAD_FINISHED || run->load_ms >= 0) return;
  run->load_ms = static_cast<double>(pelko::bench::monotonic_ns() - run->start_ns) / 1e6;
  g_timeout_add(
      static_cast<guint>(run->idle_ms),
      +[](gpointer data) -> gboolean {
        auto* run = static_cast<Run*>(data);
        // The readings run on a thread so the main loop keeps serving the web view meanwhile.
        std::thread([run] {
          auto pss = pelko::bench::median_tree_pss(5, std::chrono::milliseconds(400));
          std::printf("%.1f %ld %ld\n", run->load_ms, pss.own_kib, pss.others_kib);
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
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &run);
  run.window = GTK_WINDOW(gtk_window_new());
  gtk_window_set_default_size(run.window, 1200, 800);
  gtk_window_set_child(run.window, view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                            "<!doctype html><html><body><p>Hello.</p></body></html>", nullptr);
  gtk_window_present(run.window);
  while (!run.done) g_main_context_iteration(nullptr, TRUE);
  return 0;
}
