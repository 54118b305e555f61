// One check with download against the loopback update server: the status sequence, progress,
// and every way a check can fail.
#include <gtest/gtest.h>

#include <future>

#include "update_fixture.h"
#include "updates/minisign.h"

namespace pelko::testing {
namespace {

using namespace std::chrono_literals;
using updates::check_and_download_update;

using Check = UpdateFixture;

TEST_F(Check, FindsDownloadsAndVerifiesWithProgressAtMostEvery250ms) {
  PackageServing slow;
  slow.body = package_;
  // A piece comes every 120 ms, faster than progress may be emitted, so some pieces must pass
  // without an event.
  slow.piece = 1'000;
  slow.pause = 120ms;  // ten pieces over about 1.1 s
  offer_signed(slow);
  auto updates = make_updates(
      server_.url("/latest.json?v={{current_version}}&p={{target}}-{{arch}}-{{bundle_type}}"));

  auto status = check_and_download_update(*updates, host_);

  // The placeholders are filled in before the request: version 0.2.2, target linux, architecture
  // x86_64 and bundle type appimage.
  EXPECT_EQ(server_.last_manifest_target(), "/latest.json?v=0.2.2&p=linux-x86_64-appimage");
  EXPECT_EQ(status.phase, "ready");
  EXPECT_EQ(status.version, "0.3.0");
  EXPECT_EQ(status.notes, "Faster turns.");
  EXPECT_EQ(status.date, "2025-06-01 9:30:00.0 +00:00:00");
  EXPECT_EQ(status.downloaded, package_.size());
  EXPECT_EQ(status.total, package_.size());
  EXPECT_TRUE(status.checked_at);
  EXPECT_FALSE(status.error);
  // "ready" promises more than a status: the package bytes are held in memory, where the install
  // later takes them from.
  auto downloaded = updates->downloaded();
  ASSERT_TRUE(downloaded);
  EXPECT_EQ(downloaded->package, package_);
  EXPECT_EQ(downloaded->update.version, "0.3.0");

  auto emitted = host_.emitted();
  // With pieces at 0, 120, 240, 360 ms and so on, progress is due at about 360, 720 and 1080 ms.
  // Together with "checking", "downloading" and "ready" that makes about six events; five leaves
  // room for a slow machine.
  ASSERT_GE(emitted.size(), 5u);
  EXPECT_EQ(emitted.front().status["phase"], "checking");
  EXPECT_EQ(emitted[1].status["phase"], "downloading");
  EXPECT_EQ(emitted[1].status["downloaded"], 0);
  // The first "downloading" goes out before the server has answered, so the size is still unknown
  // and is null instead of 0.
  EXPECT_TRUE(emitted[1].status["total"].is_null());
  // The last event and the returned status must agree, so the web UI and the caller of the command
  // see the same result.
  EXPECT_EQ(emitted.back().status, updates::serialize_update_status(status));
  std::uint64_t last = 0;
  // Skips "checking" and the opening "downloading" at the front and "ready" at the back, which
  // leaves the progress events. Their byte counts must strictly grow, so none repeats the one
  // before.
  for (std::size_t i = 2; i + 1 < emitted.size(); ++i) {
    const OJson& s = emitted[i].status;
    EXPECT_EQ(s["phase"], "downloading");
    EXPECT_EQ(s["total"], package_.size());
    EXPECT_GT(s["downloaded"].get<std::uint64_t>(), last);
    last = s["downloaded"].get<std::uint64_t>();
    // Each progress emission comes at least 250 ms after the one before (the "downloading" one
    // included); a little slack for the recording itself.
    EXPECT_GE(emitted[i].at - emitted[i - 1].at, 240ms) << i;
  }
}

TEST_F(Check, APackageWithin250msGetsNoProgressBeforeReady) {
  offer_signed(quick());
  auto updates = make_updates(server_.manifest_url());
  EXPECT_EQ(check_and_download_update(*updates, host_).phase, "ready");
  // There is no closing progress event with the full byte count; the "ready" status brings it.
  EXPECT_EQ(host_.phases(), (std::vector<std::string>{"checking", "downloading", "ready"}));
}

TEST_F(Check, WithoutAnAnnouncedLengthTotalStaysNullUntilReady) {
  PackageServing chunked;
  chunked.body = package_;
  // Ten thousand bytes in pieces of 2'500 make four pieces, 300 ms apart. Each gap is longer than
  // the 250 ms limit, so progress events are certain to appear between "downloading" and "ready".
  chunked.piece = 2'500;
  chunked.pause = 300ms;
  chunked.announce_length = false;
  offer_signed(chunked);
  auto updates = make_updates(server_.manifest_url());

  auto status = check_and_download_update(*updates, host_);
  ASSERT_EQ(status.phase, "ready") << status.error.value_or("");
  // Once the download is complete its size is known, and `total` is filled in from it.
  EXPECT_EQ(status.total, package_.size());
  auto emitted = host_.emitted();
  ASSERT_GE(emitted.size(), 4u);
  // Starts at 1 to include the opening "downloading" event and leaves out "ready", the one event
  // with a total.
  for (std::size_t i = 1; i + 1 < emitted.size(); ++i) {
    EXPECT_TRUE(emitted[i].status["total"].is_null()) << i;
  }
}

TEST_F(Check, FailuresEndFailedAndKeepNothing) {
  // A second key pair, whose signatures are well formed but come from a key the updater does not
  // trust.
  TestKey stranger;
  struct Case {
    const char* name;
    std::function<void(UpdateFixture&)> serve;
    std::vector<std::string> phases;
    // Compared as a prefix, because the end of some sentences comes from the network or JSON code
    // and may vary.
    std::string error_start;
  };
  PackageServing half = quick();
  half.piece = 1'000;
  // The connection ends after 5'000 of the 10'000 bytes. With a length announced, the shortfall
  // shows against it; in the chunked variant only the missing end of the stream gives it away.
  half.cut_after = 5'000;
  PackageServing half_chunked = half;
  half_chunked.announce_length = false;
  PackageServing missing = quick();
  missing.status = 404;
  // The phases tell how far a check came. Signature failures belong to this list, even for text
  // that is no signature, because the signature is judged only after the package has arrived.
  const std::vector<std::string> download_failed{"checking", "downloading", "failed"};
  const std::vector<std::string> check_failed{"checking", "failed"};

  std::vector<Case> cases{
      {"bad signature",
       [&](UpdateFixture&) { offer(key_.manifest_signature("other bytes"), quick()); },
       download_failed, "The update's signature does not match the downloaded package."},
      {"plain signature of other bytes",
       [&](UpdateFixture&) { offer(key_.manifest_signature("other bytes", false), quick()); },
       download_failed, "The update's signature does not match the downloaded package."},
      {"wrong key id",
       [&](UpdateFixture&) { offer(stranger.manifest_signature(package_), quick()); },
       download_failed,
       "The update was signed with key " + updates::minisign::key_id_text(stranger.key_id()) +
           ", not with the trusted key " + updates::minisign::key_id_text(key_.key_id()) + "."},
      {"signature that is none", [&](UpdateFixture&) { offer("bm90IGEgc2lnbmF0dXJl", quick()); },
       download_failed, "The update's signature is not a minisign signature."},
      {"truncated download",
       [&](UpdateFixture&) { offer(key_.manifest_signature(package_), half); }, download_failed,
       "The update could not be downloaded: "},
      {"truncated chunked download",
       [&](UpdateFixture&) { offer(key_.manifest_signature(package_), half_chunked); },
       download_failed, "The update could not be downloaded: "},
      {"package refused",
       [&](UpdateFixture&) { offer(key_.manifest_signature(package_), missing); }, download_failed,
       "The update could not be downloaded: the server answered 404 Not Found."},
      {"manifest refused",
       [&](UpdateFixture&) { server_.set_manifest("{\"error\":\"down\"}", 500); }, check_failed,
       "The update manifest could not be fetched: the server answered 500 Internal Server Error."},
      {"manifest unreadable", [&](UpdateFixture&) { server_.set_manifest("<html>"); }, check_failed,
       "The update manifest could not be read: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The host is shared by the cases, so its events are cleared; `Updates` is made anew, so no
    // state carries over from the case before.
    host_.clear();
    c.serve(*this);
    auto updates = make_updates(server_.manifest_url());
    auto status = check_and_download_update(*updates, host_);
    EXPECT_EQ(status.phase, "failed");
    ASSERT_TRUE(status.error);
    EXPECT_TRUE(status.error->starts_with(c.error_start)) << *status.error;
    EXPECT_TRUE(status.checked_at);
    EXPECT_EQ(host_.phases(), c.phases);
    EXPECT_FALSE(updates->downloaded());
    // The manifest was read in these cases, so the offered version is known and stays in the
    // failed status.
    if (c.phases == download_failed) {
      EXPECT_EQ(status.version, "0.3.0");
    }

    // The registry is empty, so no run could turn the install into a queued one: the refusal comes
    // from the missing package alone.
    runs::RunRegistry registry;
    EXPECT_EQ(updates::install_update(*updates, host_, registry).error(), "No update is ready.");
  }
}

TEST_F(Check, AConnectionThatIsRefusedFails) {
  // A port that was free a moment ago.
  std::string address;
  {
    // The server stops listening when it goes out of scope, and the copied address then leads to a
    // closed port.
    UpdateServer gone;
    address = gone.manifest_url();
  }
  auto updates = make_updates(address);
  auto status = check_and_download_update(*updates, host_);
  EXPECT_EQ(status.phase, "failed");
  EXPECT_TRUE(status.error->starts_with("The update manifest could not be fetched: "))
      << *status.error;
}

TEST_F(Check, NoNewerVersionIsIdle) {
  // The offered version equals the running one, which is not newer. The address and signature are
  // unusable on purpose: they must not matter when there is nothing to download.
  server_.set_manifest(R"({"version":"0.2.2","url":"x","signature":"y"})");
  auto updates = make_updates(server_.manifest_url());
  auto status = check_and_download_update(*updates, host_);
  EXPECT_EQ(status.phase, "idle");
  EXPECT_FALSE(status.version);
  EXPECT_TRUE(status.checked_at);
  EXPECT_EQ(host_.phases(), (std::vector<std::string>{"checking", "idle"}));
  EXPECT_EQ(server_.package_requests(), 0);
}

TEST_F(Check, AnAddressThatIsNoUrlFailsAtTheCheck) {
  // One text without a scheme, one with a scheme that is not supported, and one without a host.
  // Each is refused before a request is sent, as the request count at the end shows.
  for (const char* address : {"OFF", "ftp://127.0.0.1/latest.json", "http://"}) {
    host_.clear();
    auto updates = make_updates(address);
    auto status = check_and_download_update(*updates, host_);
    EXPECT_EQ(status.phase, "failed");
    EXPECT_EQ(status.error, std::string("The update address ") + address + " is not a valid URL.");
    EXPECT_EQ(host_.phases(), (std::vector<std::string>{"checking", "failed"}));
  }
  EXPECT_EQ(server_.manifest_requests(), 0);
}

TEST_F(Check, TheNextCheckClearsTheErrorAndStartsAgain) {
  server_.set_manifest("{}", 503);
  // The same object serves both checks, so the test covers the way from "failed" back to "ready".
  auto updates = make_updates(server_.manifest_url());
  ASSERT_EQ(check_and_download_update(*updates, host_).phase, "failed");
  host_.clear();
  offer_signed(quick());
  auto status = check_and_download_update(*updates, host_);
  EXPECT_EQ(status.phase, "ready");
  EXPECT_FALSE(status.error);
  auto emitted = host_.emitted();
  ASSERT_FALSE(emitted.empty());
  // The old error goes with the first event of the new check, not only when it succeeds.
  EXPECT_TRUE(emitted.front().status["error"].is_null());
}

TEST_F(Check, OffAnswersTheStatusAndEmitsNothing) {
  // Without an address there is nothing to check: the call answers "off" with its reason, and the
  // web UI gets no event.
  auto updates = make_updates(std::nullopt);
  auto status = check_and_download_update(*updates, host_);
  EXPECT_EQ(status.phase, "off");
  EXPECT_EQ(status.reason, updates::kOffLocalBuild);
  EXPECT_TRUE(host_.emitted().empty());
}

TEST_F(Check, ASecondCheckDuringADownloadAnswersAtOnce) {
  PackageServing slow;
  slow.body = package_;
  // Five pieces 200 ms apart keep the download going for about 0.8 s, long enough to start a
  // second check in the middle.
  slow.piece = 2'000;
  slow.pause = 200ms;
  offer_signed(slow);
  auto updates = make_updates(server_.manifest_url());
  // The task uses `updates` and `host_` by reference. If an assertion below returns early, the
  // future's destructor still waits for the task, and `updates`, declared before it, is destroyed
  // after it.
  auto first =
      std::async(std::launch::async, [&] { return check_and_download_update(*updates, host_); });
  wait_for(
      10s, [&] { return updates->status().phase == "downloading"; }, 5ms);
  ASSERT_EQ(updates->status().phase, "downloading");

  // A host of its own keeps the events of the second check apart from those of the running one.
  RecordingHost other;
  auto second = check_and_download_update(*updates, other);
  EXPECT_EQ(second.phase, "downloading");
  EXPECT_TRUE(other.emitted().empty());
  EXPECT_EQ(first.get().phase, "ready");
  // The second check answered from the current status, without asking the server again.
  EXPECT_EQ(server_.manifest_requests(), 1);
}

TEST_F(Check, NoCheckRunsWhileAnUpdateIsReady) {
  auto updates = make_updates(server_.manifest_url());
  make_ready(*updates);
  auto status = check_and_download_update(*updates, host_);
  EXPECT_EQ(status.phase, "ready");
  EXPECT_TRUE(host_.emitted().empty());
  // The one request was made by `make_ready`. A further check would add a second and could replace
  // the package that is waiting.
  EXPECT_EQ(server_.manifest_requests(), 1);
}

}  // namespace
}  // namespace pelko::testing
