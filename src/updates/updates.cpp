#include "updates/updates.h"

#include <cstdlib>

#include "platform/text.h"

namespace pelko::updates {

namespace {

template <typename T>
OJson or_null(const std::optional<T>& v) {
  return v ? OJson(*v) : OJson(nullptr);
}

}  // namespace

OJson serialize_update_status(const UpdateStatus& s) {
  OJson o = OJson::object();
  o["current"] = s.current;
  o["phase"] = s.phase;
  o["reason"] = or_null(s.reason);
  o["version"] = or_null(s.version);
  o["notes"] = or_null(s.notes);
  o["date"] = or_null(s.date);
  o["downloaded"] = s.downloaded;
  o["total"] = or_null(s.total);
  o["checkedAt"] = or_null(s.checked_at);
  o["error"] = or_null(s.error);
  o["restartQueued"] = s.restart_queued;
  return o;
}

UpdateStatus Updates::status() {
  auto guard = status_.lock();
  if (!guard) return UpdateStatus{};
  return **guard;
}

UpdateStatus Updates::cancel_restart() {
  auto guard = status_.lock();
  if (!guard) return UpdateStatus{};
  (*guard)->restart_queued = false;
  return **guard;
}

std::optional<std::string> recorded_bundle_type() {
  return std::nullopt;
}

std::shared_ptr<Updates> build_update_settings(std::string version,
                                               std::optional<std::string> bundle_type,
                                               std::string_view cloud_base_url) {
  UpdateStatus status;
  status.current = std::move(version);

  auto off = [&](const char* reason) {
    status.phase = "off";
    status.reason = reason;
    return std::make_shared<Updates>(std::nullopt, status);
  };
  auto on = [&](std::string address) {
    status.phase = "idle";
    return std::make_shared<Updates>(std::move(address), status);
  };

  if (const char* env = std::getenv("PELKO_DESKTOP_UPDATE_URL")) {
    std::string_view value = text::trim(env);
    if (!value.empty()) {
      if (value == "off") return off(kOffByEnv);
      return on(std::string(value));
    }
  }

  bool enabled = false;
  if (bundle_type) {
    enabled = *bundle_type != "appimage" || std::getenv("APPIMAGE") != nullptr;
  }
  if (!enabled) return off(kOffLocalBuild);
  std::string base(cloud_base_url);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return on(base + "/desktop/updates/latest.json");
}

}  // namespace pelko::updates
