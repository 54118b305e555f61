// The shell's builder: the services and hooks, then the display, the application and the
// configured windows.
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "shell/gobject_ptr.h"
#include "shell/gtk_shell_impl.h"
#include "shell/page_bridge.h"
#include "shell/paths.h"

namespace pelko::shell {

namespace {

// GTK 4 names window icons from the icon theme only. The icon theme holds every size an install
// put beside the program (<prefix>/share/icons, found from the program's own file as well as the
// desktop's data folders); the configured image goes into a theme folder of the program's own, for
// a program that runs where it was built.
void install_default_icon(const config::Icon& icon,
                          const std::optional<std::filesystem::path>& app_data,
                          const std::string& name) {
  GtkIconTheme* icons = gtk_icon_theme_get_for_display(gdk_display_get_default());
  std::error_code ec;
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    std::filesystem::path installed = program.parent_path().parent_path() / "share" / "icons";
    if (std::filesystem::is_directory(installed / "hicolor", ec)) {
      gtk_icon_theme_add_search_path(icons, installed.c_str());
    }
  }
  gtk_window_set_default_icon_name(name.c_str());
  if (!app_data) return;
  if (icon.width == 0 || icon.rgba.size() != std::size_t(icon.width) * icon.height * 4) return;
  std::filesystem::path theme = *app_data / "icons";
  std::filesystem::path folder =
      theme / "hicolor" / fmt::format("{}x{}", icon.width, icon.height) / "apps";
  std::filesystem::create_directories(folder, ec);
  if (ec) return;
  auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_data(
      icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
      static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr));
  std::filesystem::path file = folder / (name + ".png");
  std::filesystem::path part = folder / (name + ".png.part");
  if (!gdk_pixbuf_save(pixbuf.get(), part.c_str(), "png", nullptr, nullptr)) return;
  std::filesystem::rename(part, file, ec);
  if (ec) return;
  gtk_icon_theme_add_search_path(icons, theme.c_str());
}

}  // namespace

ShellBuilder& ShellBuilder::single_instance(SecondInstanceHook on_second_instance) {
  hooks_.on_second_instance = std::move(on_second_instance);
  return service(Service::single_instance);
}

ShellBuilder& ShellBuilder::service(Service service) {
  services_.push_back(service);
  return *this;
}

std::expected<std::unique_ptr<GtkShell>, std::string> ShellBuilder::build(
    const config::AppContext& context, const WebRuntime& runtime) {
  std::shared_ptr<void> probe_connection;
  Rendering rendering = prepare_rendering(&probe_connection);
  // The pages' scripts are light (the program's own interface): the script engine's first JIT
  // tier is enough for them, and without its optimising tiers each web process keeps about 5 MiB
  // less of compiled code and compiler pages. That tier compiles on the page's own thread: its
  // compiler threads would hold 1 to 2 MiB more and typing in the message box is no faster with
  // them. (No JIT at all would save 8 MiB, but slows typing by a tenth.) A value the person set
  // stays. Set before the first web process starts, which reads them.
  ::setenv("JSC_useDFGJIT", "0", 0);
  ::setenv("JSC_useConcurrentJIT", "0", 0);
  // The program name is the X11 window class, by which taskbars match windows to the desktop
  // entry; it must be set before the display opens.
  g_set_prgname(context.config->identifier.c_str());
  const bool display_open = gtk_init_check();
  probe_connection.reset();
  if (!display_open) {
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return std::unexpected(fmt::format("cannot open a display (DISPLAY={}, WAYLAND_DISPLAY={})",
                                       display ? display : "", wayland ? wayland : ""));
  }
  auto impl = std::make_unique<GtkShell::Impl>();
  impl->context = context;
  impl->runtime = runtime.options();
  impl->rendering = rendering;
  impl->services = services_;
  impl->hooks = std::move(hooks_);
  impl->key = new_invoke_key();
  const std::string& identifier = context.config->identifier;
  if (auto folder = data_folder()) {
    impl->data_dir = *folder / identifier;
  } else {
    impl->data_dir = std::unexpected(std::string(kNoDataFolder));
  }
  impl->queue = std::make_unique<MainQueue>(g_main_context_default());
  impl->delivery = std::make_unique<tasks::ThreadPool>("page-calls", 1, 1, std::chrono::minutes(1));
  impl->bus =
      GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));

  impl->app = GObjectPtr<GtkApplication>::adopt(
      gtk_application_new(identifier.c_str(), G_APPLICATION_NON_UNIQUE));
  GApplication* application = G_APPLICATION(impl->app.get());
  g_signal_connect(application, "activate", G_CALLBACK(+[](GApplication*, gpointer) {}), nullptr);
  GErrorOwner error;
  if (!g_application_register(application, nullptr, error.out())) {
    return std::unexpected(std::string(error.message()));
  }
  // The tray keeps the program running while no window is visible.
  g_application_hold(application);

  serve_pages(*impl);

  install_default_icon(context.window_icon,
                       impl->data_dir ? std::optional(*impl->data_dir) : std::nullopt, identifier);

  std::unique_ptr<GtkShell> shell(new GtkShell(std::move(impl)));
  GtkShell::Impl* self = shell->impl_.get();
  if (self->has(Service::single_instance) && self->bus) {
    self->single_instance = std::make_unique<SingleInstanceService>(
        self->bus.get(), identifier, [self](std::vector<std::string> args, std::string cwd) {
          if (self->hooks.on_second_instance && !self->exiting) {
            self->hooks.on_second_instance(*self->self, std::move(args), std::move(cwd));
          }
        });
  }
  for (const config::WindowConfig& window : context.config->windows) {
    if (!window.create) continue;
    if (auto created = self->create_window(window_spec(window)); !created) {
      return std::unexpected(created.error());
    }
  }
  return shell;
}

}  // namespace pelko::shell
