// Frame children: a view that shows encoded images and reports the person's input on it.
#include "shell/gtk_shell.h"
#include "shell/gtk_shell_impl.h"

namespace pelko::shell {

namespace {
constexpr const char* kNoFrames = "This part of Pelko is not built yet.";
}  // namespace

host::ShellResult GtkShell::add_frame_child(host::FrameChildSpec) {
  return std::unexpected(std::string(kNoFrames));
}

host::ShellResult GtkShell::show_frame(std::string_view, std::vector<std::uint8_t>) {
  return std::unexpected(std::string(kNoFrames));
}

}  // namespace pelko::shell
