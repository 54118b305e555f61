#pragma once
// Pointer and key input through the X server, as a mouse and keyboard would send it (the XTEST
// extension, loaded at run time: the server has the extension, the machine only its library).
#include <X11/Xlib.h>
#include <dlfcn.h>

namespace pelko::testing {

class XTestInput {
 public:
  XTestInput() : display_(XOpenDisplay(nullptr)) {
    library_ = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
    if (library_) {
      motion_ = reinterpret_cast<Motion>(dlsym(library_, "XTestFakeMotionEvent"));
      button_ = reinterpret_cast<Button>(dlsym(library_, "XTestFakeButtonEvent"));
      key_ = reinterpret_cast<Key>(dlsym(library_, "XTestFakeKeyEvent"));
    }
  }
  ~XTestInput() {
    if (display_) XCloseDisplay(display_);
    if (library_) dlclose(library_);
  }
  XTestInput(const XTestInput&) = delete;
  XTestInput& operator=(const XTestInput&) = delete;

  bool ready() const { return display_ && motion_ && button_ && key_; }
  Display* display() const { return display_; }

  // Moves the pointer to (x, y) of the root window.
  void point_at(int x, int y) {
    motion_(display_, -1, x, y, 0);
    XSync(display_, False);
  }
  void press(unsigned button, bool down) {
    button_(display_, button, down ? True : False, 0);
    XSync(display_, False);
  }
  // A press and release of the key for `keysym`, with `modifier` held when it is not NoSymbol.
  void tap(KeySym keysym, KeySym modifier = NoSymbol) {
    KeyCode held = modifier == NoSymbol ? 0 : XKeysymToKeycode(display_, modifier);
    KeyCode code = XKeysymToKeycode(display_, keysym);
    if (held) key_(display_, held, True, 0);
    key_(display_, code, True, 0);
    key_(display_, code, False, 0);
    if (held) key_(display_, held, False, 0);
    XSync(display_, False);
  }

 private:
  using Motion = int (*)(Display*, int, int, int, unsigned long);
  using Button = int (*)(Display*, unsigned, Bool, unsigned long);
  using Key = int (*)(Display*, unsigned, Bool, unsigned long);
  Display* display_ = nullptr;
  void* library_ = nullptr;
  Motion motion_ = nullptr;
  Button button_ = nullptr;
  Key key_ = nullptr;
};

}  // namespace pelko::testing
