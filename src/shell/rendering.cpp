/*
 * Decides, before GTK starts, whether drawing can count on hardware GL. prepare_rendering lets
 * LIBGL_ALWAYS_SOFTWARE decide first; otherwise probe_display gathers facts from the environment,
 * /dev/dri and the X server, and is_software_gl judges them. choose_rendering turns the answer
 * into settings. The judging and choosing steps depend on their arguments alone, while the
 * environment is read and written around them.
 */
#include "shell/rendering.h"

#include <stdlib.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>

namespace pelko::shell {

namespace {

// Unset, empty, "0" and "false" force nothing; other text does, even "False", since the comparison
// is case-sensitive.
bool forces_software(const char* value) {
  return value && *value && std::strcmp(value, "0") != 0 && std::strcmp(value, "false") != 0;
}

// GDK_BACKEND is a comma-separated list tried in order; "*" (or none) means Wayland, then X11.
DisplayFacts::Kind display_kind() {
  const char* backend = std::getenv("GDK_BACKEND");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* x11 = std::getenv("DISPLAY");
  bool has_wayland = wayland && *wayland;
  bool has_x11 = x11 && *x11;
  std::string_view list = backend && *backend ? backend : "*";
  while (!list.empty()) {
    std::string_view entry = list.substr(0, list.find(','));
    // The step drops the entry and its comma, capped for the last entry, which has none:
    // "x11,wayland" loses 4 characters, then 7 rather than 8, and the empty rest ends the loop.
    list.remove_prefix(std::min(list.size(), entry.size() + 1));
    bool any = entry == "*";
    if ((any || entry == "wayland") && has_wayland) return DisplayFacts::Kind::wayland;
    if ((any || entry == "x11") && has_x11) return DisplayFacts::Kind::x11;
  }
  return DisplayFacts::Kind::none;
}

bool has_render_node() {
  std::error_code ec;
  std::filesystem::directory_iterator it("/dev/dri", ec);
  if (ec) return false;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    if (it->path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

struct XcbDisconnect {
  void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};

// The X server's extensions, empty when it cannot be reached; `kept` holds the connection.
std::vector<std::string> x11_extensions(std::shared_ptr<void>& kept) {
  // xcb_connect returns an object even when it fails, so the deleter is attached before the error
  // check and frees it on that path too.
  std::shared_ptr<xcb_connection_t> connection(xcb_connect(nullptr, nullptr), XcbDisconnect{});
  if (xcb_connection_has_error(connection.get())) return {};
  // Handed over before the request, so the connection stays open for the caller even when no reply
  // comes.
  kept = connection;
  std::unique_ptr<xcb_list_extensions_reply_t, decltype(&std::free)> reply(
      xcb_list_extensions_reply(connection.get(), xcb_list_extensions(connection.get()), nullptr),
      &std::free);
  if (!reply) return {};
  std::vector<std::string> names;
  for (auto it = xcb_list_extensions_names_iterator(reply.get()); it.rem > 0; xcb_str_next(&it)) {
    names.emplace_back(xcb_str_name(it.data), xcb_str_name_length(it.data));
  }
  return names;
}

}  // namespace

bool is_software_gl(const DisplayFacts& display, const char* libgl_always_software) {
  if (forces_software(libgl_always_software)) return true;
  switch (display.kind) {
    case DisplayFacts::Kind::none:
      return true;
    case DisplayFacts::Kind::wayland:
      return !display.render_node;
    case DisplayFacts::Kind::x11: {
      constexpr std::array<std::string_view, 3> kDirect = {"DRI3", "DRI2", "NV-GLX"};
      // One match is enough for hardware GL: {"GLX", "DRI3"} gives false, {"GLX", "MIT-SHM"} gives
      // true. An empty list, as from an unreachable server, also gives true.
      return std::none_of(display.x11_extensions.begin(), display.x11_extensions.end(),
                          [&](const std::string& name) {
                            return std::find(kDirect.begin(), kDirect.end(), name) != kDirect.end();
                          });
    }
  }
  return true;
}

Rendering choose_rendering(bool software_gl, bool gsk_renderer_set) {
  if (!software_gl) return {};
  return Rendering{true, !gsk_renderer_set, false};
}

DisplayFacts probe_display() {
  DisplayFacts facts;
  facts.kind = display_kind();
  facts.render_node = has_render_node();
  if (facts.kind == DisplayFacts::Kind::x11) {
    facts.x11_extensions = x11_extensions(facts.x11_connection);
  }
  return facts;
}

Rendering prepare_rendering(std::shared_ptr<void>* probe_connection) {
  // A later shell of this process finds the value an earlier one set, which is no choice of the
  // person's.
  static bool set_here = false;
  const char* always_software = std::getenv("LIBGL_ALWAYS_SOFTWARE");
  const char* gsk = std::getenv("GSK_RENDERER");
  // A "cairo" found by the first call is the person's, since set_here is still false. Once a call
  // here has set it, "cairo" no longer counts as a choice, while another value still does.
  bool person_chose = gsk && !(set_here && std::strcmp(gsk, "cairo") == 0);
  bool software = forces_software(always_software);
  if (!software) {
    DisplayFacts display = probe_display();
    software = is_software_gl(display, nullptr);
    if (probe_connection) *probe_connection = std::move(display.x11_connection);
  }
  Rendering rendering = choose_rendering(software, person_chose);
  if (rendering.cairo) {
    ::setenv("GSK_RENDERER", "cairo", 1);
    set_here = true;
  }
  return rendering;
}

}  // namespace pelko::shell
