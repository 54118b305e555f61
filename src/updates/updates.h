#pragma once
// Self-update: whether it is on and where the manifest lies, the status record that the web UI
// follows ("update-status"), one check with download, the install (at once, or queued until no
// agent runs) and the background task that checks every six hours.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json.h"
#include "platform/json_record.h"
#include "platform/lock.h"
#include "runs/run_registry.h"
#include "updates/install.h"
#include "updates/updater.h"

namespace pelko::updates {

// clang-format off
inline constexpr const char* kOffByEnv = "Turned off by PELKO_DESKTOP_UPDATE_URL.";
inline constexpr const char* kOffLocalBuild = "Installed from a local build: scripts/install-local.sh updates it.";
inline constexpr const char* kNoUpdateReady = "No update is ready.";
inline constexpr const char* kAlreadyInstalling = "An update is already being installed.";
inline constexpr const char* kStatusEvent = "update-status";
// clang-format on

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

PELKO_JSON_WRITER(UpdateStatus, current, phase, reason, version, notes, date, downloaded, total,
                  (checked_at, "checkedAt"), error, (restart_queued, "restartQueued"))

OJson serialize_update_status(const UpdateStatus& status);

// What self-update needs of the application: pushing the status to every window, and restarting.
class UpdateHost {
 public:
  virtual ~UpdateHost() = default;
  // Emits "update-status" with the status. Called with the status lock held, so that emissions
  // keep the order of the changes: it must not call back into `Updates`.
  virtual void emit_status(const OJson& status) = 0;
  // Ends this process and starts the program again; the real one returns only when that failed.
  virtual void restart() = 0;
};

// The downloaded package with the update it belongs to.
struct DownloadedUpdate {
  UpdateInfo update;
  std::string package;
};

class Updates {
 public:
  Updates(std::optional<std::string> address, UpdateStatus status,
          std::shared_ptr<const Updater> updater);

  const std::optional<std::string>& address() const { return address_; }
  const Updater& updater() const { return *updater_; }

  // A copy of the status; the empty status when its lock is poisoned.
  UpdateStatus status();

  // Applies `change` under the status lock and emits the result while still holding it (no
  // emission when `host` is null). The empty status when the lock is poisoned.
  UpdateStatus change(UpdateHost* host, const std::function<void(UpdateStatus&)>& change);

  // The downloaded update, shared so that a failed install leaves it in place.
  std::shared_ptr<const DownloadedUpdate> downloaded();
  void set_downloaded(std::shared_ptr<const DownloadedUpdate> downloaded);

  // The one check permit: a check runs only while it holds it.
  std::unique_lock<std::mutex> try_take_check_permit() {
    return std::unique_lock<std::mutex>(check_permit_, std::try_to_lock);
  }

 private:
  const std::optional<std::string> address_;  // absent when self-update is off
  const std::shared_ptr<const Updater> updater_;
  PoisonMutex<UpdateStatus> status_;
  PoisonMutex<std::shared_ptr<const DownloadedUpdate>> downloaded_;
  std::mutex check_permit_;  // held for the length of one check; guards nothing else
};

using UpdatesPtr = std::shared_ptr<Updates>;

// How self-update is decided at start; the defaults read the real program and environment.
struct UpdateSettingsInputs {
  // The recorded installation format.
  std::optional<std::string> bundle_type = recorded_bundle_type();
  // The cloud's base address, read only when the installation format turns updates on.
  std::function<std::string()> cloud_base_url;
  // The updater's options; `current_version` and `bundle_type` are filled in from the above.
  UpdaterOptions updater;
};

// The updater options of the real program: the configured public key and the cloud's HTTP client
// settings (roots, extra root) read anew for every request.
UpdaterOptions default_updater_options();

// From PELKO_DESKTOP_UPDATE_URL and the installation format: the address, or off with its
// reason; the status at start. The one-argument form uses the real program's inputs.
std::shared_ptr<Updates> build_update_settings(std::string version);
std::shared_ptr<Updates> build_update_settings(std::string version, UpdateSettingsInputs inputs);

// One check with download; answers the status afterwards.
UpdateStatus check_and_download_update(Updates& updates, UpdateHost& host);

// What a successful `install_update` did.
struct InstallOutcome {
  // The install was done and the host asked to restart (which, for the real host, does not come
  // back); false: agents run, so the restart is queued.
  bool restarted = false;
  UpdateStatus status;
};

// Installs the ready update and restarts, or queues the restart while runs are registered.
std::expected<InstallOutcome, std::string> install_update(Updates& updates, UpdateHost& host,
                                                          runs::RunRegistry& registry);

// Sets restartQueued false, emits and answers the status.
UpdateStatus cancel_update_restart(Updates& updates, UpdateHost& host);

struct UpdateTaskTiming {
  std::chrono::milliseconds first_delay = std::chrono::seconds(20);
  std::chrono::milliseconds check_every = std::chrono::seconds(21'600);
  std::chrono::milliseconds pause = std::chrono::seconds(15);
};

// The running update task. Dropping the handle leaves the task running; stop() ends it after
// the step in progress.
class UpdateTask {
 public:
  explicit UpdateTask(std::shared_ptr<std::atomic<bool>> stopped) : stopped_(std::move(stopped)) {}
  void stop() { stopped_->store(true); }

 private:
  std::shared_ptr<std::atomic<bool>> stopped_;
};

// Starts the update task on the task run time and returns at once. `find_updates` finds the
// managed `Updates` at every step; the task ends when it finds none.
UpdateTask spawn_update_task(std::shared_ptr<UpdateHost> host,
                             std::function<UpdatesPtr()> find_updates,
                             runs::RunRegistryPtr registry, UpdateTaskTiming timing = {});

}  // namespace pelko::updates
