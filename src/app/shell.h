#pragma once
// The application shell as the core sees it: windows and web views, events, channels, tray, opener,
// notifications, exit and the managed values found by type. The GTK/WebKit shell implements it for
// the real window; pelko-ipc and the tests implement it with a recording back end.
//
// Every member may be called from any thread; an implementation that needs its main loop posts the
// work there. Answers, events and channel messages keep the order in which they were handed over.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/json.h"

namespace pelko::app {

// The web view that made a call: its own label and the label of its window. `local_page` is false
// for a page that is not the program's own content (a site in an agent browser view).
struct CallContext {
  std::string webview_label = "main";
  std::string window_label = "main";
  bool local_page = true;
};

// The arguments of one call: JSON text, or raw bytes sent in place of JSON.
struct Payload {
  enum class Kind { json, bytes };
  Kind kind = Kind::json;
  std::string data;  // the JSON text, or the bytes

  static Payload json(std::string text) { return {Kind::json, std::move(text)}; }
  static Payload bytes(std::string raw) { return {Kind::bytes, std::move(raw)}; }
};

// One answer to a call. On success `value` is the result's JSON text; on failure it is the error
// sentence, which the shell hands to the page as a JSON string.
struct Answer {
  bool ok = true;
  std::string value;
};

// Answers one call exactly once. Movable, not copyable; safe to use from any thread. A responder
// dropped without an answer answers the call with kNoAnswer, so no page waits forever.
class Responder {
 public:
  using Sink = std::function<void(Answer)>;
  static constexpr const char* kNoAnswer = "The command ended without an answer.";

  Responder() = default;
  explicit Responder(Sink sink) : sink_(std::move(sink)) {}
  Responder(Responder&& other) noexcept : sink_(std::exchange(other.sink_, nullptr)) {}
  Responder& operator=(Responder&& other) noexcept {
    if (this != &other) {
      finish_unanswered();
      sink_ = std::exchange(other.sink_, nullptr);
    }
    return *this;
  }
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder() { finish_unanswered(); }

  // Success with a value already written as JSON text.
  void ok_json(std::string json_text) { send({true, std::move(json_text)}); }
  void ok(const Json& value) { ok_json(dump(value)); }
  void ok(const OJson& value) { ok_json(dump(value)); }
  void ok_null() { ok_json("null"); }
  void err(std::string sentence) { send({false, std::move(sentence)}); }

  // Whether this responder still has to answer.
  bool pending() const { return static_cast<bool>(sink_); }

 private:
  void send(Answer answer) {
    if (!sink_) return;
    auto sink = std::exchange(sink_, nullptr);
    sink(std::move(answer));
  }
  void finish_unanswered() {
    if (sink_) err(kNoAnswer);
  }

  Sink sink_;
};

// One command call as the shell delivers it.
struct Call {
  std::string command;
  Payload payload;
  CallContext origin;
  Responder responder;
};

// Values that live as long as the application and are found by their type. Each type is registered
// at most once and never replaced.
class ManagedState {
 public:
  // False when a value of this type is already registered (the old one stays).
  template <typename T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = values_.emplace(std::type_index(typeid(T)), std::move(value));
    if (inserted) order_.emplace_back(typeid(T));
    return inserted;
  }

  // The registered value, or null.
  template <typename T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(std::type_index(typeid(T)));
    if (it == values_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

  // The types in the order in which they were registered.
  std::vector<std::type_index> registration_order() const {
    std::lock_guard lock(mutex_);
    return order_;
  }

 private:
  mutable std::mutex mutex_;  // guards values_ and order_
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
  std::vector<std::type_index> order_;
};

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

using ShellResult = std::expected<void, std::string>;

class Shell {
 public:
  virtual ~Shell() = default;

  // Events: the payload is JSON text. `emit` reaches every web view, `emit_to` those whose label
  // equals `label`.
  virtual ShellResult emit(std::string_view event, std::string payload_json) = 0;
  virtual ShellResult emit_to(std::string_view label, std::string_view event,
                              std::string payload_json) = 0;

  // A message on a channel that the calling page opened ("__CHANNEL__:{id}"); delivered to that
  // page in the order of the calls.
  virtual ShellResult channel_send(const CallContext& owner, std::uint32_t channel_id,
                                   std::string message_json) = 0;

  // Asks the main loop to exit with `status`. When the request cannot reach the main loop the
  // shell runs its exit clean-up and ends the process with `status` itself (and answers false).
  virtual bool request_exit(int status) = 0;

  // `<data folder>/com.pelko.desktop`.
  virtual std::expected<std::filesystem::path, std::string> app_data_dir() = 0;

  // Shows, unminimises and focuses the window labelled "main" and tells the page so.
  virtual void show_main_window() = 0;

  // Labels of the open windows, and closing one by label (false when there is none).
  virtual std::vector<std::string> window_labels() = 0;
  virtual bool close_window(std::string_view label) = 0;

  // Tray: items, the menu holding them, and the icon with its handlers.
  virtual std::expected<TrayMenuItem, std::string> make_tray_menu_item(std::string id,
                                                                       std::string label) = 0;
  virtual std::expected<TrayMenu, std::string> make_tray_menu(std::vector<TrayMenuItem> items) = 0;
  virtual ShellResult build_tray_icon(TrayIconSpec spec) = 0;

  // Opener: a URL or a folder with the desktop's default handler.
  virtual ShellResult open_url(std::string_view url) = 0;
  virtual ShellResult open_path(const std::filesystem::path& path) = 0;

  // A desktop notification.
  virtual ShellResult notify(std::string_view title, std::string_view body) = 0;

  // Whether the window with this label exists and has the keyboard focus; false when that cannot
  // be told. Notifications hold back while the person looks at the main window.
  virtual bool window_focused(std::string_view label) {
    (void)label;
    return false;
  }

  // Gives the keyboard focus to the calling web view's browser content; `forced` takes it even
  // from another child view of the same window. Blocking; called from the blocking pool.
  virtual ShellResult focus_webview(const CallContext& view, bool forced) = 0;

  ManagedState& state() { return state_; }

 private:
  ManagedState state_;
};

}  // namespace pelko::app
