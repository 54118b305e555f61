// Installing: at once, or queued while agents run and done by the update task once none runs;
// the install flag that turn starts test; the packages of each installation format.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>

#include "support/wait.h"
#include "update_fixture.h"
#include "updates/install.h"

namespace pelko::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Has to match the refusal of the run registry word for word, as the tests compare the whole
// sentence.
constexpr const char* kTurnRefusal =
    "Pelko is installing an update. Wait for it to restart before starting an agent.";

// Each test starts with an update downloaded, a file standing in for the installed AppImage and a
// registry without runs. Tests then add runs, start the task or damage the file.
class Install : public UpdateFixture {
 protected:
  void SetUp() override {
    UpdateFixture::SetUp();
    appimage_ = root_ / "Pelko.AppImage";
    write_file(appimage_, "old program");
    fs::permissions(appimage_, fs::perms(0755));
    // `APPIMAGE` names the file that an install replaces. Pointing it into the test's folder is
    // what keeps installs away from anything else.
    env_.emplace("APPIMAGE", appimage_.string());
    updates_ = make_updates(server_.manifest_url());
    make_ready(*updates_);
    registry_ = std::make_shared<runs::RunRegistry>();
  }
  void TearDown() override {
    // The order matters: the task is stopped and waited for first, since a step in progress may
    // still use the host, the variable and the files that are taken away after it.
    if (task_) {
      task_->stop();
      // A step in progress finishes before the host goes away.
      EXPECT_TRUE(tasks_ended());
    }
    env_.reset();
    UpdateFixture::TearDown();
  }

  // The task takes its first turn after 10 ms and then one about every 20 ms. The hour between
  // checks is far longer than a test, so it checks at most once.
  void start_task() {
    updates::UpdateTaskTiming timing;
    timing.first_delay = 10ms;
    timing.check_every = 1h;
    timing.pause = 20ms;
    // The task holds `Updates` only weakly and asks for it through the callback, so a running task
    // does not keep it alive.
    std::weak_ptr<updates::Updates> weak = updates_;
    task_ = updates::spawn_update_task(
        task_host(), [weak] { return weak.lock(); }, registry_, timing);
  }

  // The host as a task holds it: the task lets go of it when its last step has ended.
  std::shared_ptr<updates::UpdateHost> task_host() {
    // The pointer leads to a member of the fixture, so its deleter must not free it. It sets a
    // flag instead, when the last copy is dropped, and that is how a test learns that the task has
    // really ended.
    auto released = std::make_shared<std::atomic<bool>>(false);
    released_.push_back(released);
    return std::shared_ptr<updates::UpdateHost>(&host_, [released](auto*) { *released = true; });
  }
  // Whether every stopped task has ended, waiting for a step in progress.
  bool tasks_ended() {
    // Stopping does not wait for a step in progress, hence this wait. It is true at once when no
    // task was started.
    return wait_for(10s, [&] {
      return std::ranges::all_of(released_, [](const auto& r) { return r->load(); });
    });
  }
  // Proves an absence, so it has to watch for the whole span and cannot end early on success.
  bool no_restart_for(std::chrono::milliseconds span) {
    return holds_for(span, [&] { return host_.restarts() == 0; });
  }

  fs::path appimage_;
  std::optional<ScopedEnv> env_;
  std::shared_ptr<updates::Updates> updates_;
  runs::RunRegistryPtr registry_;
  std::optional<updates::UpdateTask> task_;
  std::vector<std::shared_ptr<std::atomic<bool>>> released_;
};

TEST_F(Install, WithoutRunsItInstallsAndRestartsWhileTurnsAreRefused) {
  std::optional<std::string> refusal_during_restart;
  std::string file_at_restart;
  // The callback runs inside the restart, the one moment to see that turns are refused and that
  // the new file is already in place.
  host_.on_restart([&] {
    refusal_during_restart = refusal_of_turn_start(*registry_);
    file_at_restart = read_file(appimage_);
  });
  auto outcome = updates::install_update(*updates_, host_, *registry_);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_TRUE(outcome->restarted);
  EXPECT_EQ(host_.restarts(), 1);
  EXPECT_EQ(refusal_during_restart, kTurnRefusal);
  EXPECT_EQ(file_at_restart, package_);
  // Replacing the file keeps its mode, so the new program can be started like the old one.
  EXPECT_EQ(fs::status(appimage_).permissions() & fs::perms::all, fs::perms(0755));
  // While the flag stands, another install is refused too.
  EXPECT_EQ(updates::install_update(*updates_, host_, *registry_).error(),
            "An update is already being installed.");
}

TEST_F(Install, WithARunItQueuesAndTheTaskInstallsOnlyAfterTheRunEnds) {
  add_fake_run(*registry_, "t1");
  auto outcome = updates::install_update(*updates_, host_, *registry_);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_FALSE(outcome->restarted);
  EXPECT_TRUE(outcome->status.restart_queued);
  EXPECT_EQ(outcome->status.phase, "ready");
  auto emitted = host_.emitted();
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0].status["restartQueued"], true);
  // Queuing does not set the install flag. Turns may still start while the update waits, and the
  // flag is set only for the install itself.
  EXPECT_EQ(refusal_of_turn_start(*registry_), std::nullopt);

  std::optional<std::string> refusal_during_restart;
  host_.on_restart([&] { refusal_during_restart = refusal_of_turn_start(*registry_); });
  start_task();
  EXPECT_TRUE(no_restart_for(200ms));  // ten turns of the task with the run still there
  // The file is replaced together with the restart, not ahead of it, so it stays the old one while
  // the agent works.
  EXPECT_EQ(read_file(appimage_), "old program");

  remove_fake_run(*registry_, "t1");
  // Nobody calls the install again here: the task notices on one of its turns that no run is left.
  ASSERT_TRUE(host_.wait_for_restart());
  EXPECT_EQ(read_file(appimage_), package_);
  EXPECT_EQ(refusal_during_restart, kTurnRefusal);
  // The task's first turn found the update ready and did not check again.
  EXPECT_EQ(server_.manifest_requests(), 1);
}

TEST_F(Install, CancellingTheQueuedRestartPreventsTheInstall) {
  add_fake_run(*registry_, "t1");
  ASSERT_TRUE(updates::install_update(*updates_, host_, *registry_));
  // Drops the event of the queuing, so the single event counted below is that of the cancellation.
  host_.clear();
  auto status = updates::cancel_update_restart(*updates_, host_);
  EXPECT_FALSE(status.restart_queued);
  ASSERT_EQ(host_.emitted().size(), 1u);
  EXPECT_EQ(host_.emitted()[0].status["restartQueued"], false);

  start_task();
  remove_fake_run(*registry_, "t1");
  // With the run gone, only the cleared queue holds the install back. In 300 ms the task has its
  // 10 ms delay and about fourteen pauses of 20 ms, so it had many chances to install.
  EXPECT_TRUE(no_restart_for(300ms));
  EXPECT_EQ(read_file(appimage_), "old program");
  EXPECT_EQ(updates_->status().phase, "ready");
}

TEST_F(Install, AFailedInstallKeepsTheUpdateReadyAndClearsTheFlag) {
  // Without the file to replace, the install fails after it was let in, which tests the way back
  // out of it.
  fs::remove(appimage_);
  auto failed = updates::install_update(*updates_, host_, *registry_);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("The update could not be installed: the AppImage " +
                                         appimage_.string() + " is not there: "))
      << failed.error();
  EXPECT_EQ(host_.restarts(), 0);
  EXPECT_EQ(updates_->status().phase, "ready");
  EXPECT_TRUE(updates_->downloaded());
  // The flag must be cleared on failure, or no agent could start again until the program is
  // restarted by hand.
  EXPECT_EQ(refusal_of_turn_start(*registry_), std::nullopt);

  // Tried again once the file is back, it works.
  write_file(appimage_, "old program");
  // No new check is needed: the package was kept in memory through the failed attempt.
  ASSERT_TRUE(updates::install_update(*updates_, host_, *registry_));
  EXPECT_EQ(read_file(appimage_), package_);
}

TEST_F(Install, AFailedInstallOfTheTaskClearsTheQueueAndShowsTheSentence) {
  add_fake_run(*registry_, "t1");
  ASSERT_TRUE(updates::install_update(*updates_, host_, *registry_));
  // `emplace` first destroys the old guard, which puts back the earlier value, and then makes one
  // that unsets the variable. The install by the task is bound to fail, while the queue was filled
  // under normal conditions.
  env_.emplace("APPIMAGE", std::nullopt);
  start_task();
  remove_fake_run(*registry_, "t1");
  // Nobody waits for an answer from the task, so the failure can be seen only in the status.
  // Clearing the queue also ends the attempts; otherwise each turn of the task would try again.
  wait_for(10s, [&] { return !updates_->status().restart_queued; });
  auto status = updates_->status();
  EXPECT_FALSE(status.restart_queued);
  EXPECT_EQ(status.error,
            "The update could not be installed: APPIMAGE is not set, so the AppImage to replace "
            "is unknown");
  EXPECT_EQ(status.phase, "ready");
  // The failure is also sent as an event, with the same content as the stored status.
  EXPECT_EQ(host_.emitted().back().status, updates::serialize_update_status(status));
  EXPECT_EQ(host_.restarts(), 0);
}

TEST_F(Install, RefusesWhatCannotBeInstalled) {
  {
    // Sets the flag as an install in progress would. The block releases the lock before
    // `install_update` needs it.
    auto flag = registry_->lock_installing_update();
    ASSERT_TRUE(flag);
    **flag = true;
  }
  EXPECT_EQ(updates::install_update(*updates_, host_, *registry_).error(),
            "An update is already being installed.");
  {
    // Cleared again, so the next refusal can only come from the missing package.
    auto flag = registry_->lock_installing_update();
    **flag = false;
  }
  auto idle = make_updates(server_.manifest_url());
  EXPECT_EQ(updates::install_update(*idle, host_, *registry_).error(), "No update is ready.");
  EXPECT_EQ(host_.restarts(), 0);
  EXPECT_EQ(read_file(appimage_), "old program");
}

TEST_F(Install, ThePoisonedRunsLockCountsAsBusy) {
  try {
    // The exception destroys the guard during unwinding, and that marks the lock as poisoned for
    // everyone who takes it later.
    auto runs = registry_->lock_runs();
    throw std::runtime_error("a task failed");
  } catch (const std::runtime_error&) {
  }
  auto outcome = updates::install_update(*updates_, host_, *registry_);
  ASSERT_TRUE(outcome) << outcome.error();
  // When the runs cannot be read, an agent may still be working. The install is queued instead of
  // carried out, and the file stays as it was.
  EXPECT_TRUE(outcome->status.restart_queued);
  EXPECT_EQ(read_file(appimage_), "old program");
}

TEST_F(Install, TheTaskChecksFirstAndThenOnlyAfterItsInterval) {
  // Unlike `updates_`, this object has no update ready, so the first turn of the task does go to
  // the server.
  auto fresh = make_updates(server_.manifest_url());
  server_.set_manifest(R"({"version":"0.2.2"})");
  updates::UpdateTaskTiming timing;
  timing.first_delay = 10ms;
  timing.check_every = 1h;
  timing.pause = 10ms;
  // `make_ready` in `SetUp` has already asked for the manifest, so requests are counted from here.
  int before = server_.manifest_requests();
  std::weak_ptr<updates::Updates> weak = fresh;
  auto task = updates::spawn_update_task(
      task_host(), [weak] { return weak.lock(); }, registry_, timing);
  ASSERT_TRUE(wait_for(10s, [&] { return server_.manifest_requests() - before >= 1; }));
  // No second check within many of the task's pauses.
  EXPECT_TRUE(holds_for(300ms, [&] { return server_.manifest_requests() - before == 1; }));
  // `TearDown` looks after `task_` only. A task held in a local variable has to be stopped and
  // waited for by the test itself, while `fresh` and the host still exist.
  task.stop();
  EXPECT_TRUE(tasks_ended());
  EXPECT_EQ(server_.manifest_requests() - before, 1);
  EXPECT_EQ(fresh->status().phase, "idle");

  // A short interval checks again.
  timing.check_every = 30ms;
  before = server_.manifest_requests();
  auto often = updates::spawn_update_task(
      task_host(), [weak] { return weak.lock(); }, registry_, timing);
  // Three requests need at least two intervals to pass, which shows that the checks repeat.
  EXPECT_TRUE(wait_for(10s, [&] { return server_.manifest_requests() - before >= 3; }));
  often.stop();
  EXPECT_TRUE(tasks_ended());
}

// Packages of each format.

class Packages : public UpdateFixture {};

TEST_F(Packages, AnAppImageIsReplacedThroughItsLinkKeepingItsMode) {
  fs::path real = root_ / "real.AppImage";
  write_file(real, "old");
  fs::permissions(real, fs::perms(0640));
  fs::path link = root_ / "Pelko.AppImage";
  fs::create_symlink(real, link);
  ASSERT_TRUE(updates::replace_appimage(link, "new bytes"));
  // The link must survive: the new bytes go to the file it leads to, not into its place.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_file(real), "new bytes");
  // The old mode is kept and the owner's execute bit is added: 0640 with 0100 gives 0740, so the
  // program can be started.
  EXPECT_EQ(fs::status(real).permissions() & fs::perms::all, fs::perms(0740));
  // Nothing of the temporary file is left beside it.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(root_)) ++entries;
  // The two entries are the real file and the link.
  EXPECT_EQ(entries, 2);
}

TEST_F(Packages, DebAndRpmGoThroughThePackageManager) {
  // The last argument says whether the program already runs as root. If not, the command is put
  // behind `pkexec`.
  EXPECT_EQ(updates::package_install_command("deb", "/t/p.deb", true),
            (std::vector<std::string>{"dpkg", "-i", "/t/p.deb"}));
  EXPECT_EQ(updates::package_install_command("deb", "/t/p.deb", false),
            (std::vector<std::string>{"pkexec", "dpkg", "-i", "/t/p.deb"}));
  EXPECT_EQ(updates::package_install_command("rpm", "/t/p.rpm", false),
            (std::vector<std::string>{"pkexec", "rpm", "-U", "/t/p.rpm"}));
  // Into another root, as the packaging tests install.
  EXPECT_EQ(updates::package_install_command("deb", "/t/p.deb", true, "/scratch"),
            (std::vector<std::string>{"dpkg", "--root=/scratch", "-i", "/t/p.deb"}));
  // The two tools take the other root differently: `dpkg` as one word with '=', `rpm` as two
  // words.
  EXPECT_EQ(updates::package_install_command("rpm", "/t/p.rpm", false, "/scratch"),
            (std::vector<std::string>{"pkexec", "rpm", "--root", "/scratch", "-U", "/t/p.rpm"}));

  // Stand-ins for pkexec, dpkg and rpm record what they were given.
  fs::path bin = root_ / "bin";
  fs::create_directories(bin);
  auto script = [&](const char* name, const std::string& body) {
    write_file(bin / name, "#!/bin/sh\n" + body);
    fs::permissions(bin / name, fs::perms(0755));
  };
  // Runs its arguments directly, without asking for a password, so the test works for a normal
  // user and for root.
  script("pkexec", "exec \"$@\"\n");
  // Records the program path, the option and the package path, and copies the package, because the
  // original is deleted before the test can read it.
  const std::string record = "echo \"$0 $1 $2\" > \"$FAKE_OUT.args\"\ncp \"$2\" \"$FAKE_OUT\"\n";
  script("dpkg", record);
  script("rpm", record);
  fs::path tmp = root_ / "tmp";
  fs::create_directories(tmp);
  ScopedEnv path("PATH", bin.string() + ":" + std::getenv("PATH"));
  // Gives the package file a folder of its own, so an empty folder afterwards proves that it was
  // removed.
  ScopedEnv tmpdir("TMPDIR", tmp.string());
  ScopedEnv out("FAKE_OUT", (root_ / "installed").string());

  for (const char* format : {"deb", "rpm"}) {
    SCOPED_TRACE(format);
    auto installed = updates::install_package(std::string(format), package_);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(read_file(root_ / "installed"), package_);
    std::string args = read_file(root_ / "installed.args");
    bool deb = std::string(format) == "deb";
    // Only the beginning is compared, up to "pelko-desktop-update-", because the rest of the
    // temporary name is not known here.
    std::string expected = (bin / (deb ? "dpkg" : "rpm")).string() + (deb ? " -i " : " -U ") +
                           (tmp / "pelko-desktop-update-").string();
    EXPECT_EQ(args.substr(0, expected.size()), expected);
    EXPECT_TRUE(fs::is_empty(tmp)) << "the package file is removed afterwards";
  }

  // Writes two lines to the error output; only the last one, which names the actual error, belongs
  // in the sentence.
  script("dpkg",
         "echo 'dpkg: warning: something' >&2\necho 'dpkg: error: broken package' >&2\nexit 2\n");
  auto failed = updates::install_package(std::string("deb"), package_);
  ASSERT_FALSE(failed);
  // Root calls `dpkg` directly; otherwise the command starts with `pkexec`, which passes on the
  // status 2, and the sentence names the program that was started.
  std::string program = ::geteuid() == 0 ? "dpkg" : "pkexec";
  EXPECT_EQ(failed.error(), program + " ended with status 2: dpkg: error: broken package");
  EXPECT_TRUE(fs::is_empty(tmp));
}

// The packaging step writes the format after the tag in the program file; the reader takes what
// follows up to the first NUL, within the record.
TEST_F(Packages, TheFormatRecordedInAProgramFile) {
  const std::string tag = "PELKO_BUNDLE_TYPE=";
  struct Case {
    const char* what;
    std::string bytes;
    std::optional<std::string> format;
  };
  // The record is 32 bytes long: "deb" and 29 NULs fill it, and "more" lies outside. With 32 NULs
  // the format is empty, and the "rpm" after them must not be taken for it. Forty 'x' without a
  // NUL are cut to 32.
  const Case cases[] = {
      {"recorded",
       "\x7f"
       "ELF..." +
           tag + "deb" + std::string(29, '\0') + "more",
       "deb"},
      {"not recorded", "ELF" + tag + std::string(32, '\0') + "rpm", std::nullopt},
      {"no tag", "ELF PELKO_BUNDLE_TYP=deb", std::nullopt},
      {"tag at the end", "ELF" + tag, std::nullopt},
      {"longer than the record", tag + std::string(40, 'x'), std::string(32, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(root_ / "program", c.bytes);
    EXPECT_EQ(updates::bundle_type_in_file(root_ / "program"), c.format);
  }
  // A file that cannot be read counts as having no format, not as an error.
  EXPECT_EQ(updates::bundle_type_in_file(root_ / "missing"), std::nullopt);
  // This test program was built without a recorded format.
  EXPECT_EQ(updates::recorded_bundle_type(), std::nullopt);
  EXPECT_EQ(updates::bundle_type_in_file("/proc/self/exe"), std::nullopt);
}

TEST_F(Packages, OtherFormatsCannotBeInstalled) {
  // The sentence starts in lower case because `install_update` puts "The update could not be
  // installed: " in front of it.
  EXPECT_EQ(updates::install_package(std::nullopt, "x").error(),
            "this program was not installed from a package, so it cannot replace itself");
  // The unknown format is named in the sentence, and no command is run for it.
  EXPECT_EQ(updates::install_package(std::string("flatpak"), "x").error(),
            "packages of the installation format flatpak cannot be installed");
}

}  // namespace
}  // namespace pelko::testing
