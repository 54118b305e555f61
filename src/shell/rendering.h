#pragma once
// How the window draws. Where GL is done in software (no direct rendering on the display, so a
// CPU rasteriser, or no GL at all), GTK draws with cairo and the web views composite without GL:
// the GL paths then cost memory and start-up time for no gain. With hardware GL the toolkits keep
// their defaults.
//
// The check must be cheap and must not load a GL driver (loading Mesa's takes about 100 ms and
// tens of MiB), so it asks the display what it offers instead of making a GL context: an X server
// without DRI3, DRI2 or NVIDIA's GLX gives clients software GL only (Xvfb, Xvnc), and a Wayland
// session without a DRM render node has no GPU to render with.
#include <memory>
#include <string>
#include <vector>

namespace pelko::shell {

struct Rendering {
  bool software_gl = false;      // no hardware GL renderer is reachable
  bool cairo = false;            // this process set GSK_RENDERER=cairo for GTK
  bool web_acceleration = true;  // the web views may composite with GL
};

// What the display GTK is going to open offers.
struct DisplayFacts {
  enum class Kind { none, x11, wayland };
  Kind kind = Kind::none;
  std::vector<std::string> x11_extensions;  // the X server's extensions, for Kind::x11
  bool render_node = false;                 // a /dev/dri/renderD* node exists
  // The probe's X connection, still open. An X server resets when its last client leaves, and a
  // client that connects during the reset is refused: whoever opens the display next (GTK) lets
  // go of this only once its own connection stands.
  std::shared_ptr<void> x11_connection;
};

// Whether GL on that display is software; LIBGL_ALWAYS_SOFTWARE (null when unset) forces it.
bool is_software_gl(const DisplayFacts& display, const char* libgl_always_software);

// The choice for that answer; GSK_RENDERER already set is the person's and stays.
Rendering choose_rendering(bool software_gl, bool gsk_renderer_set);

// The facts of the display GTK picks: Wayland when a compositor is named and GDK_BACKEND does not
// point elsewhere, else X11 (one connection, one request), else none.
DisplayFacts probe_display();

// Probes (unless LIBGL_ALWAYS_SOFTWARE decides already) and sets GSK_RENDERER for software GL.
// Call before GTK initialises; `probe_connection`, when given, receives the probe's X connection to
// hold until GTK has opened the display.
Rendering prepare_rendering(std::shared_ptr<void>* probe_connection = nullptr);

}  // namespace pelko::shell
