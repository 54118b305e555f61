// The settings of launched work, the records the job loop reports and builds, without a cloud.
#include "launched/launched_work.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "db/db_fixture.h"
#include "db/store.h"
#include "launched/job_loop.h"

namespace pelko::launched {
namespace {

using ::testing::ElementsAre;

// Each test gets its own temporary folder and a freshly prepared database inside it, so no
// launched-work setting carries over from another test. The helpers work on the settings store
// directly, past launched_work_set, which lets a test plant values that launched_work_set would
// refuse.
class Settings : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so the tests can dereference db_
  // without checking it.
  void SetUp() override {
    auto prepared = db::prepare_database(dir_.path() / "com.pelko.desktop");
    ASSERT_TRUE(prepared) << prepared.error();
    db_ = *prepared;
  }
  // ASSERT_TRUE leaves this helper but not the calling test. After a failed write the test is
  // marked as failed and goes on with whatever was stored before.
  void store(const char* key, const std::string& value) {
    auto r = db::set_setting(*db_, key, value);
    ASSERT_TRUE(r) << r.error();
  }
  // What lock() hands out lives in a local, so it is gone before the test makes its next call on
  // the database.
  void sql(const std::string& text) {
    auto c = db_->lock();
    ASSERT_TRUE(c);
    auto r = (*c)->exec(text);
    ASSERT_TRUE(r) << r.error();
  }
  // A failed read is recorded as a test failure and then looks like a missing value, so a
  // comparison with an expected text fails as well.
  std::optional<std::string> stored(const char* key) {
    auto v = db::get_setting(*db_, key);
    EXPECT_TRUE(v) << v.error();
    return v ? *v : std::nullopt;
  }

  // Declared before db_ and therefore destroyed after it: the fixture lets go of the database
  // before its folder goes.
  db::testing::TempDir dir_;
  db::DatabasePtr db_;
};

TEST_F(Settings, TheModeIsOnlyEverEditFullOrOff) {
  // Nothing has been stored yet, so this is the answer for a missing setting.
  EXPECT_EQ(launched_work_mode(*db_), "off");
  // The match is exact. A capital letter, a trailing space or JSON quotes around the word turn
  // "edit" or "full" into an unknown value, and an unknown value reads as "off" rather than as an
  // error.
  struct Case {
    std::string stored;
    std::string mode;
  } cases[] = {{"edit", "edit"}, {"full", "full"}, {"off", "off"}, {"Full", "off"},
               {"edit ", "off"}, {"read", "off"},  {"", "off"},    {"\"edit\"", "off"}};
  for (const auto& c : cases) {
    store(kTakeLaunchedWork, c.stored);
    EXPECT_EQ(launched_work_mode(*db_), c.mode) << c.stored;
  }
}

TEST_F(Settings, SettingTheChoiceStoresOnlyTheThreeChoices) {
  // "full" goes in first because it differs from the fallback "off". A refused value that was
  // written after all, or a reset of the setting, would then show in the comparison after each
  // refusal.
  ASSERT_TRUE(launched_work_set(*db_, "full"));
  EXPECT_EQ(stored(kTakeLaunchedWork), "full");
  for (const char* refused : {"edit ", "read", "Full", "", " off"}) {
    auto r = launched_work_set(*db_, refused);
    ASSERT_FALSE(r) << refused;
    EXPECT_EQ(r.error(), kUnknownChoice);
    EXPECT_EQ(stored(kTakeLaunchedWork), "full") << refused;
  }
  // Planted before the choice changes, so the last check compares the same text byte for byte
  // after two changes, one of them to "off".
  store(db::kLaunchedWorkActive, R"({"job":"j","sent":3,"thread":"t"})");
  ASSERT_TRUE(launched_work_set(*db_, "off"));
  ASSERT_TRUE(launched_work_set(*db_, "edit"));
  EXPECT_EQ(stored(kTakeLaunchedWork), "edit");
  // The piece in progress goes on whatever the choice.
  EXPECT_EQ(stored(db::kLaunchedWorkActive), R"({"job":"j","sent":3,"thread":"t"})");
}

TEST_F(Settings, AFailingStoreAnswersItsTextAndKeepsTheChoice) {
  // The row must exist before the trigger does. The trigger fires on UPDATE, so a first insert of
  // the choice would pass it by and the second call would have nothing to fail on.
  ASSERT_TRUE(launched_work_set(*db_, "edit"));
  // RAISE(ABORT, ...) makes SQLite fail the statement with this text and undo its changes, which
  // stands in for a real write error.
  sql("CREATE TRIGGER no_choice BEFORE UPDATE ON settings "
      "BEGIN SELECT RAISE(ABORT, 'the disk is full'); END");
  auto r = launched_work_set(*db_, "full");
  ASSERT_FALSE(r);
  // A substring is enough, so the store may put words of its own around SQLite's message.
  EXPECT_THAT(r.error(), ::testing::HasSubstr("the disk is full"));
  EXPECT_EQ(launched_work_mode(*db_), "edit");
}

TEST_F(Settings, TheStateNamesTheThreadOnlyForATextMember) {
  EXPECT_EQ(dump(launched_work_state(*db_)), R"({"mode":"off","thread":null})");
  // A text is passed on even when it is empty. A number, a missing member, an array, a bare text
  // and a value that is not JSON give null, so a damaged record does not turn the state into an
  // error.
  struct Case {
    std::string active;
    std::string answer;
  } cases[] = {
      {R"({"job":"j","sent":0,"thread":"t-1"})", R"({"mode":"edit","thread":"t-1"})"},
      {R"({"thread":""})", R"({"mode":"edit","thread":""})"},
      {R"({"job":"j","thread":7})", R"({"mode":"edit","thread":null})"},
      {R"({"job":"j"})", R"({"mode":"edit","thread":null})"},
      {R"(["t-1"])", R"({"mode":"edit","thread":null})"},
      {"not json", R"({"mode":"edit","thread":null})"},
      {R"("t-1")", R"({"mode":"edit","thread":null})"},
  };
  // Set once to something other than the fallback "off", so each case also shows that a damaged
  // active record leaves the mode alone.
  store(kTakeLaunchedWork, "edit");
  for (const auto& c : cases) {
    store(db::kLaunchedWorkActive, c.active);
    EXPECT_EQ(dump(launched_work_state(*db_)), c.answer) << c.active;
  }
}

TEST_F(Settings, TheActiveWorkReadsWhatItCanAndWritesInKeyOrder) {
  // A missing record and one that cannot be parsed look the same to the caller: no value.
  EXPECT_FALSE(read_launched_work_active(*db_));
  store(db::kLaunchedWorkActive, "{broken");
  EXPECT_FALSE(read_launched_work_active(*db_));
  // Valid JSON of the wrong shape is handed on unchanged. Making sense of the shape is left to
  // parse_active_launched_work, tested below with an array too.
  store(db::kLaunchedWorkActive, "[1]");
  EXPECT_EQ(read_launched_work_active(*db_), Json::array({1}));

  // Each field falls back on its own: a wrong job becomes an empty text without touching the
  // others. Numbers are not converted, so 2.5 gives 0 and not 2, and the text "3" gives 0 as well.
  struct Case {
    Json value;
    std::string job, thread;
    std::int64_t sent;
  } cases[] = {
      {Json{{"job", "j"}, {"sent", 12}, {"thread", "t"}}, "j", "t", 12},
      {Json{{"job", 4}, {"sent", 2.5}, {"thread", nullptr}}, "", "", 0},
      {Json{{"sent", "3"}}, "", "", 0},
      {Json::array(), "", "", 0},
  };
  for (const auto& c : cases) {
    auto a = parse_active_launched_work(c.value);
    EXPECT_EQ(a.job, c.job) << c.value;
    EXPECT_EQ(a.thread, c.thread) << c.value;
    EXPECT_EQ(a.sent, c.sent) << c.value;
  }
  // The initializer follows the struct's order of job, thread, sent, while the text has its keys
  // in alphabetical order.
  EXPECT_EQ(dump(active_launched_work_json({"job-1", "t-1", 0})),
            R"({"job":"job-1","sent":0,"thread":"t-1"})");
}

TEST(JsonStrField, OnlyATextMemberOfAnObject) {
  // A number, a null, an object and a missing key all come back as an empty text, so a caller of
  // json_str_field cannot tell them apart from a text that is empty.
  const Json object{{"a", "x"}, {"b", 1}, {"c", nullptr}, {"d", Json::object()}};
  EXPECT_EQ(json_str_field(object, "a"), "x");
  for (const char* key : {"b", "c", "d", "missing"}) EXPECT_EQ(json_str_field(object, key), "");
  // An array that contains "a" and the bare text "a" are not objects, so there is no member to
  // look up and the result is empty, without an exception.
  EXPECT_EQ(json_str_field(Json::array({"a"}), "a"), "");
  EXPECT_EQ(json_str_field(Json("a"), "a"), "");
}

// The tests vary the id, the kind and the data; the other two fields are fixed.
db::ThreadItem item(std::int64_t id, std::string kind, Json data) {
  return db::ThreadItem{id, "t", std::move(kind), std::move(data), 0};
}

TEST(JobMessages, OnlyTheAgentsOwnRepliesInOrder) {
  // Items 4 and 9 drop out because their parent is something other than null, and even false
  // counts as set. Item 5 has a null parent and stays. Items 6 and 7 have no text to read but
  // still count as replies, with an empty text. Item 8 drops out because the kind is compared with
  // its case.
  std::vector<db::ThreadItem> items = {
      item(1, "user", {{"text", "hello"}}),
      item(2, "assistant", {{"text", "first"}}),
      item(3, "tool", {{"name", "Read"}}),
      item(4, "assistant", {{"parent", "tool-9"}, {"text", "from a subagent"}}),
      item(5, "assistant", {{"parent", nullptr}, {"text", "second"}}),
      item(6, "assistant", Json::object()),
      item(7, "assistant", Json("no object")),
      item(8, "Assistant", {{"text", "wrong kind"}}),
      item(9, "assistant", {{"parent", false}, {"text", "a parent that is set"}}),
  };
  std::vector<std::string> out;
  for (const Json& m : build_job_messages(items, "sess", "Claude Code")) out.push_back(dump(m));
  // ElementsAre checks count and order too: the four messages come from items 2, 5, 6 and 7.
  EXPECT_THAT(
      out,
      ElementsAre(R"({"agent":"Claude Code","kind":"message","session":"sess","text":"first"})",
                  R"({"agent":"Claude Code","kind":"message","session":"sess","text":"second"})",
                  R"({"agent":"Claude Code","kind":"message","session":"sess","text":""})",
                  R"({"agent":"Claude Code","kind":"message","session":"sess","text":""})"));
}

TEST(JobMessages, AreProducedAsTheRangeIsWalked) {
  std::vector<db::ThreadItem> items = {item(1, "assistant", {{"text", "a"}}),
                                       item(2, "assistant", {{"text", "b"}})};
  // The range reads from items while it is walked and holds no copy of them, so the vector has to
  // outlive it and must not be reallocated in between.
  auto messages = build_job_messages(items, "s", "Codex");
  // Changed after the range is built and before the loop. A range that did its work up front would
  // still give "b".
  items[1].data["text"] = "changed before the walk";
  std::vector<std::string> texts;
  for (const Json& m : messages) texts.push_back(m["text"]);
  EXPECT_THAT(texts, ElementsAre("a", "changed before the walk"));
}

TEST(RequestPath, PlainIdsOnly) {
  EXPECT_EQ(local_agent_request_path("job-1_A", "complete").value(),
            "/v1/local-agent/requests/job-1_A/complete");
  // An id with anything but plain characters is refused as a whole and not escaped. A slash, dots,
  // a question mark or a percent sign would otherwise change which path the request names, and an
  // empty id would leave a segment out.
  for (const char* id : {"", "a/b", "a b", "..", "a?x=1", "jöb", "a%2F"}) {
    auto path = local_agent_request_path(id, "messages");
    ASSERT_FALSE(path) << id;
    EXPECT_EQ(path.error(), kBadJobId);
  }
}

TEST(JobUsageOfItems, FromTheLastResult) {
  // Dollars become whole cents, with halves rounded away from zero: 0.125 is 12.5 cents and gives
  // 13, -0.125 gives -13, and 0.0049 is 0.49 cents and gives 0. A cost that is not a number counts
  // as 0, and one beyond the 64-bit range is held at its limit instead of overflowing.
  struct Case {
    Json cost;
    std::int64_t cents;
  } cases[] = {
      {0.125, 13},
      {0.0049, 0},
      {0.005, 1},
      {-0.125, -13},
      {2, 200},
      {"0.5", 0},
      {nullptr, 0},
      {1e300, std::numeric_limits<std::int64_t>::max()},
      {-1e300, std::numeric_limits<std::int64_t>::min()},
  };
  for (const auto& c : cases) {
    auto usage = job_usage({item(1, "result", {{"cost_usd", c.cost}})});
    EXPECT_EQ(usage.cost_cents, c.cents) << c.cost;
  }

  // Without a result item the usage is all zeros, not an error.
  auto none = job_usage({item(1, "assistant", {{"text", "x"}})});
  EXPECT_EQ(dump(job_usage_json(none)),
            R"({"costCents":0,"durationMs":0,"tokensIn":0,"tokensOut":0})");

  // The results are not added up: the 9.0 of item 1 is ignored and item 3 alone gives 0.5 * 100 =
  // 50 cents. Its tokens_out of 4.5 is not an integer and becomes 0 instead of being rounded.
  auto last = job_usage({
      item(1, "result", {{"cost_usd", 9.0}, {"duration_ms", 1}, {"tokens_in", 1}}),
      item(2, "assistant", {{"text", "x"}}),
      item(3, "result",
           {{"cost_usd", 0.5}, {"duration_ms", 1200}, {"tokens_in", 30}, {"tokens_out", 4.5}}),
  });
  EXPECT_EQ(dump(job_usage_json(last)),
            R"({"costCents":50,"durationMs":1200,"tokensIn":30,"tokensOut":0})");
}

TEST(CompletionOfThread, ReplyAndFailureByStatus) {
  const auto own = item(1, "assistant", {{"text", "own reply"}});
  const auto sub = item(2, "assistant", {{"parent", "x"}, {"text", "subagent"}});
  const auto notice = item(3, "notice", {{"level", "error"}, {"text", "it broke"}});
  const auto empty_notice = item(4, "notice", Json::object());
  struct Case {
    std::string status;
    std::vector<db::ThreadItem> items;
    std::string reply;
    bool failed;
  } cases[] = {
      {"done", {own, sub}, "own reply", false},
      {"done", {sub}, kFinishedWithoutWord, false},
      {"done", {item(1, "assistant", {{"text", ""}})}, "", false},
      {"stopped", {own, notice}, kStoppedByPerson, true},
      {"failed", {notice, own}, "it broke", true},
      {"failed", {own, empty_notice}, "", true},
      {"failed", {own, sub}, "own reply", true},
      {"failed", {sub}, kStoppedOnError, true},
      {"idle", {}, kStoppedOnError, true},
  };
  for (const auto& c : cases) {
    auto done = completion_of(c.status, c.items);
    EXPECT_EQ(done.reply, c.reply) << c.status;
    EXPECT_EQ(done.failed, c.failed) << c.status;
  }
}

// Shared by the tests below, which copy it before changing anything. It has two projects so that
// the tests can show that the first one, WEB, is used.
const Json kRequest = {
    {"workspace", "acme"},
    {"projects", {"WEB", "API"}},
    {"initiative",
     {{"id", "ini-7"}, {"title", "Faster sign-in"}, {"tag", "Growth"}, {"goal", "Halve it"}}},
    {"workItem",
     {{"id", "wi-3"}, {"kind", "task"}, {"title", "Cache the keys"}, {"previousOutcome", "Half"}}},
    {"launchedBy", "Ada"},
    {"capCents", 250},
};

TEST(LaunchedThread, TheOriginInKeyOrder) {
  EXPECT_EQ(dump(launched_work_origin("job-1", kRequest)),
            R"({"capCents":250,"initiative":"Faster sign-in","initiativeId":"ini-7",)"
            R"("jobId":"job-1","kind":"task","project":"WEB","tag":"Growth",)"
            R"("title":"Cache the keys","workItemId":"wi-3"})");

  // The cap passes through when it is an integer that fits a signed 64-bit value, negative ones
  // included. 250.0 becomes null although it is whole, because it is stored as a floating-point
  // number; the text "250" is not converted.
  struct Case {
    Json cap;
    Json origin;
  } cases[] = {{-3, -3},         {2.5, nullptr},
               {-0.5, nullptr},  {"250", nullptr},
               {250.0, nullptr}, {Json(std::numeric_limits<std::uint64_t>::max()), nullptr}};
  for (const auto& c : cases) {
    Json request = kRequest;
    request["capCents"] = c.cap;
    EXPECT_EQ(launched_work_origin("j", request)["capCents"], c.origin) << c.cap;
  }

  // The project is a number and the initiative is not an object, so both are read as missing. Most
  // fields fall back to an empty text, but the tag becomes "initiative" and the cap null.
  const Json bare = {{"workspace", "acme"}, {"projects", {7}}, {"initiative", "no object"}};
  EXPECT_EQ(dump(launched_work_origin("j", bare)),
            R"({"capCents":null,"initiative":"","initiativeId":"","jobId":"j","kind":"",)"
            R"("project":"","tag":"initiative","title":"","workItemId":""})");
}

TEST(LaunchedThread, ThePromptHasEightLinesOrSix) {
  // The lines for the goal and for the previous outcome are the two optional ones; with both
  // present the prompt has eight lines, counting the two blank ones.
  EXPECT_EQ(launched_work_prompt(kRequest),
            "Growth task: Cache the keys\n"
            "\n"
            "This piece of the Pelko initiative \"Faster sign-in\" (project WEB) was launched in "
            "Pelko by Ada.\n"
            "Goal of the initiative: Halve it\n"
            "What the previous run of this piece left: Half\n"
            "\n"
            "You have Pelko's tools in this thread. First read the initiative's context with "
            "get_initiative_context (project WEB, initiativeId ini-7), then do the piece and end "
            "with what you did.\n"
            "The piece's id is wi-3.");

  Json bare = kRequest;
  bare["initiative"].erase("tag");
  bare["initiative"].erase("goal");
  bare["workItem"].erase("previousOutcome");
  bare.erase("launchedBy");
  EXPECT_EQ(launched_work_prompt(bare),
            "Pelko task: Cache the keys\n"
            "\n"
            "This piece of the Pelko initiative \"Faster sign-in\" (project WEB) was launched in "
            "Pelko by a person.\n"
            "\n"
            "You have Pelko's tools in this thread. First read the initiative's context with "
            "get_initiative_context (project WEB, initiativeId ini-7), then do the piece and end "
            "with what you did.\n"
            "The piece's id is wi-3.");
}

TEST(Heartbeat, TheBodyInKeyOrder) {
  // The version is the one input; the session numbers in the body are the same for each call.
  EXPECT_EQ(dump(heartbeat_body("0.2.2")),
            R"({"runtime":"desktop","sessions":{"max":1,"running":0},"version":"0.2.2"})");
}

}  // namespace
}  // namespace pelko::launched
