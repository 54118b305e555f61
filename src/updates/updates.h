#pragma once
// Self-update settings and status. Deciding whether self-update is on and the status record are
// here; the updater service (check, download, install) is not built yet.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json.h"
#include "platform/lock.h"

namespace pelko::updates {

inline constexpr const char* kOffByEnv = "Turned off by PELKO_DESKTOP_UPDATE_URL.";
inline constexpr const char* kOffLocalBuild =
    "Installed from a local build: scripts/install-local.sh updates it.";
inline constexpr const char* kNoUpdateReady = "No update is ready.";

struct UpdateStatus {
  std::string current;
  std::string phase;  // "off", "idle", "checking", "downloading", "ready", "failed"
  std::optional<std::string> reason;
  std::optional<std::string> version;
  std::optional<std::string> notes;
  std::optional<std::string> date;
  std::uint64_t downloaded = 0;
  std::optional<std::uint64_t> total;
  std::optional<std::int64_t> checked_at;
  std::optional<std::string> error;
  bool restart_queued = false;
};

// Keys in declared order: current, phase, reason, version, notes, date, downloaded, total,
// checkedAt, error, restartQueued.
OJson serialize_update_status(const UpdateStatus& status);

class Updates {
 public:
  Updates(std::optional<std::string> address, UpdateStatus status)
      : address_(std::move(address)), status_(std::move(status)) {}

  const std::optional<std::string>& address() const { return address_; }

  // A copy of the status; the empty status when its lock is poisoned.
  UpdateStatus status();
  // Clears restartQueued and answers the status after the change.
  UpdateStatus cancel_restart();

 private:
  const std::optional<std::string> address_;  // absent when self-update is off
  PoisonMutex<UpdateStatus> status_;
};

// The installation format recorded in the program file; none for a local build.
std::optional<std::string> recorded_bundle_type();

// Decides the update address from PELKO_DESKTOP_UPDATE_URL and the installation format, and
// builds the status at start. `cloud_base_url` is the cloud's address without trailing "/".
std::shared_ptr<Updates> build_update_settings(std::string version,
                                               std::optional<std::string> bundle_type,
                                               std::string_view cloud_base_url);

}  // namespace pelko::updates
