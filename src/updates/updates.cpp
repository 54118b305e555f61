/*
 * Drives an update from the check to the restart and keeps the status that the host shows.
 * Building the settings decides whether updates are off or which address is asked. A background
 * task then repeats one step: check and download when due, and install once a restart is queued
 * and no run is active. The status and the downloaded package sit behind separate locks, and the
 * package is stored before the phase becomes "ready", the only phase from which an install starts.
 */
#include "updates/updates.h"

#include <cstdlib>

#include <fmt/format.h>

#include "config/app_config.h"
#include "pelko/cloud_client.h"
#include "pelko/env_file.h"
#include "platform/clock.h"
#include "platform/tasks.h"
#include "platform/text.h"

namespace pelko::updates {

namespace {

constexpr std::chrono::milliseconds kProgressEvery{250};

// Clears the install flag after a failed install; a poisoned lock leaves it as it is.
void clear_installing(runs::RunRegistry& registry) {
  if (auto flag = registry.lock_installing_update()) **flag = false;
}

}  // namespace

OJson serialize_update_status(const UpdateStatus& s) {
  return s;
}

Updates::Updates(std::optional<std::string> address, UpdateStatus status,
                 std::shared_ptr<const Updater> updater)
    : address_(std::move(address)), updater_(std::move(updater)), status_(std::move(status)) {}

UpdateStatus Updates::status() {
  // If the lock cannot be taken, a default status is returned; callers take an empty phase as the
  // sign of that.
  auto guard = status_.lock();
  if (!guard) return UpdateStatus{};
  return **guard;
}

UpdateStatus Updates::change(UpdateHost* host, const std::function<void(UpdateStatus&)>& change) {
  auto guard = status_.lock();
  if (!guard) return UpdateStatus{};
  change(**guard);
  UpdateStatus copy = **guard;
  // Emitted while the lock is still held, so the host receives statuses in the order of the
  // changes. The host's code therefore runs under the status lock.
  if (host) host->emit_status(serialize_update_status(copy));
  return copy;
}

// The caller shares ownership, so the package it got stays valid even if another one is stored
// meanwhile.
std::shared_ptr<const DownloadedUpdate> Updates::downloaded() {
  auto guard = downloaded_.lock();
  if (!guard) return nullptr;
  return **guard;
}

void Updates::set_downloaded(std::shared_ptr<const DownloadedUpdate> downloaded) {
  if (auto guard = downloaded_.lock()) **guard = std::move(downloaded);
}

UpdaterOptions default_updater_options() {
  UpdaterOptions options;
  options.pubkey = config::app_config().updater.pubkey;
  // The environment file is read inside the function, so each request sees its current contents.
  options.http_client = [] {
    return cloud::cloud_http_client(cloud::read_env_file(cloud::env_file_path()).lines);
  };
  return options;
}

std::shared_ptr<Updates> build_update_settings(std::string version) {
  UpdateSettingsInputs inputs;
  inputs.cloud_base_url = [] {
    return cloud::cloud_base_url(cloud::read_env_file(cloud::env_file_path()).lines);
  };
  inputs.updater = default_updater_options();
  return build_update_settings(std::move(version), std::move(inputs));
}

std::shared_ptr<Updates> build_update_settings(std::string version, UpdateSettingsInputs inputs) {
  UpdaterOptions options = std::move(inputs.updater);
  // The version and format given here replace whatever the passed updater options held.
  options.current_version = version;
  options.bundle_type = inputs.bundle_type;
  auto updater = std::make_shared<const Updater>(std::move(options));

  UpdateStatus status;
  status.current = std::move(version);
  auto off = [&](const char* reason) {
    status.phase = "off";
    status.reason = reason;
    // Without an address, check_and_download_update returns the status at once and never reaches
    // the network.
    return std::make_shared<Updates>(std::nullopt, status, updater);
  };
  auto on = [&](std::string address) {
    status.phase = "idle";
    return std::make_shared<Updates>(std::move(address), status, updater);
  };

  // The variable is looked at before the installation format, so an address given here turns
  // updates on even for a local build. A blank value counts as unset.
  if (const char* env = std::getenv("PELKO_DESKTOP_UPDATE_URL")) {
    std::string_view value = text::trim(env);
    if (!value.empty()) {
      if (value == "off") return off(kOffByEnv);
      return on(std::string(value));
    }
  }

  // An AppImage can replace itself only while it knows its own file.
  bool enabled = inputs.bundle_type &&
                 (*inputs.bundle_type != "appimage" || std::getenv("APPIMAGE") != nullptr);
  if (!enabled) return off(kOffLocalBuild);
  std::string base = inputs.cloud_base_url ? inputs.cloud_base_url() : std::string();
  while (!base.empty() && base.back() == '/') base.pop_back();
  // Trailing slashes of the base are gone by now, so exactly one separates it from the path.
  return on(base + "/desktop/updates/latest.json");
}

UpdateStatus check_and_download_update(Updates& updates, UpdateHost& host) {
  if (!updates.address()) return updates.status();
  // A second caller does not wait for a check in progress but gets the status as it stands. The
  // permit is held until this function returns, download included.
  auto permit = updates.try_take_check_permit();
  if (!permit.owns_lock()) return updates.status();
  // Only a check makes the phase "ready", and this one holds the permit.
  UpdateStatus before = updates.status();
  // A package that is ready is kept and no newer one is looked for; an empty phase means that the
  // status lock failed.
  if (before.phase == "ready" || before.phase.empty()) return before;

  updates.change(&host, [](UpdateStatus& s) {
    s.phase = "checking";
    s.error.reset();
  });
  auto fail = [&](std::string text) {
    return updates.change(&host, [&](UpdateStatus& s) {
      s.phase = "failed";
      s.error = std::move(text);
      s.checked_at = now_millis();
    });
  };

  auto found = updates.updater().check(*updates.address());
  if (!found) return fail(std::move(found.error()));
  if (!*found) {
    return updates.change(&host, [](UpdateStatus& s) {
      s.phase = "idle";
      s.version.reset();
      s.checked_at = now_millis();
    });
  }
  UpdateInfo update = std::move(**found);
  // Counters from an earlier attempt are reset before the first piece arrives.
  updates.change(&host, [&](UpdateStatus& s) {
    s.phase = "downloading";
    s.version = update.version;
    s.notes = update.notes;
    s.date = update.date;
    s.downloaded = 0;
    s.total.reset();
    s.checked_at = now_millis();
  });

  auto clock = std::chrono::steady_clock::now();
  std::uint64_t received = 0;
  auto package = updates.updater().download(
      update, [&](std::size_t length, std::optional<std::uint64_t> total) {
        received += length;
        auto now = std::chrono::steady_clock::now();
        // Pieces arriving 100, 240 and 260 ms after the start cause one report, at 260 ms,
        // carrying the sum of all three. The last pieces may go unreported, so the final status
        // sets the full size itself.
        if (now - clock < kProgressEvery) return;
        clock = now;
        updates.change(&host, [&](UpdateStatus& s) {
          s.downloaded = received;
          s.total = total;
        });
      });
  if (!package) return fail(std::move(package.error()));

  // Read before the package is moved away on the next step.
  const std::uint64_t size = package->size();
  // Must come before the change to "ready", so that an install that sees this phase finds the
  // package.
  updates.set_downloaded(
      std::make_shared<const DownloadedUpdate>(DownloadedUpdate{update, std::move(*package)}));
  return updates.change(&host, [&](UpdateStatus& s) {
    s.phase = "ready";
    s.downloaded = size;
    s.total = size;
  });
}

std::expected<InstallOutcome, std::string> install_update(Updates& updates, UpdateHost& host,
                                                          runs::RunRegistry& registry) {
  UpdateStatus status = updates.status();
  if (status.phase.empty()) return std::unexpected(std::string(kPoisonedLock));
  if (status.phase != "ready") return std::unexpected(std::string(kNoUpdateReady));

  bool queue = false;
  {
    // The runs are counted and the flag is set under one lock, so no turn can start between the
    // two. The block ends before the host is told or the installer runs, so neither happens under
    // this lock.
    auto flag = registry.lock_installing_update();
    if (!flag) return std::unexpected(flag.error());
    if (**flag) return std::unexpected(std::string(kAlreadyInstalling));
    // A poisoned runs lock counts as busy.
    if (registry.count_active_runs() != 0) {
      queue = true;
    } else {
      // From here turn starts refuse: they test this flag under the same lock.
      **flag = true;
    }
  }
  if (queue) {
    // The flag stays clear here, so runs go on as usual; the background task tries again when none
    // is left.
    return InstallOutcome{false,
                          updates.change(&host, [](UpdateStatus& s) { s.restart_queued = true; })};
  }

  auto downloaded = updates.downloaded();
  if (!downloaded) {
    // Each failure after the flag was set must clear it, or turns would stay refused and later
    // installs would be told that one is already running.
    clear_installing(registry);
    return std::unexpected(std::string(kNoUpdateReady));
  }
  auto installed = updates.updater().install(downloaded->update, downloaded->package);
  if (!installed) {
    clear_installing(registry);
    return std::unexpected(fmt::format("The update could not be installed: {}", installed.error()));
  }
  // The flag stays set after a successful install, so no turn starts while the program is on its
  // way to restart.
  host.restart();
  return InstallOutcome{true, updates.status()};
}

UpdateStatus cancel_update_restart(Updates& updates, UpdateHost& host) {
  // Only withdraws the queued request; an install that has already begun is not stopped.
  return updates.change(&host, [](UpdateStatus& s) { s.restart_queued = false; });
}

namespace {

// Each scheduled step holds a shared pointer to this, which keeps it alive across the pauses.
struct TaskState {
  std::shared_ptr<UpdateHost> host;
  std::function<UpdatesPtr()> find_updates;
  runs::RunRegistryPtr registry;
  UpdateTaskTiming timing;
  std::shared_ptr<std::atomic<bool>> stopped;
  // Touched only by the task's one step in progress.
  bool checked = false;
  std::chrono::steady_clock::time_point last_check;
};

void task_step(const std::shared_ptr<TaskState>& task) {
  if (task->stopped->load()) return;
  UpdatesPtr updates = task->find_updates();
  // Returning without scheduling another step ends the task for good.
  if (!updates) return;
  auto now = std::chrono::steady_clock::now();
  // The first step checks at once. The time is taken before the check, so a failed one also waits
  // the full interval before the next attempt.
  if (!task->checked || now - task->last_check >= task->timing.check_every) {
    task->checked = true;
    task->last_check = now;
    check_and_download_update(*updates, *task->host);
  }
  // The stop flag is read again because the check above may have taken long.
  if (!task->stopped->load() && updates->status().restart_queued &&
      task->registry->count_active_runs() == 0) {
    auto installed = install_update(*updates, *task->host, *task->registry);
    if (!installed) {
      updates->change(task->host.get(), [&](UpdateStatus& s) {
        // Dropping the request keeps a failing install from being repeated after every pause. If a
        // run started in the meantime, install_update queues the restart again and the task simply
        // carries on.
        s.restart_queued = false;
        s.error = installed.error();
      });
    } else if (installed->restarted) {
      // The program is restarting; nothing is left for this task to do.
      return;
    }
  }
  if (task->stopped->load()) return;
  // Lets go of the updates object for the length of the pause, so the task does not keep it alive;
  // the next step looks it up anew.
  updates.reset();
  // Scheduled only at the end of a step, so two steps never overlap.
  tasks::run_after(task->timing.pause, [task] { task_step(task); });
}

}  // namespace

UpdateTask spawn_update_task(std::shared_ptr<UpdateHost> host,
                             std::function<UpdatesPtr()> find_updates,
                             runs::RunRegistryPtr registry, UpdateTaskTiming timing) {
  auto task = std::make_shared<TaskState>();
  task->host = std::move(host);
  task->find_updates = std::move(find_updates);
  task->registry = std::move(registry);
  task->timing = timing;
  task->stopped = std::make_shared<std::atomic<bool>>(false);
  // The handle shares the stop flag with the task, so setting it is seen by a step already in
  // progress.
  UpdateTask handle(task->stopped);
  tasks::run_after(timing.first_delay, [task] { task_step(task); });
  return handle;
}

}  // namespace pelko::updates
