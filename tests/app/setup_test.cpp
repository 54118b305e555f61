/*
 * Runs the application's setup step against the recording shell and checks what it leaves behind:
 * managed values, the database, the tray, the poll loop and a swept temporary folder. Two failures
 * are treated differently: a missing tray is reported and setup goes on, while a data folder that
 * cannot be used stops it. Most sweep tests call the sweep directly with a fixed time, and one
 * goes through the whole setup.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <typeindex>
#include <vector>

#include "app/app.h"
#include "app_fixture.h"
#include "models/model_catalog.h"
#include "updates/updates.h"
#include "voice/voice_state.h"

namespace pelko::testing {
namespace {

using SetupStep = AppFixture;

TEST_F(SetupStep, RegistersManagedValuesInOrderAndOpensTheDatabase) {
  set_up_app();
  auto order = shell_->state().registration_order();
  // The whole list is compared in order, so a new managed value has to be added here at its place.
  std::vector<std::type_index> expected{typeid(voice::VoiceState),
                                        typeid(models::ModelCatalogCache), typeid(updates::Updates),
                                        typeid(app::App)};
  EXPECT_EQ(order, expected);

  auto app = shell_->state().get<app::App>();
  ASSERT_TRUE(app);
  EXPECT_EQ(app->worktrees, data_dir() / "worktrees");
  // Setup only works out this path; the folder itself is not made yet.
  EXPECT_FALSE(std::filesystem::exists(app->worktrees));
  EXPECT_TRUE(std::filesystem::exists(data_dir() / "pelko-desktop.db"));
  auto endpoint = app->runs->approval_server();
  ASSERT_TRUE(endpoint);
  EXPECT_TRUE(endpoint->listening());
  EXPECT_NE(endpoint->port(), 0);
  EXPECT_EQ(shell_->state().get<voice::VoiceState>()->recordings_dir, data_dir() / "voice");
  EXPECT_EQ(shell_->state().get<updates::Updates>()->status().current, "1.2.3");
  EXPECT_EQ(call("approvals_waiting").value, "[]");
}

// The poll loop lives in App, and nothing it runs holds the App: with the shell the App goes,
// and with it the loop's thread (stopped and joined).
TEST_F(SetupStep, AppOwnsThePollLoopAndGoesWithTheShell) {
  set_up_app();
  // A weak pointer, because a shared one held by the test would itself keep the App alive and
  // expired() could never be true.
  std::weak_ptr<app::App> app = shell_->state().get<app::App>();
  ASSERT_TRUE(app.lock());
  EXPECT_TRUE(app.lock()->poll_loop);
  shell_.reset();
  EXPECT_TRUE(app.expired());
}

TEST_F(SetupStep, BuildsTheTrayAndItsHandlersWork) {
  set_up_app();
  const auto& tray = shell_->tray();
  ASSERT_TRUE(tray);
  EXPECT_EQ(tray->id, "pelko-background");
  EXPECT_EQ(tray->tooltip, "Pelko Desktop \u00b7 schedules running in background");
  ASSERT_EQ(tray->menu.items.size(), 2u);
  EXPECT_EQ(tray->menu.items[0].id, "desktop-show");
  EXPECT_EQ(tray->menu.items[0].label, "Open Pelko Desktop");
  EXPECT_EQ(tray->menu.items[1].id, "desktop-quit");
  EXPECT_EQ(tray->menu.items[1].label, "Quit Pelko Desktop");

  auto count = [&] { return rec_.lines().size(); };
  std::size_t before = count();
  // None of these four may do anything: the right button, a left click whose last field is false,
  // the pointer entering the icon, and an unknown menu id.
  tray->on_icon({host::TrayIconEvent::Kind::click, host::MouseButton::right, true});
  tray->on_icon({host::TrayIconEvent::Kind::click, host::MouseButton::left, false});
  tray->on_icon({host::TrayIconEvent::Kind::enter, host::MouseButton::left, true});
  tray->on_menu("something-else");
  EXPECT_EQ(count(), before);

  tray->on_icon({host::TrayIconEvent::Kind::click, host::MouseButton::left, true});
  auto lines = rec_.lines();
  // Opening writes two lines in a fixed order: the window is shown, then the event goes to it.
  ASSERT_EQ(lines.size(), before + 2);
  EXPECT_EQ(lines[before], R"({"shell":"show_main_window"})");
  EXPECT_EQ(lines[before + 1], R"({"event":"desktop-opened","payload":null,"to":"main"})");

  tray->on_icon({host::TrayIconEvent::Kind::double_click, host::MouseButton::left, true});
  tray->on_menu("desktop-show");
  // The double click and the menu entry each open the window again. Three openings of two lines
  // each make six.
  EXPECT_EQ(count(), before + 6);
  tray->on_menu("desktop-quit");
  EXPECT_EQ(rec_.lines().back(), R"({"shell":"exit","status":0})");
}

TEST_F(SetupStep, GoesOnWithoutATrayIcon) {
  // Must be set before set_up_app, which is where the tray gets built.
  shell_->set_tray_error("no status notifier host");
  ::testing::internal::CaptureStderr();
  set_up_app();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "Desktop tray unavailable; reopen the app to restore its window: no status notifier "
            "host\n");
  EXPECT_TRUE(shell_->state().get<app::App>());
  EXPECT_EQ(call("projects_list").value, "[]");
}

TEST_F(SetupStep, StopsWhenTheDatabaseCannotBePrepared) {
  // The application data folder is a file, so the database cannot be made in it.
  std::filesystem::create_directories(data_dir().parent_path());
  std::ofstream(data_dir()) << "not a folder";
  app::SetupInputs inputs;
  inputs.version = "1.2.3";
  auto result = app::setup_app(*shell_, inputs);
  ASSERT_FALSE(result);
  EXPECT_FALSE(result.error().empty());
  // A failed setup leaves no managed value registered.
  EXPECT_TRUE(shell_->state().registration_order().empty());
}

// Makes files of a chosen age by setting their timestamps relative to now_, so no test has to wait
// for a file to grow old.
class Sweep : public AppFixture {
 protected:
  std::filesystem::path make_file(const std::string& name, int age_seconds) {
    auto path = root_ / "tmp" / name;
    std::ofstream(path) << "{}";
    set_age(path, age_seconds);
    return path;
  }
  // AT_SYMLINK_NOFOLLOW changes a link's own times and not those of its target, which the link
  // test depends on. A negative age puts the time in the future.
  void set_age(const std::filesystem::path& path, int age_seconds) {
    auto when = now_ - std::chrono::seconds(age_seconds);
    auto since_epoch = when.time_since_epoch();
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec =
        std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }
  // A whole second, so ages are exact.
  std::chrono::system_clock::time_point now_ =
      std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
};

// The limit is inclusive: at 59 seconds a file stays, at 60 it goes. The name must start with
// "pelko-desktop-mcp-", dash included, so the bare prefix qualifies and the same name without the
// dash does not. A time in the future counts as not old, and a folder stays even when its name and
// age match.
TEST_F(Sweep, RemovesOnlyOldPerTurnFiles) {
  auto fresh = make_file("pelko-desktop-mcp-t1-1.json", 59);
  auto old = make_file("pelko-desktop-mcp-t1-2.json", 60);
  auto older = make_file("pelko-desktop-mcp-", 3600);
  auto short_name = make_file("pelko-desktop-mcp", 3600);
  auto other = make_file("other-file.json", 3600);
  auto future = make_file("pelko-desktop-mcp-future.json", -120);
  auto folder = root_ / "tmp" / "pelko-desktop-mcp-folder";
  std::filesystem::create_directory(folder);
  set_age(folder, 3600);

  app::sweep_stale_mcp_files_in(root_ / "tmp", now_);

  EXPECT_TRUE(std::filesystem::exists(fresh));
  EXPECT_FALSE(std::filesystem::exists(old));
  EXPECT_FALSE(std::filesystem::exists(older));
  EXPECT_TRUE(std::filesystem::exists(short_name));
  EXPECT_TRUE(std::filesystem::exists(other));
  EXPECT_TRUE(std::filesystem::exists(future));
  EXPECT_TRUE(std::filesystem::is_directory(folder));
}

TEST_F(Sweep, RemovesALinkNotItsTarget) {
  // The target is old as well, but its name lacks the prefix, so the sweep could delete it only by
  // following the link.
  auto target = make_file("target.json", 3600);
  auto link = root_ / "tmp" / "pelko-desktop-mcp-link.json";
  std::filesystem::create_symlink(target, link);
  set_age(link, 3600);
  app::sweep_stale_mcp_files_in(root_ / "tmp", now_);
  // is_symlink looks at the link itself, whereas exists would follow it.
  EXPECT_FALSE(std::filesystem::is_symlink(link));
  EXPECT_TRUE(std::filesystem::exists(target));
}

TEST_F(Sweep, SetupSweepsTheTemporaryFolder) {
  // Setup is not given now_ and goes by its own clock, so the time is taken afresh. Ages of 120
  // and 0 seconds lie far enough from the limit of 60 for a slow run not to matter.
  now_ = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  auto old = make_file("pelko-desktop-mcp-t9-9.json", 120);
  auto fresh = make_file("pelko-desktop-mcp-t9-10.json", 0);
  // The fixture points TMPDIR at root_ / "tmp", so that is the folder setup sweeps.
  set_up_app();
  EXPECT_FALSE(std::filesystem::exists(old));
  EXPECT_TRUE(std::filesystem::exists(fresh));
}

// Silent: no exception, not a word on standard output or error, and nothing made or removed.
TEST_F(Sweep, MissingFolderIsSilent) {
  auto old = make_file("pelko-desktop-mcp-t1-1.json", 3600);
  // Made before the snapshot below, so the link is part of the tree that must stay the same.
  std::filesystem::create_symlink(root_ / "gone", root_ / "dangling");
  auto tree = [&] {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root_))
      out.push_back(e.path().string());
    // Directory iteration has no fixed order, so the paths are sorted before two snapshots are
    // compared.
    std::sort(out.begin(), out.end());
    return out;
  };
  const auto before = tree();
  // Four ways for a folder to be missing: no such entry, a path below a regular file, a link to
  // nothing, and an empty path.
  for (const auto& dir : {root_ / "no-such-folder", old / "below-a-file", root_ / "dangling",
                          std::filesystem::path()}) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_NO_THROW(app::sweep_stale_mcp_files_in(dir, now_)) << dir;
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << dir;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << dir;
    EXPECT_EQ(tree(), before) << dir;
  }
  // This file has the name and age of one to be swept, so it would be gone if a missing folder
  // made the sweep fall back to the temporary one.
  EXPECT_TRUE(std::filesystem::exists(old));
}

}  // namespace
}  // namespace pelko::testing
