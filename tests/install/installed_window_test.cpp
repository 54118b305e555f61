// The tree `cmake --install` put under a DESTDIR starts under an X server and shows its window,
// whose class is the desktop entry's StartupWMClass and whose icon comes at every installed size.
#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "installed_program.h"

// After GoogleTest, whose names Xlib's macros would take.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace pelko::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct WindowClass {
  std::string name;
  std::string klass;
};

// What the X server holds of the program's top-level window.
class X11View {
 public:
  X11View() : display_(XOpenDisplay(nullptr)) {}
  ~X11View() {
    if (display_) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }

  std::optional<Window> find(const std::string& title) {
    Window root_return, parent;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, DefaultRootWindow(display_), &root_return, &parent, &children,
                    &count))
      return std::nullopt;
    std::optional<Window> found;
    for (unsigned i = 0; i < count && !found; ++i) {
      XWindowAttributes attributes;
      if (XGetWindowAttributes(display_, children[i], &attributes) &&
          attributes.map_state == IsViewable && name(children[i]) == title) {
        found = children[i];
      }
    }
    if (children) XFree(children);
    return found;
  }

  WindowClass window_class(Window window) {
    XClassHint hint{};
    WindowClass result;
    if (XGetClassHint(display_, window, &hint)) {
      if (hint.res_name) result.name = hint.res_name;
      if (hint.res_class) result.klass = hint.res_class;
      XFree(hint.res_name);
      XFree(hint.res_class);
    }
    return result;
  }

  // The sizes of the images in _NET_WM_ICON, in order.
  std::vector<std::pair<long, long>> icon_sizes(Window window) {
    std::vector<long> data = cardinals(window, "_NET_WM_ICON");
    std::vector<std::pair<long, long>> sizes;
    for (std::size_t at = 0; at + 2 <= data.size();) {
      long w = data[at], h = data[at + 1];
      sizes.emplace_back(w, h);
      at += 2 + static_cast<std::size_t>(w * h);
    }
    return sizes;
  }

 private:
  std::string name(Window window) {
    Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* value = nullptr;
    std::string text;
    if (XGetWindowProperty(display_, window, XInternAtom(display_, "_NET_WM_NAME", False), 0, 1024,
                           False, utf8, &type, &format, &items, &after, &value) == Success &&
        value) {
      text.assign(reinterpret_cast<char*>(value), items);
    }
    if (value) XFree(value);
    return text;
  }

  std::vector<long> cardinals(Window window, const char* property) {
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* value = nullptr;
    std::vector<long> out;
    if (XGetWindowProperty(display_, window, XInternAtom(display_, property, False), 0, 1L << 24,
                           False, XA_CARDINAL, &type, &format, &items, &after, &value) == Success &&
        value && format == 32) {
      auto* longs = reinterpret_cast<long*>(value);
      out.assign(longs, longs + items);
    }
    if (value) XFree(value);
    return out;
  }

  Display* display_;
};

TEST(InstalledWindow, StartsWithTheEntrysWindowClassAndTheIconAtEveryInstalledSize) {
  fs::path program = staged_prefix() / "bin" / "pelko-desktop";
  ASSERT_TRUE(fs::exists(program)) << "the install step did not run";
  auto entry =
      desktop_entry(staged_prefix() / "share" / "applications" / (kIdentifier + ".desktop"));

  TempDir home;
  InstalledProgram app(program, home.path(), {{"PELKO_DESKTOP_UPDATE_URL", "off"}});
  X11View x11;
  ASSERT_TRUE(x11.ok());
  std::optional<Window> window;
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!window && std::chrono::steady_clock::now() < deadline && app.running()) {
    window = x11.find("Pelko Desktop");
    if (!window) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(window) << "no window was shown";

  WindowClass klass = x11.window_class(*window);
  EXPECT_EQ(klass.name, kIdentifier);
  EXPECT_EQ(klass.klass, entry["StartupWMClass"]);

  // GTK sets the icon as it maps the window; it may come a moment later. It sends the sizes the
  // theme has from the smallest up, leaving out those that no longer fit in one X request (the
  // 256 and 512 px images, on a server with the basic request size).
  std::vector<long> sizes;
  deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    sizes.clear();
    for (auto [w, h] : x11.icon_sizes(*window)) {
      EXPECT_EQ(w, h);
      sizes.push_back(w);
    }
    if (sizes.size() >= 6) break;
    std::this_thread::sleep_for(100ms);
  }
  std::sort(sizes.begin(), sizes.end());
  sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
  std::vector<long> installed(kIconSizes.begin(), kIconSizes.end());
  ASSERT_GE(sizes.size(), 6u);
  EXPECT_EQ(sizes, std::vector<long>(installed.begin(), installed.begin() + sizes.size()));
  EXPECT_EQ(std::vector<long>(sizes.begin(), sizes.begin() + 6),
            (std::vector<long>{16, 24, 32, 48, 64, 128}));
}

}  // namespace
}  // namespace pelko::testing
