/*
 * Stands in for the desktop by turning requests into JSON lines for a sink and giving back preset
 * answers. Plain requests are built as ordered JSON and go through record, while events and
 * channel messages are joined as text so that their payload is passed on unparsed. That payload
 * must therefore already be valid JSON, or the whole line is not. Focus requests can be made to
 * block until another thread releases them.
 */
#include "ipc/recording_shell.h"

#include <fmt/format.h>

#include "app/dispatcher.h"

namespace pelko::ipc {

namespace {

// {"key":value} with the value's JSON text written unchanged, so records keep their key order.
std::string raw_line(std::string_view first_key, std::string_view first_value,
                     std::string_view raw_key, std::string_view raw_json) {
  std::string line;
  // The 16 covers the 11 braces, colons, quotes and comma around the parts; escapes may still make
  // the string grow.
  line.reserve(raw_json.size() + first_key.size() + first_value.size() + raw_key.size() + 16);
  line += '{';
  append_json_string(line, first_key);
  line += ':';
  append_json_string(line, first_value);
  line += ',';
  append_json_string(line, raw_key);
  line += ':';
  line += raw_json;
  line += '}';
  return line;
}

}  // namespace

RecordingShell::RecordingShell(Sink sink, std::filesystem::path data_dir)
    : sink_(std::move(sink)), data_dir_(std::move(data_dir)) {}

RecordingShell::~RecordingShell() {
  release_focus();
}

void RecordingShell::record(const OJson& line) {
  sink_(dump(line));
}

void RecordingShell::hold_focus() {
  std::lock_guard lock(focus_mutex_);
  focus_held_ = true;
}

void RecordingShell::release_focus() {
  {
    // The flag changes under the mutex so that a waiter cannot miss the change between testing it
    // and going to sleep. All waiters are woken, since several focus requests may be held at once.
    std::lock_guard lock(focus_mutex_);
    focus_held_ = false;
  }
  focus_released_.notify_all();
}

host::ShellResult RecordingShell::emit(std::string_view event, std::string payload_json) {
  sink_(raw_line("event", event, "payload", payload_json));
  return {};
}

host::ShellResult RecordingShell::emit_to(std::string_view label, std::string_view event,
                                          std::string payload_json) {
  std::string line = raw_line("event", event, "payload", payload_json);
  // The closing brace is taken off to make room for one more member: {"event":"e","payload":null}
  // becomes {"event":"e","payload":null,"to":"main"}.
  line.pop_back();
  line += fmt::format(",\"to\":{}}}", dump(Json(label)));
  sink_(std::move(line));
  return {};
}

host::ShellResult RecordingShell::channel_send(const host::CallContext& owner,
                                               std::uint32_t channel_id, std::string message_json) {
  // Doubled braces are literal ones in the format string. The label goes through dump to be quoted
  // and escaped, while the message is inserted as it stands.
  sink_(fmt::format("{{\"channel\":{},\"label\":{},\"message\":{}}}", channel_id,
                    dump(Json(owner.webview_label)), message_json));
  return {};
}

bool RecordingShell::request_exit(int status) {
  // The exit is only recorded; the process keeps running, and the caller is told the request was
  // accepted.
  OJson line = {{"shell", "exit"}, {"status", status}};
  record(line);
  return true;
}

std::expected<std::filesystem::path, std::string> RecordingShell::app_data_dir() {
  return data_dir_;
}

void RecordingShell::show_main_window() {
  // The request is recorded before the event it causes, so a reader of the lines sees them in that
  // order.
  record(OJson{{"shell", "show_main_window"}});
  (void)emit_to("main", "desktop-opened", "null");
}

std::vector<std::string> RecordingShell::window_labels() {
  return {"main"};
}

bool RecordingShell::close_window(std::string_view label) {
  // Recorded for whatever label is asked for, though only "main" is reported as closed, in line
  // with window_labels.
  OJson line = {{"shell", "close_window"}, {"label", label}};
  record(line);
  return label == "main";
}

host::ShellResult RecordingShell::build_tray_icon(host::TrayIconSpec spec) {
  // A preset tray error returns before anything is recorded or kept, so tray() stays as it was.
  if (tray_error_) return std::unexpected(*tray_error_);
  OJson menu = OJson::array();
  for (const auto& item : spec.menu.items) {
    OJson entry = {{"id", item.id}, {"label", item.label}, {"enabled", item.enabled}};
    menu.push_back(std::move(entry));
  }
  // The record is made from spec before spec is moved into tray_ below. Of the icon it tells only
  // whether there is one, not its pixels.
  OJson line = {{"shell", "tray"},
                {"id", spec.id},
                {"tooltip", spec.tooltip},
                {"menu", std::move(menu)},
                {"icon", spec.icon.has_value()}};
  record(line);
  tray_ = std::move(spec);
  return {};
}

host::ShellResult RecordingShell::open_url(std::string_view url) {
  OJson line = {{"shell", "open_url"}, {"url", url}};
  record(line);
  // The preset error is applied after recording, so a failed attempt still shows up as a line;
  // open_path does the same.
  if (opener_error_) return std::unexpected(*opener_error_);
  return {};
}

host::ShellResult RecordingShell::open_path(const std::filesystem::path& path) {
  OJson line = {{"shell", "open_path"}, {"path", path.string()}};
  record(line);
  if (opener_error_) return std::unexpected(*opener_error_);
  return {};
}

host::ShellResult RecordingShell::notify(std::string_view title, std::string_view body) {
  OJson line = {{"shell", "notify"}, {"title", title}, {"body", body}};
  record(line);
  return {};
}

host::ShellResult RecordingShell::focus_webview(const host::CallContext& view, bool forced) {
  {
    // The lock covers only the wait and is let go before the sink is called, so a slow sink does
    // not block hold_focus or release_focus.
    std::unique_lock lock(focus_mutex_);
    focus_released_.wait(lock, [this] { return !focus_held_; });
  }
  OJson line = {{"shell", "focus_webview"}, {"label", view.webview_label}, {"forced", forced}};
  record(line);
  return {};
}

void deliver(host::Shell& shell, host::Call call) {
  if (app::deliver_call(shell, call)) return;
  call.responder.err(host::command_not_found(call.command));
}

}  // namespace pelko::ipc
