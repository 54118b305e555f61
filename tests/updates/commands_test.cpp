// The update commands through the dispatcher, with the real setup step and a recording shell.
#include <gtest/gtest.h>

#include "app/app_fixture.h"
#include "update_fixture.h"

namespace pelko::testing {
namespace {

using namespace std::chrono_literals;

// Runs commands by name against a real loopback server and reads the results the way the web UI
// gets them: JSON answers and recorded event lines.
class UpdateCommands : public AppFixture {
 protected:
  // Registers `Updates` before the setup step, which then keeps it and starts its task with it.
  // A program without a recorded installation format: an install fails before any restart.
  void set_up_with_updates(std::optional<std::string> address) {
    updates::UpdaterOptions o;
    o.current_version = "1.2.3";
    o.pubkey = key_.config_pubkey();
    updates::UpdateStatus s;
    s.current = "1.2.3";
    // The starting phase is set by hand and has to fit the address: "off" without one, "idle" with
    // one.
    s.phase = address ? "idle" : "off";
    updates_ = std::make_shared<updates::Updates>(std::move(address), s,
                                                  std::make_shared<const updates::Updater>(o));
    ASSERT_TRUE(shell_->state().manage(updates_));
    set_up_app();
  }

  // Returns the payloads of the "update-status" events in the order they were sent, skipping other
  // lines. It reads the whole record on each call, so `back()` is the newest event.
  std::vector<Json> status_events() {
    std::vector<Json> out;
    for (const auto& line : rec_.lines()) {
      auto j = parse_json(line);
      if (j && j->contains("event") && (*j)["event"] == "update-status")
        out.push_back((*j)["payload"]);
    }
    return out;
  }

  TestKey key_;
  UpdateServer server_;
  std::shared_ptr<updates::Updates> updates_;
};

TEST_F(UpdateCommands, CheckQueueAndCancelThroughTheDispatcher) {
  std::string package = "package bytes";
  Json m = {{"version", "2.0.0"},
            {"url", server_.url("/pkg")},
            {"signature", key_.manifest_signature(package)}};
  server_.set_manifest(dump(m));
  PackageServing p;
  p.body = package;
  server_.set_package(p);
  set_up_with_updates(server_.manifest_url());

  auto checked = call("update_check");
  ASSERT_TRUE(checked.ok) << checked.value;
  auto answer = parse_json(checked.value);
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["phase"], "ready");
  EXPECT_EQ((*answer)["total"], package.size());
  std::vector<std::string> phases;
  for (const auto& e : status_events()) phases.push_back(e["phase"]);
  EXPECT_EQ(phases, (std::vector<std::string>{"checking", "downloading", "ready"}));

  auto app = shell_->state().get<app::App>();
  // With a run registered, the restart has to be queued instead of carried out.
  add_fake_run(*app->runs, "t1");
  auto queued = call("update_restart");
  ASSERT_TRUE(queued.ok) << queued.value;
  EXPECT_EQ(parse_json(queued.value).value()["restartQueued"], true);
  EXPECT_EQ(status_events().back()["restartQueued"], true);
  // The queue is part of the stored status, so a web UI that missed the event can still ask for
  // it.
  EXPECT_EQ(parse_json(call("update_status").value).value()["restartQueued"], true);

  auto cancelled = call("update_cancel_restart");
  ASSERT_TRUE(cancelled.ok);
  EXPECT_EQ(parse_json(cancelled.value).value()["restartQueued"], false);
  EXPECT_EQ(status_events().back()["restartQueued"], false);

  // Without a run the same command installs at once, and here it fails because the program has no
  // recorded format.
  remove_fake_run(*app->runs, "t1");
  auto refused = call("update_restart");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value,
            "The update could not be installed: this program was not installed from a package, so "
            "it cannot replace itself");
  // The failed install does not use up the update, so the phase stays "ready" and the user can try
  // again.
  EXPECT_EQ(parse_json(call("update_status").value).value()["phase"], "ready");
}

TEST_F(UpdateCommands, WithUpdatesOffCheckAnswersAndEmitsNothing) {
  set_up_with_updates(std::nullopt);
  auto checked = call("update_check");
  ASSERT_TRUE(checked.ok);
  EXPECT_EQ(parse_json(checked.value).value()["phase"], "off");
  EXPECT_TRUE(status_events().empty());
  // With updates off nothing can have been downloaded, so this gets the same sentence as any
  // install without a package.
  EXPECT_EQ(call("update_restart").value, "No update is ready.");
}

}  // namespace
}  // namespace pelko::testing
