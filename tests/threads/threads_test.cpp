// Thread commands in process: which check judges a running thread (stored status for archiving,
// the run registry for deleting), the pop-out window on delete, page modes and their event, and
// the smaller commands' edge cases.
#include "threads/threads.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "approvals/approval_server.h"
#include "browser/live_view.h"
#include "db/db_fixture.h"
#include "db/store.h"

namespace {

using namespace pelko;

// Keeps a copy of each thread passed to `thread_updated` and ignores the other events, so a test
// can compare the pushed row with the returned one and see that a refused command pushed nothing.
class RecordingSink : public db::RunEventSink {
 public:
  void item_added(const db::ThreadItem&) override {}
  void delta(std::string_view, std::string_view) override {}
  void thread_updated(const db::Thread& thread) override { updated.push_back(thread); }
  void waiting(std::string_view, bool) override {}
  std::vector<db::Thread> updated;
};

class ThreadsTest : public db::testing::StoreTest {
 protected:
  // The rows of `add_thread` name project 'p', so the project goes in here, once the base fixture
  // has made `sql` usable.
  void SetUp() override {
    StoreTest::SetUp();
    sql("INSERT INTO projects (id, name, path, created_at) VALUES ('p', 'p', '/p', 1);");
  }
  // `origin` enters the SQL unquoted: the default becomes a real NULL, and a JSON origin has to
  // bring its own single quotes. The other arguments are quoted here, so they must not contain a
  // single quote. Both times are 1, so a larger `updated_at` later proves that a command wrote it.
  void add_thread(const std::string& id, const std::string& status = "idle",
                  const std::string& origin = "NULL", const std::string& provider = "claude") {
    sql("INSERT INTO threads (id, project_id, title, provider, access, cwd, status, origin, "
        "effort, "
        "created_at, updated_at) VALUES ('" +
        id + "', 'p', 'Title', '" + provider + "', 'edit', '/p', '" + status + "', " + origin +
        ", 'high', 1, 1);");
  }
  // Enters an empty run without changing the stored status, so a thread can be running by one
  // measure and idle by the other. The lock is local and ends with this function, before a command
  // needs the registry.
  void register_run(const std::string& id) {
    auto runs = runs_.lock_runs();
    ASSERT_TRUE(runs);
    (*runs)->emplace(id, runs::Run{});
  }
  // The window list is read when the command asks for it, so a test may change `windows_` at any
  // point before the delete. Closing only records the label and reports success; the label stays
  // in `windows_`.
  threads::DeleteServices services() {
    return {*db_, runs_, browsers_, [this] { return windows_; },
            [this](std::string_view label) {
              closed_.emplace_back(label);
              return true;
            }};
  }

  runs::RunRegistry runs_;
  browser::BrowserRegistry browsers_{"/nonexistent/cef"};
  std::vector<std::string> windows_{"main"};
  std::vector<std::string> closed_;
};

// The two threads are opposites: one has the status "running" but no registered run, the other a
// registered run but the status "idle". Each command must therefore refuse one and accept the
// other.
TEST_F(ThreadsTest, ArchivingLooksAtTheStoredStatusDeletingAtTheRegistry) {
  add_thread("stored-running", "running");
  add_thread("registered");
  register_run("registered");

  EXPECT_EQ(threads::thread_archive(*db_, "stored-running", true).error(),
            "The agent is working in this thread: stop it or wait before archiving.");
  // Only setting the mark is guarded. Clearing it succeeds although the stored status still says
  // "running".
  EXPECT_TRUE(threads::thread_archive(*db_, "stored-running", false));
  EXPECT_TRUE(threads::thread_archive(*db_, "registered", true));
  EXPECT_EQ(*threads::threads_archived(*db_), std::vector<std::string>{"registered"});

  // The pop-out is listed as open, so a delete that closed windows before looking at the registry
  // would leave a label in `closed_`.
  windows_ = {"main", "pip-registered"};
  EXPECT_EQ(threads::thread_delete(services(), "registered", false).error(),
            "Stop the agent before deleting this thread.");
  EXPECT_TRUE(closed_.empty()) << "the pop-out was touched before the run check";
  EXPECT_TRUE(db::load_thread(*db_, "registered"));

  // No run is registered under this id, so the stored status "running" does not hold the delete
  // back.
  EXPECT_TRUE(threads::thread_delete(services(), "stored-running", true));
  EXPECT_EQ(db::load_thread(*db_, "stored-running").error(), "This thread no longer exists.");
}

// The window is found by its label, not by the raw id: "ab_c.1-x" loses '_' and '.' and gives
// "pip-abc1-x". Deleting "other" first shows that another thread's pop-out stays open.
TEST_F(ThreadsTest, DeleteClosesThePopOutWindowWhenItIsOpen) {
  add_thread("ab_c.1-x");
  add_thread("other");
  windows_ = {"main", "pip-abc1-x"};
  ASSERT_TRUE(threads::thread_delete(services(), "other", false));
  EXPECT_TRUE(closed_.empty());
  ASSERT_TRUE(threads::thread_delete(services(), "ab_c.1-x", false));
  EXPECT_EQ(closed_, std::vector<std::string>{"pip-abc1-x"});
}

TEST_F(ThreadsTest, DeleteTakesItemsAndTheArchiveMarkAlong) {
  add_thread("t");
  ASSERT_TRUE(db::insert_item(*db_, "t", "user", Json{{"text", "hi"}}));
  ASSERT_TRUE(threads::thread_archive(*db_, "t", true));
  ASSERT_TRUE(threads::thread_delete(services(), "t", true));
  EXPECT_TRUE(db::list_thread_items(*db_, "t")->empty());
  EXPECT_TRUE(threads::threads_archived(*db_)->empty());
  // A second delete is an error, not a silent success, so callers can tell that the thread was
  // already gone.
  EXPECT_EQ(threads::thread_delete(services(), "t", true).error(), "This thread no longer exists.");
}

TEST_F(ThreadsTest, DeleteDropsTheThreadsRepositoryList) {
  add_thread("t");
  add_thread("other");
  ASSERT_TRUE(db::set_setting(*db_, "namespace.repositories.t", "{}"));
  ASSERT_TRUE(db::set_setting(*db_, "namespace.repositories.other", "{}"));
  ASSERT_TRUE(threads::thread_delete(services(), "t", false));
  // The outer `*` takes the value out of the result; `nullopt` then means that the setting has no
  // entry at all, which differs from an entry holding "{}".
  EXPECT_EQ(*db::get_setting(*db_, "namespace.repositories.t"), std::nullopt);
  EXPECT_EQ(*db::get_setting(*db_, "namespace.repositories.other"), "{}");
}

// One request belongs to the deleted thread and one to another. The first must be answered and
// removed, the second left waiting.
TEST_F(ThreadsTest, DeleteEndsTheThreadsWaitingRequests) {
  add_thread("t");
  add_thread("other");
  auto server = std::make_shared<approvals::ApprovalServer>("secret", 1, db_, nullptr, nullptr);
  // Each channel has a sending end, which moves into the pending request, and a waiting end, which
  // stays here to receive the outcome.
  auto [mine, mine_wait] = approvals::outcome_channel();
  auto [theirs, theirs_wait] = approvals::outcome_channel();
  {
    // The lock lives only in this block. It has to be released before the delete, which changes
    // the same map.
    auto pending = server->pending->lock();
    ASSERT_TRUE(pending);
    (*pending)->emplace("r1", approvals::PendingRequest{std::move(mine), "t"});
    (*pending)->emplace("r2", approvals::PendingRequest{std::move(theirs), "other"});
  }
  ASSERT_TRUE(runs_.set_approval_server(server));

  ASSERT_TRUE(threads::thread_delete(services(), "t", false));
  // Removing the request from the map would not be enough: whoever waits on the channel needs an
  // outcome, and gets a `Deny` with the sentence below.
  auto outcome = mine_wait.wait();
  ASSERT_TRUE(outcome);
  ASSERT_TRUE(std::holds_alternative<approvals::Deny>(*outcome));
  EXPECT_EQ(std::get<approvals::Deny>(*outcome).message,
            "The turn ended before the person answered.");
  auto pending = server->pending->lock();
  ASSERT_TRUE(pending);
  EXPECT_EQ((*pending)->size(), 1u);
  EXPECT_TRUE((*pending)->contains("r2"));
}

TEST(PipWindowLabel, KeepsAsciiLettersDigitsAndDashes) {
  EXPECT_EQ(browser::pip_window_label("3f2a9c1e-0000-4000-8000-00000000000a"),
            "pip-3f2a9c1e-0000-4000-8000-00000000000a");
  // Other characters are dropped, not replaced: the space, '/', '_', '.' and the non-ASCII 'é'
  // vanish and leave "abcd-Z9". Upper case is kept.
  EXPECT_EQ(browser::pip_window_label("a b/c_d.é-Z9"), "pip-abcd-Z9");
  // An empty id is no error and leaves the bare prefix.
  EXPECT_EQ(browser::pip_window_label(""), "pip-");
}

TEST_F(ThreadsTest, PageModeKeepsTheOtherOriginKeysAndTellsTheWebUi) {
  add_thread("page", "idle", R"('{"pageId":"pg","pageMode":"live","z":[1],"a":{"b":2}}')");
  add_thread("plain");
  RecordingSink sink;

  // Modes are compared exactly, so "Live" is refused although "live" is stored in this very
  // thread.
  EXPECT_EQ(threads::thread_page_mode(*db_, sink, "page", "Live").error(),
            "Edit live, Suggest or Comment only.");
  // The mode is judged before the thread is looked up: with both wrong, the sentence is about the
  // mode.
  EXPECT_EQ(threads::thread_page_mode(*db_, sink, "missing", "").error(),
            "Edit live, Suggest or Comment only.");
  // A valid mode gets past the first check, and the NULL origin of this thread then stops it.
  EXPECT_EQ(threads::thread_page_mode(*db_, sink, "plain", "suggest").error(),
            "This thread is not about a Pelko page.");
  // None of the three refusals above may have told the web UI about a change.
  EXPECT_TRUE(sink.updated.empty());

  auto updated = threads::thread_page_mode(*db_, sink, "page", "suggest");
  ASSERT_TRUE(updated) << updated.error();
  // Only `pageMode` differs from what was stored. The keys come out in alphabetical order, not in
  // the order of the inserted text, and the nested object and the array survive.
  EXPECT_EQ(dump(*updated->origin), R"({"a":{"b":2},"pageId":"pg","pageMode":"suggest","z":[1]})");
  ASSERT_EQ(sink.updated.size(), 1u);
  // The event carries the thread as it is after the change, the same origin that the caller gets
  // back.
  EXPECT_EQ(dump(*sink.updated[0].origin), dump(*updated->origin));
  // The row was inserted with the time 1, so a larger value shows that changing the mode counts as
  // an update.
  EXPECT_GT(updated->updated_at, 1);
}

TEST_F(ThreadsTest, ConfigureChecksAccessFirstAndEffortByTheStoredProvider) {
  add_thread("claude");
  add_thread("codex", "running", "NULL", "codex");

  // The access level is checked before the thread is looked up.
  EXPECT_EQ(threads::thread_configure(*db_, "missing", "m", "FULL", std::nullopt).error(),
            "Unknown access level.");
  // With a valid access level the lookup is reached, and only then does the missing thread show.
  EXPECT_EQ(threads::thread_configure(*db_, "missing", "m", "full", "high").error(),
            "This thread no longer exists.");
  EXPECT_EQ(threads::thread_configure(*db_, "claude", "m", "full", "ultra").error(),
            "Unknown effort level for this provider.");
  // "minimal" is refused here and accepted for the codex thread below: the provider stored in the
  // row decides, as the call does not name one.
  EXPECT_EQ(threads::thread_configure(*db_, "claude", "m", "full", "minimal").error(),
            "Unknown effort level for this provider.");

  // This thread has the status "running", which does not stop the change. The no-break space and
  // the ideographic space around the model are trimmed, leaving "gpt".
  auto codex = threads::thread_configure(*db_, "codex", "\u00a0gpt\u3000", "read", "minimal");
  ASSERT_TRUE(codex) << codex.error();
  EXPECT_EQ(codex->model, "gpt");
  EXPECT_EQ(codex->effort, "minimal");
  EXPECT_EQ(codex->access, "read");

  // Without an effort the stored one stays, here the 'high' from `add_thread`. An empty model is a
  // valid value and is stored as it is.
  auto kept = threads::thread_configure(*db_, "claude", "", "edit", std::nullopt);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->effort, "high");
  EXPECT_EQ(kept->model, "");
}

TEST_F(ThreadsTest, RenameTrimsUnicodeWhiteSpace) {
  add_thread("t");
  // The name consists of white space alone, so nothing is left after trimming and it is refused
  // like an empty one.
  EXPECT_EQ(threads::thread_rename(*db_, "t", "\u3000\u00a0\n").error(), "A thread needs a name.");
  // Only the ends are trimmed; the space between the words stays.
  EXPECT_EQ(threads::thread_rename(*db_, "t", "\u2003Title two\u00a0")->title, "Title two");
}

TEST_F(ThreadsTest, ReadClearsUnreadWithoutTouchingTheTime) {
  add_thread("t");
  // Written directly, so `updated_at` keeps its 1 and the check below can show that reading leaves
  // it alone.
  sql("UPDATE threads SET unread = 1 WHERE id = 't'");
  ASSERT_TRUE(threads::thread_read(*db_, "t"));
  auto t = db::load_thread(*db_, "t");
  EXPECT_FALSE(t->unread);
  EXPECT_EQ(t->updated_at, 1);
  // Marking a missing thread as read succeeds, unlike opening its folder, which reports that the
  // thread is gone.
  EXPECT_TRUE(threads::thread_read(*db_, "missing"));
}

TEST_F(ThreadsTest, NotifyMutedReplacesTheList) {
  // The quote inside the second id shows that the list is stored as properly escaped JSON.
  ASSERT_TRUE(threads::notify_muted(*db_, {"p", "q\"x"}));
  EXPECT_EQ(*db::get_setting(*db_, "notify.muted"), R"(["p","q\"x"])");
  EXPECT_TRUE(db::project_muted(*db_, "p"));
  ASSERT_TRUE(threads::notify_muted(*db_, {}));
  // An empty list is written as "[]"; the setting is not removed.
  EXPECT_EQ(*db::get_setting(*db_, "notify.muted"), "[]");
  EXPECT_FALSE(db::project_muted(*db_, "p"));
}

TEST_F(ThreadsTest, OpenFolderHandsTheThreadFolderToTheOpener) {
  add_thread("t");
  std::vector<std::string> opened;
  // Succeeds on the first call and fails from the second on, so one opener covers both outcomes.
  // Its error text must reach the caller unchanged.
  auto opener = [&](const std::filesystem::path& p) -> std::expected<void, std::string> {
    opened.push_back(p.string());
    if (opened.size() > 1) return std::unexpected(std::string("no file manager"));
    return {};
  };
  EXPECT_TRUE(threads::thread_open_folder(*db_, "t", opener));
  EXPECT_EQ(threads::thread_open_folder(*db_, "t", opener).error(), "no file manager");
  EXPECT_EQ(threads::thread_open_folder(*db_, "missing", opener).error(),
            "This thread no longer exists.");
  // Three commands but two entries: with the missing thread the opener is never called.
  EXPECT_EQ(opened, (std::vector<std::string>{"/p", "/p"}));
}

TEST(ProvidersList, NeitherProgramInstalled) {
  ::setenv("PELKO_DESKTOP_CLAUDE_BIN", "/nonexistent/claude", 1);
  ::setenv("PELKO_DESKTOP_CODEX_BIN", "/nonexistent/codex", 1);
  // Both providers are listed even when absent, with `installed` false. `EXPECT` instead of
  // `ASSERT` lets the test go on after a mismatch, so the two variables are still unset for later
  // tests in this process.
  EXPECT_EQ(dump(threads::providers_list()),
            R"([{"id":"claude","name":"Claude Code","installed":false},)"
            R"({"id":"codex","name":"Codex","installed":false}])");
  ::unsetenv("PELKO_DESKTOP_CLAUDE_BIN");
  ::unsetenv("PELKO_DESKTOP_CODEX_BIN");
}

}  // namespace
