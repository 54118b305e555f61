// The job loop, one pass of the background poll loop at a time, against the loopback fake cloud
// with the gated fake agent running the threads it starts.
#include "launched/job_loop.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "job_loop_support.h"
#include "namespace/namespaces.h"

namespace pelko::launched {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using namespace testing;

// Written in the `METHOD target` form that `requests()` returns, so they can be compared directly.
const std::string kHeartbeat = "POST /v1/local-agent/heartbeat";
const std::string kClaim = std::string("POST ") + kClaimPath;
const std::string kLayout = "GET /v1/workspaces/layout";
const std::string kMessages = "POST /v1/local-agent/requests/job-1/messages";
const std::string kProgress = "POST /v1/local-agent/requests/job-1/progress";
const std::string kComplete = "POST /v1/local-agent/requests/job-1/complete";

// The cases share one bench: each starts from the choice the previous one left, and the request
// list is not reset between them, so one stray request fails every later case too.
TEST_F(JobLoopBench, OffOrSignedOutSendsNothing) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
  } cases[] = {
      {"no choice stored", [] {}},
      {"off", [&] { set(kTakeLaunchedWork, "off"); }},
      {"another text", [&] { set(kTakeLaunchedWork, "Edit"); }},
      {"edit, signed out",
       [&] {
         set(kTakeLaunchedWork, "edit");
         // The rewritten file has the address but no key line, which is what signs the machine out
         // while the choice stays `edit`.
         env_.write_lines({"PELKO_CLOUD_URL=" + cloud_.base_url()});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    tick();
    tick();
    EXPECT_THAT(requests(), IsEmpty());
  }
}

TEST_F(JobLoopBench, WaitingSendsAHeartbeatAndOneClaimPerTick) {
  set(kTakeLaunchedWork, "edit");
  // The claim is answered with an empty object, so no job starts and the second tick repeats the
  // first.
  tick();
  tick();
  EXPECT_THAT(requests(), ElementsAre(kHeartbeat, kClaim, kHeartbeat, kClaim));
  auto all = cloud_.requests();
  EXPECT_EQ(all[0].body,
            R"({"runtime":"desktop","sessions":{"max":1,"running":0},"version":"0.2.2"})");
  EXPECT_EQ(all[1].body, "{}");
  for (const auto& r : all) {
    EXPECT_EQ(r.header("Authorization"), "Bearer key-1");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
  }
  EXPECT_FALSE(setting(db::kLaunchedWorkActive));
}

TEST_F(JobLoopBench, ARefusedHeartbeatEndsTheTickBeforeTheClaim) {
  set(kTakeLaunchedWork, "full");
  // Used up by the first tick: one heartbeat and no claim. The second tick gets the usual answer
  // and goes on to claim, which makes three requests.
  cloud_.once("POST", "/v1/local-agent/heartbeat", Reply::error(503, "busy", "Try later"));
  tick();
  tick();
  EXPECT_THAT(requests(), ElementsAre(kHeartbeat, kHeartbeat, kClaim));
}

// A usable job is an object with a text `id` and an object as `request`; the answers break one
// part of that or another, and a good job wrapped in an array is refused as well.
TEST_F(JobLoopBench, AClaimWithoutAUsableJobStartsNothing) {
  set(kTakeLaunchedWork, "edit");
  const std::vector<Json> answers = {
      Json{{"id", "job-1"}},
      Json{{"id", "job-1"}, {"request", Json::array()}},
      Json{{"id", "job-1"}, {"request", "work"}},
      Json{{"id", 7}, {"request", acme_request()}},
      Json::array({job("job-1", acme_request())}),
      Json(nullptr),
  };
  for (const auto& answer : answers) cloud_.once("POST", kClaimPath, Reply::json(answer));
  cloud_.once("POST", kClaimPath, Reply::text("not json", 200));
  // The `<=` adds one tick for the answer that is not JSON: 6 answers and 1 make 7 ticks, with a
  // heartbeat and a claim each, so 14 requests.
  for (std::size_t i = 0; i <= answers.size(); ++i) tick();
  for (const auto& r : requests()) EXPECT_TRUE(r == kHeartbeat || r == kClaim) << r;
  EXPECT_EQ(request_count(), 2 * (answers.size() + 1));
  EXPECT_TRUE(db::list_threads(*db_).value().empty());
  EXPECT_FALSE(setting(db::kLaunchedWorkActive));
}

TEST_F(JobLoopBench, AJobWithoutAUsableNamespaceIsGivenBackAsFailed) {
  set(kTakeLaunchedWork, "edit");
  // A missing, empty or non-text workspace gets one reply; a text that is no valid namespace gets
  // the other. Neither starts a thread.
  struct Case {
    Json workspace;  // null: no member
    std::string reply;
  } cases[] = {
      {nullptr, kNoNamespace},
      {"", kNoNamespace},
      {42, kNoNamespace},
      {"-acme", namespaces::kChooseNamespace},
      {"acme/../x", namespaces::kChooseNamespace},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(dump(c.workspace));
    Json request = acme_request();
    if (c.workspace.is_null()) {
      request.erase("workspace");
    } else {
      request["workspace"] = c.workspace;
    }
    cloud_.once("POST", kClaimPath, Reply::json(job("job-1", request)));
    // Taken before the tick, so `from` is the heartbeat, `from + 1` the claim and `from + 2` the
    // completion. The job is over within that tick, so the next case claims again.
    const std::size_t from = request_count();
    tick();
    EXPECT_THAT(requests(from), ElementsAre(kHeartbeat, kClaim, kComplete));
    EXPECT_EQ(dump(body(from + 2)), dump(Json{{"failed", true}, {"reply", c.reply}}));
  }
  EXPECT_TRUE(db::list_threads(*db_).value().empty());
  EXPECT_FALSE(setting(db::kLaunchedWorkActive));
}

TEST_F(JobLoopBench, AThreadThatCannotStartIsGivenBackWithTheReason) {
  set(kTakeLaunchedWork, "edit");
  // No `claude`: the loop picks `codex`, which is not there either.
  scoped_.push_back(std::make_unique<ScopedEnv>("PELKO_DESKTOP_CLAUDE_BIN", "/nonexistent/claude"));
  // Replaces the bench's own value until TearDown; with both commands gone the start fails before
  // the layout is read, hence no layout request below.
  scoped_.push_back(std::make_unique<ScopedEnv>("PELKO_DESKTOP_CODEX_BIN", "/nonexistent/codex"));
  cloud_.once("POST", kClaimPath, Reply::json(job("job-1", acme_request())));
  tick();
  EXPECT_THAT(requests(), ElementsAre(kHeartbeat, kClaim, kComplete));
  EXPECT_EQ(dump(body(2)),
            dump(Json{{"failed", true},
                      {"reply", std::string(kCouldNotStart) +
                                    "Codex is not installed on this machine (no `codex` command "
                                    "was found)."}}));
  EXPECT_TRUE(db::list_threads(*db_).value().empty());
  EXPECT_FALSE(setting(db::kLaunchedWorkActive));
}

// A launched job from claim to completion: the thread it becomes, the reports while it runs, the
// completion once its turn is done, and the claim that follows.
TEST_F(JobLoopBench, AClaimedJobRunsAsAThreadIsReportedAndCompleted) {
  set(kTakeLaunchedWork, "edit");
  sql("INSERT INTO personas (id, name, provider, access, is_default, created_at) "
      "VALUES ('pe-1', 'Builder', 'claude', 'edit', 1, 1)");
  // Played before the gate. `tu-2` has no result yet, so the turn is held with `Grep` as its
  // latest tool.
  agent_.set(
      1, "out",
      lines_of({init_line("sess-1"), text_line("Looking at the keys"), tool_line("tu-1", "Read"),
                tool_result_line("tu-1"), tool_line("tu-2", "Grep")}));
  agent_.set(1, "gate");
  // Played once `go` is set. The note carries the parent `tu-2`, so it is not the thread's own
  // reply and tick 4 must leave it out.
  agent_.set(1, "after",
             lines_of({tool_result_line("tu-2"), text_line("a subagent's note", "tu-2"),
                       text_line("Cached the keys."), result_line(0.125)}));
  cloud_.once("POST", kClaimPath, Reply::json(job("job-1", acme_request())));

  // Tick 1: claimed and started.
  tick();
  const std::string id = active_thread();
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(setting(db::kLaunchedWorkActive),
            R"({"job":"job-1","sent":0,"thread":")" + id + R"("})");
  auto thread = db::load_thread(*db_, id);
  ASSERT_TRUE(thread) << thread.error();
  EXPECT_EQ(thread->provider, "claude");
  EXPECT_EQ(thread->access, "edit");
  EXPECT_EQ(thread->persona_id, "pe-1");
  // The workspace and `launchedBy` are not part of the origin: the first becomes the project's
  // namespace, the second goes into the prompt.
  EXPECT_EQ(dump(*thread->origin),
            R"({"capCents":250,"initiative":"Faster sign-in","initiativeId":"ini-7",)"
            R"("jobId":"job-1","kind":"task","project":"WEB","tag":"Growth",)"
            R"("title":"Cache the keys","workItemId":"wi-3"})");
  auto project = db::load_project(*db_, thread->project_id);
  ASSERT_TRUE(project);
  EXPECT_EQ(project->namespace_, "acme");
  ASSERT_TRUE(agent_.wait_for(1, "waiting"));
  // Joined so that the check holds whether the prompt reaches the agent as an argument or on
  // standard input.
  const std::string sent_text = agent_.get(1, "args") + agent_.get(1, "stdin");
  EXPECT_THAT(sent_text, HasSubstr("Growth task: Cache the keys\n\nThis piece of the Pelko "
                                   "initiative \"Faster sign-in\" (project WEB) was launched in "
                                   "Pelko by Ada."));
  // Base for the numbers below: the reports of tick 2 are at +0 and +1, tick 4 sends +2 and +3,
  // and tick 5 begins at +4.
  const std::size_t after_start = request_count();

  // Tick 2: the turn runs; its reply and last tool are reported.
  ASSERT_TRUE(wait_items(id, 4));  // the person's message, the reply and two tools
  // While a job is in progress the pass sends no heartbeat and no claim, just the reports.
  tick();
  EXPECT_THAT(requests(after_start), ElementsAre(kMessages, kProgress));
  EXPECT_EQ(dump(body(after_start)),
            R"({"messages":[{"agent":"Claude Code","kind":"message","session":"sess-1",)"
            R"("text":"Looking at the keys"}]})");
  EXPECT_EQ(dump(body(after_start + 1)), R"({"step":"Grep"})");
  // The newest item is the `Grep` call, not the reply, so the mark covers tools as well as
  // messages.
  const std::int64_t mark = last_item_id(id);
  EXPECT_EQ(setting(db::kLaunchedWorkActive),
            R"({"job":"job-1","sent":)" + std::to_string(mark) + R"(,"thread":")" + id + R"("})");

  // Tick 3: nothing new, nothing sent.
  tick();
  EXPECT_EQ(request_count(), after_start + 2);
  EXPECT_EQ(setting(db::kLaunchedWorkActive),
            R"({"job":"job-1","sent":)" + std::to_string(mark) + R"(,"thread":")" + id + R"("})");

  // Tick 4: the turn has ended; the new own reply goes, then the completion with the usage.
  agent_.set(1, "go");
  // Without this wait the tick could still find the turn running and send no completion.
  ASSERT_TRUE(sink_->wait_settled(id));
  tick();
  // No progress this time: no tool was called after the mark.
  EXPECT_THAT(requests(after_start + 2), ElementsAre(kMessages, kComplete));
  EXPECT_EQ(dump(body(after_start + 2)),
            R"({"messages":[{"agent":"Claude Code","kind":"message","session":"sess-1",)"
            R"("text":"Cached the keys."}]})");
  Json complete = body(after_start + 3);
  EXPECT_EQ(complete["failed"], false);
  EXPECT_EQ(complete["reply"], "Cached the keys.");
  // 0.125 dollars are 12.5 cents, rounded to 13.
  EXPECT_EQ(complete["usage"]["costCents"], 13);
  EXPECT_EQ(complete["usage"]["tokensIn"], 30);
  EXPECT_EQ(complete["usage"]["tokensOut"], 4);
  EXPECT_GE(complete["usage"]["durationMs"].get<std::int64_t>(), 0);
  EXPECT_FALSE(setting(db::kLaunchedWorkActive));

  // Tick 5: waiting again.
  tick();
  EXPECT_THAT(requests(after_start + 4), ElementsAre(kHeartbeat, kClaim));

  // The whole conversation with the cloud, in order; the layout is read by the thread's start
  // in the workspace's namespace.
  EXPECT_THAT(requests(), ElementsAre(kHeartbeat, kClaim, kLayout, kLayout, kMessages, kProgress,
                                      kMessages, kComplete, kHeartbeat, kClaim));
}

TEST_F(JobLoopBench, AStoppedTurnCompletesAsStoppedAndAThreadWithoutSessionSendsItsId) {
  set(kTakeLaunchedWork, "full");
  // No init line, so the agent never names a session and the thread's own id takes its place in
  // the messages.
  agent_.set(1, "out", lines_of({text_line("Starting"), tool_line("tu-1", "Bash")}));
  agent_.set(1, "gate");
  cloud_.once("POST", kClaimPath, Reply::json(job("job-1", acme_request())));
  tick();
  const std::string id = active_thread();
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(db::load_thread(*db_, id)->access, "full");
  ASSERT_TRUE(agent_.wait_for(1, "waiting"));
  // The person's message, `Starting` and the `Bash` call; stopping earlier could lose some of what
  // the tick must report.
  ASSERT_TRUE(wait_items(id, 3));
  runs::stop_run(*registry_, id);
  ASSERT_TRUE(sink_->wait_settled(id));
  const std::size_t from = request_count();
  tick();
  // No tick ran while the turn was open, so this one sends the reports and the completion
  // together.
  EXPECT_THAT(requests(from), ElementsAre(kMessages, kProgress, kComplete));
  EXPECT_EQ(dump(body(from)),
            R"({"messages":[{"agent":"Claude Code","kind":"message","session":")" + id +
                R"(","text":"Starting"}]})");
  EXPECT_EQ(dump(body(from + 1)), R"({"step":"Bash"})");
  Json complete = body(from + 2);
  EXPECT_EQ(complete["failed"], true);
  EXPECT_EQ(complete["reply"], kStoppedByPerson);
  EXPECT_FALSE(setting(db::kLaunchedWorkActive));
}

TEST_F(JobLoopBench, ARefusedCompletionIsRepeatedWithoutTheReports) {
  set(kTakeLaunchedWork, "edit");
  agent_.set(1, "out",
             lines_of({init_line("sess-2"), text_line("Trying"), tool_line("tu-1", "Edit"),
                       result_line(0.5, true, "The model refused the edit.")}));
  cloud_.once("POST", kClaimPath, Reply::json(job("job-1", acme_request())));
  cloud_.once("POST", "/v1/local-agent/requests/job-1/complete",
              Reply::error(500, "internal", "Try again"));
  // Queued behind the 500, so the first two completions are refused and the third gets the bench's
  // usual answer. The empty body shows that a refusal needs no JSON to count as one.
  cloud_.once("POST", "/v1/local-agent/requests/job-1/complete", Reply::text("", 502));
  tick();
  const std::string id = active_thread();
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(sink_->wait_settled(id));
  ASSERT_EQ(db::load_thread(*db_, id)->status, "failed");
  const std::string mark = std::to_string(last_item_id(id));
  const std::string kept = R"({"job":"job-1","sent":)" + mark + R"(,"thread":")" + id + R"("})";

  const std::size_t from = request_count();
  tick();  // reports, then a refused completion
  EXPECT_THAT(requests(from), ElementsAre(kMessages, kProgress, kComplete));
  // The mark has moved past the reported items although the completion was refused; that is what
  // keeps the next tick from sending the reports again.
  EXPECT_EQ(setting(db::kLaunchedWorkActive), kept);
  tick();  // refused again: the completion alone
  EXPECT_THAT(requests(from + 3), ElementsAre(kComplete));
  EXPECT_EQ(setting(db::kLaunchedWorkActive), kept);
  tick();  // accepted
  EXPECT_THAT(requests(from + 4), ElementsAre(kComplete));
  EXPECT_FALSE(setting(db::kLaunchedWorkActive));
  // The same reply and usage each time: the notice of the failed turn.
  for (std::size_t i : {from + 2, from + 3, from + 4}) {
    Json complete = body(i);
    EXPECT_EQ(complete["failed"], true);
    EXPECT_THAT(complete["reply"].get<std::string>(), HasSubstr("The model refused the edit."));
    EXPECT_EQ(complete["usage"]["costCents"], 50);
    EXPECT_EQ(dump(complete), dump(body(from + 2)));
  }
  tick();
  EXPECT_THAT(requests(from + 5), ElementsAre(kHeartbeat, kClaim));
}

TEST_F(JobLoopBench, AJobWhoseMarkCannotBeWrittenIsStoppedAndGivenBackAtOnce) {
  set(kTakeLaunchedWork, "edit");
  // Only this key is blocked, so other settings can still be written and the thread is created as
  // usual; the failure comes when the job is recorded.
  sql("CREATE TRIGGER no_mark BEFORE INSERT ON settings WHEN NEW.key = 'launched_work_active' "
      "BEGIN SELECT RAISE(ABORT, 'the disk is full'); END");
  agent_.set(1, "out", lines_of({text_line("Starting")}));
  agent_.set(1, "gate");
  cloud_.once("POST", kClaimPath, Reply::json(job("job-1", acme_request())));
  tick();
  auto sent = requests();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back(), kComplete);
  // Done after the last request was seen to be the completion. The layout reads belong to the
  // thread's start, not to the order tested here.
  std::erase(sent, kLayout);
  EXPECT_THAT(sent, ElementsAre(kHeartbeat, kClaim, kComplete));
  const std::size_t after = request_count();
  Json complete = body(after - 1);
  EXPECT_EQ(complete["failed"], true);
  EXPECT_THAT(complete["reply"].get<std::string>(), HasSubstr(kCouldNotRecord));
  EXPECT_THAT(complete["reply"].get<std::string>(), HasSubstr("the disk is full"));
  EXPECT_FALSE(complete.contains("usage"));
  auto threads = db::list_threads(*db_).value();
  // The thread had already been created, so its row stays, and the stop has to be waited for
  // because the turn ends in its own time.
  ASSERT_EQ(threads.size(), 1u);
  auto settled = sink_->wait_settled(threads[0].id);
  ASSERT_TRUE(settled);
  EXPECT_EQ((*settled)["status"], "stopped");
  // Nothing is left in progress, so the next tick claims again.
  tick();
  EXPECT_THAT(requests(after), ElementsAre(kHeartbeat, kClaim));
}

TEST_F(JobLoopBench, ADeletedThreadCompletesTheJobAsFailed) {
  set(kTakeLaunchedWork, "off");  // a piece in progress goes on whatever the choice
  set(db::kLaunchedWorkActive, R"({"job":"job-1","sent":4,"thread":"gone"})");
  // The mark above was written by hand and names a thread that is not in the store. This first
  // refusal must leave it unchanged, `sent` included, for the next tick.
  cloud_.once("POST", "/v1/local-agent/requests/job-1/complete",
              Reply::error(503, "busy", "Later"));
  tick();
  EXPECT_THAT(requests(), ElementsAre(kComplete));
  EXPECT_EQ(setting(db::kLaunchedWorkActive), R"({"job":"job-1","sent":4,"thread":"gone"})");
  tick();
  EXPECT_THAT(requests(), ElementsAre(kComplete, kComplete));
  EXPECT_EQ(dump(body(1)), dump(Json{{"failed", true}, {"reply", kThreadDeleted}}));
  EXPECT_FALSE(setting(db::kLaunchedWorkActive));
  tick();
  // With the mark gone the choice `off` counts again, so the third tick sends nothing.
  EXPECT_EQ(request_count(), 2u);
}

TEST_F(JobLoopBench, AnIdTheAppRefusesIsNeverSentAndStaysActive) {
  set(kTakeLaunchedWork, "edit");
  // A slash in the id would change the request path; the other two hold no id at all.
  for (const std::string active : {R"({"job":"a/b","sent":0,"thread":"gone"})",
                                   R"({"sent":0,"thread":"gone"})", R"(["not", "an", "object"])"}) {
    SCOPED_TRACE(active);
    set(db::kLaunchedWorkActive, active);
    tick();
    tick();
    // An unusable mark still counts as work in progress, so although the choice is `edit` there is
    // not even a heartbeat.
    EXPECT_THAT(requests(), IsEmpty());
    EXPECT_EQ(setting(db::kLaunchedWorkActive), active);
  }
}

}  // namespace
}  // namespace pelko::launched
