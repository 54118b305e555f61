#pragma once
// The tray icon, its menu, and the port that builds them.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/ports.h"

namespace pelko::host {

// Tray menu entries as the setup step builds them.
struct TrayMenuItem {
  std::string id;
  std::string label;
  bool enabled = true;
  std::optional<std::string> accelerator;  // keyboard shortcut; none for the tray's items
};

struct TrayMenu {
  std::vector<TrayMenuItem> items;
};

enum class MouseButton { left, right, middle };

// What happened on the tray icon.
struct TrayIconEvent {
  enum class Kind { click, double_click, enter, move, leave };
  Kind kind = Kind::click;
  MouseButton button = MouseButton::left;
  bool released = true;  // for a click: reported when the button went up
};

// An icon image: raw RGBA, four bytes a pixel, row by row.
struct Icon {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct TrayIconSpec {
  std::string id;
  std::string tooltip;
  TrayMenu menu;
  std::optional<Icon> icon;
  std::function<void(std::string_view item_id)> on_menu;  // a menu item was chosen
  std::function<void(const TrayIconEvent&)> on_icon;      // something happened on the icon
};

class Tray {
 public:
  virtual ~Tray() = default;
  // The menu's parts, the same for every tray.
  std::expected<TrayMenuItem, std::string> make_tray_menu_item(std::string id, std::string label) {
    if (id.empty()) return std::unexpected(std::string("A menu item needs an id."));
    return TrayMenuItem{std::move(id), std::move(label), true, std::nullopt};
  }
  std::expected<TrayMenu, std::string> make_tray_menu(std::vector<TrayMenuItem> items) {
    return TrayMenu{std::move(items)};
  }
  virtual ShellResult build_tray_icon(TrayIconSpec spec) = 0;
};

}  // namespace pelko::host
