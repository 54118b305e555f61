// The keys the interface keeps whatever holds the keyboard (a thread's browser clicked into, or
// nothing), and those that stay with whoever holds it.
#include "shell/keyboard.h"

#include <gtest/gtest.h>

namespace pelko::shell {
namespace {

TEST(Keyboard, TheInterfaceShortcutsAreTheWindowsAndNoOtherKeys) {
  constexpr auto ctrl = GDK_CONTROL_MASK;
  constexpr auto shift = GDK_SHIFT_MASK;
  constexpr auto alt = GDK_ALT_MASK;
  struct Case {
    const char* what;
    guint keyval;
    int state;
    bool interface;
  };
  const Case cases[] = {
      {"Ctrl N", GDK_KEY_n, ctrl, true},
      {"Ctrl K", GDK_KEY_k, ctrl, true},
      {"Ctrl P", GDK_KEY_p, ctrl, true},
      {"Meta K", GDK_KEY_k, GDK_META_MASK, true},
      {"Super K", GDK_KEY_k, GDK_SUPER_MASK, true},
      {"Ctrl Shift G", GDK_KEY_G, ctrl | shift, true},
      {"Ctrl Shift W", GDK_KEY_W, ctrl | shift, true},
      {"Ctrl Alt A", GDK_KEY_a, ctrl | alt, true},
      {"Ctrl +", GDK_KEY_plus, ctrl | shift, true},
      {"Ctrl =", GDK_KEY_equal, ctrl, true},
      {"Ctrl -", GDK_KEY_minus, ctrl, true},
      {"Ctrl keypad +", GDK_KEY_KP_Add, ctrl, true},
      {"Ctrl 0", GDK_KEY_0, ctrl, true},
      {"Ctrl 9", GDK_KEY_9, ctrl, true},
      // The page's own keys: typing, editing shortcuts, Tab and Escape.
      {"k", GDK_KEY_k, 0, false},
      {"Shift K", GDK_KEY_K, shift, false},
      {"Ctrl A", GDK_KEY_a, ctrl, false},
      {"Ctrl C", GDK_KEY_c, ctrl, false},
      {"Ctrl V", GDK_KEY_v, ctrl, false},
      {"Ctrl Z", GDK_KEY_z, ctrl, false},
      {"Ctrl Tab", GDK_KEY_Tab, ctrl, false},
      {"Escape", GDK_KEY_Escape, 0, false},
      {"Ctrl alone", GDK_KEY_Control_L, ctrl, false},
      // The same letters with other modifiers than the shortcut's.
      {"Ctrl Shift K", GDK_KEY_K, ctrl | shift, false},
      {"Ctrl Alt N", GDK_KEY_n, ctrl | alt, false},
      {"Ctrl G", GDK_KEY_g, ctrl, false},
      {"Ctrl Alt Shift G", GDK_KEY_G, ctrl | alt | shift, false},
      {"Ctrl Shift A", GDK_KEY_A, ctrl | shift, false},
      {"Ctrl Alt -", GDK_KEY_minus, ctrl | alt, false},
      {"Ctrl Shift 1 (!)", GDK_KEY_exclam, ctrl | shift, false},
      {"Alt 1", GDK_KEY_1, alt, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_interface_shortcut(c.keyval, GdkModifierType(c.state)), c.interface) << c.what;
  }
}

}  // namespace
}  // namespace pelko::shell
