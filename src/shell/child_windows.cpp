// The windows of their own that child views move into (the browser pop-outs).
#include <fmt/format.h>

#include "shell/gtk_shell.h"
#include "shell/gtk_shell_impl.h"

namespace pelko::shell {

namespace {

template <typename F>
host::ShellResult on_main(MainQueue& queue, F fn) {
  auto done = queue.run_sync(std::move(fn));
  if (!done) return std::unexpected(done.error());
  return *done;
}

}  // namespace

host::ShellResult GtkShell::open_window(host::ChildWindowSpec spec) {
  return on_main(*impl_->queue, [this, spec = std::move(spec)]() mutable -> host::ShellResult {
    if (auto free = impl_->free_label(spec.label); !free) return free;
    WindowSpec window;
    window.label = spec.label;
    window.url = spec.url;
    window.title = spec.title;
    window.width = spec.width;
    window.height = spec.height;
    if (spec.min_width > 0) window.min_width = spec.min_width;
    if (spec.min_height > 0) window.min_height = spec.min_height;
    if (auto made = impl_->create_window(window); !made) return made;
    WindowEntry* entry = impl_->find_window(spec.label);
    entry->on_close_requested = std::move(spec.on_close_requested);
    entry->on_destroyed = std::move(spec.on_destroyed);
    entry->always_on_top = spec.always_on_top;
    return {};
  });
}

bool GtkShell::window_exists(std::string_view label) {
  auto done = impl_->queue->run_sync(
      [this, label = std::string(label)] { return impl_->find_window(label) != nullptr; });
  return done && *done;
}

host::ShellResult GtkShell::present_window(std::string_view label) {
  return on_main(*impl_->queue, [this, label = std::string(label)]() -> host::ShellResult {
    WindowEntry* window = impl_->find_window(label);
    if (!window) return std::unexpected(fmt::format("There is no window labelled {}.", label));
    gtk_window_present(window->window);
    return {};
  });
}

host::ShellResult GtkShell::destroy_window(std::string_view label) {
  return on_main(*impl_->queue, [this, label = std::string(label)]() -> host::ShellResult {
    WindowEntry* window = impl_->find_window(label);
    if (!window) return std::unexpected(fmt::format("There is no window labelled {}.", label));
    gtk_window_destroy(window->window);
    return {};
  });
}

std::vector<std::pair<std::string, host::ChildWindowState>> GtkShell::windows_with_prefix(
    std::string_view prefix) {
  using List = std::vector<std::pair<std::string, host::ChildWindowState>>;
  auto done = impl_->queue->run_sync([this, prefix = std::string(prefix)] {
    List out;
    for (const auto& window : impl_->windows) {
      if (!window->label.starts_with(prefix)) continue;
      host::ChildWindowState state;
      state.visible = gtk_widget_get_visible(GTK_WIDGET(window->window));
      state.always_on_top = window->always_on_top;
      out.emplace_back(window->label, state);
    }
    return out;
  });
  return done ? *done : List{};
}

std::uint64_t GtkShell::x11_window(std::string_view) {
  return 0;
}

}  // namespace pelko::shell
