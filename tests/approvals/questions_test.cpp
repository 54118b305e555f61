// Questions for a person over real HTTP: to the person at this machine as a waiting item, and to
// a teammate through the fake cloud as an ask that is polled, answered or withdrawn.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "approvals/questions.h"
#include "endpoint_support.h"
#include "fakes/fake_cloud.h"
#include "pelko/account.h"
#include "pelko/asks.h"

namespace pelko::testing {
namespace {

using TextAndFlag = std::pair<std::string, bool>;

class Questions : public EndpointTest {
 protected:
  // Three subagents reduce to the same slug, design-lead, but just the third is played by a
  // teammate, so a lookup has to pass over the first two. The fourth has different texts for name
  // and role, to test both. The persona is attached to kThread and not to kOther, which therefore
  // has no teammates.
  void SetUp() override {
    EndpointTest::SetUp();
    exec_sql(*db_,
             "INSERT INTO personas (id, name, provider, access, created_at) "
             "VALUES ('per1', 'Lead', 'claude', 'edit', 1);"
             "INSERT INTO subagents (id, persona_id, name, role, description, access, created_at, "
             "played_by, teammate_id, teammate_name) VALUES "
             "('s1', 'per1', 'Design Lead', '', 'd', 'edit', 1, 'agent', 'x', 'Agent'),"
             "('s2', 'per1', 'Design Lead', '', 'd', 'edit', 2, 'me', 'y', 'Me'),"
             "('s3', 'per1', 'design-lead', '', 'd', 'edit', 3, 'teammate', 'tm-1', 'Dana'),"
             "('s4', 'per1', 'Copy', 'Copy Writer', 'd', 'edit', 4, 'teammate', 'tm-2', 'Eli');"
             "UPDATE threads SET persona_id = 'per1' WHERE id = '" +
                 std::string(kThread) + "';");
    // The slug from this layout reappears as "workspace" in the body of a created ask. A test can
    // register a route again to replace the answer given here.
    cloud_.on("GET", "/v1/workspaces/layout", Reply::json(Json::array({{{"slug", "acme"}}})));
    cloud_.on("POST", "/v1/asks", Reply::json({{"id", "ask-1"}, {"status", "open"}}));
    cloud_.on("POST", "/v1/asks/ask-1/withdraw", Reply::json({{"ok", true}}));
  }

  // The ask answers "open" this many times, then `final`.
  void ask_answers_after(int opens, Json final) {
    // The counter is shared and atomic because the handler outlives this function and may run on
    // another thread than the test.
    auto count = std::make_shared<std::atomic<int>>(0);
    cloud_.on("GET", "/v1/asks/ask-1", [count, opens, final](const RecordedRequest&) {
      // fetch_add gives the value before the increase. With opens = 2 the polls see 0, 1 and 2, so
      // the third is the first to get the final answer; with opens = 0 the first poll already
      // does.
      if (count->fetch_add(1) < opens) return Reply::json({{"id", "ask-1"}, {"status", "open"}});
      return Reply::json(final);
    });
  }

  Json ask(const std::string& role, const std::string& question = "Which logo?") {
    // The inner braces around "a" make a JSON array with one string, which is sent on as ["a"].
    return tool_call("ask_person", {{"role", role}, {"question", question}, {"drafts", {"a"}}});
  }

  // The tool result of a response: its text and its isError flag.
  static TextAndFlag result(const RawResponse& r) {
    Json body = parse_json(r.body).value();
    return {body["result"]["content"][0]["text"], body["result"]["isError"]};
  }

  // Withdrawing is done by the cloud side after the question has closed, so the tool's reply can
  // arrive before it and the test has to poll.
  bool wait_for_withdrawal() {
    return wait_for(std::chrono::seconds(20),
                    [&] { return !cloud_.requests("POST", "/v1/asks/ask-1/withdraw").empty(); });
  }

  // Shortens the pause between two polls from the default 4000 ms to 20 ms.
  ScopedEnv poll_{"PELKO_DESKTOP_POLL_MS", "20"};
  FakeCloud cloud_;
  // Declared after cloud_ because members are built in this order and the environment is made from
  // the running fake.
  CloudEnv env_{cloud_, {"PELKO_LICENSE_KEY=key-1"}};
};

TEST_F(Questions, ToThePersonHereWithoutARole) {
  // With no role given, the reply names the role "the person". The thread has no persona, so
  // nothing could lead to a teammate either.
  auto pending = rpc_async(tool_call("ask_person", {{"question", "Ready?"}}), kOther);
  std::string id = wait_for_request(kOther);
  auto items = db::list_thread_items(*db_, kOther).value();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(dump(items[0].data), R"({"input":{"question":"Ready?"},"request_id":")" + id +
                                     R"(","status":"pending","tool":"ask_person"})");
  // The text under "answer" becomes the reply, and other keys such as "x" are accepted but not
  // quoted. The reply is trimmed, while the item keeps the answer with its spaces.
  ASSERT_TRUE(approvals::answer_question(*server_, id, {{"answer", "  yes, go  "}, {"x", "y"}}));
  auto [text, is_error] = result(pending.get());
  EXPECT_EQ(text, "the person (played by the person) answered:\nyes, go");
  EXPECT_FALSE(is_error);
  EXPECT_EQ(sink_->wait_for_item("answered")->data["answers"]["answer"], "  yes, go  ");
  EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(Questions, ToThePersonHereAllowedOrRefused) {
  // A role no teammate plays goes to the person here; "always" is not remembered for it.
  auto pending = rpc_async(ask("Reviewer"));
  std::string id = wait_for_request();
  ASSERT_TRUE(approvals::answer_approval(*server_, id, true, true, ""));
  // Allowing a question gives the agent no text to work with, so the result is marked as an error
  // instead of an empty answer.
  EXPECT_EQ(result(pending.get()), TextAndFlag("Reviewer gave no answer.", true));

  // The same question waits again, so the "always" of the first round left no rule behind.
  pending = rpc_async(ask("Reviewer"));
  id = wait_for_request();
  ASSERT_TRUE(approvals::answer_approval(*server_, id, false, false, " not now "));
  EXPECT_EQ(result(pending.get()),
            TextAndFlag("The person at the machine refused this, and says: not now", true));
  ASSERT_TRUE(sink_->wait_for_item("refused"));
  EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(Questions, ToATeammateThroughTheCloud) {
  ask_answers_after(2, {{"status", "answered"},
                        {"answer", " Ship the blue one \n"},
                        {"answerKind", "answer"},
                        {"to", {{"name", "Dana R."}}}});
  // The name comes from the cloud's final answer, "Dana R.", and takes precedence over the "Dana"
  // stored with the subagent.
  auto [text, is_error] = result(rpc(ask("Design Lead")));
  EXPECT_EQ(text, "Design Lead (played by Dana R., a teammate) answered:\nShip the blue one");
  EXPECT_FALSE(is_error);

  auto created = cloud_.requests("POST", "/v1/asks");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].header("Authorization"), "Bearer key-1");
  // The body combines several sources: question, role and drafts from the call, the title from the
  // thread, the teammate id from the subagent row and the workspace from the layout. The context
  // was not given and is sent as an empty array.
  EXPECT_EQ(created[0].body,
            R"({"context":[],"drafts":["a"],"question":"Which logo?","role":"Design Lead",)"
            R"("threadTitle":"First thread","to":"tm-1","workspace":"acme"})");
  // Two open answers and the final one make three polls.
  EXPECT_EQ(cloud_.requests("GET", "/v1/asks/ask-1").size(), 3u);
  EXPECT_TRUE(cloud_.requests("POST", "/v1/asks/ask-1/withdraw").empty());

  // Compared with a local question there is one more event: the item is announced again, at index
  // 2, once the cloud has given the ask an id. The answered item and waiting false follow at 3 and
  // 4.
  auto events = sink_->events();
  ASSERT_EQ(events.size(), 5u);
  EXPECT_NE(events[0].find(R"("status":"pending")"), std::string::npos);
  EXPECT_NE(events[0].find(R"("teammate":{"id":"tm-1","name":"Dana"})"), std::string::npos);
  EXPECT_EQ(events[1], std::string("waiting ") + kThread + " true");
  EXPECT_NE(events[2].find(R"("ask_id":"ask-1")"), std::string::npos) << events[2];
  EXPECT_EQ(events[4], std::string("waiting ") + kThread + " false");
  auto items = db::list_thread_items(*db_, kThread).value();
  ASSERT_EQ(items.size(), 1u);
  const Json& data = items[0].data;
  EXPECT_EQ(data["status"], "answered");
  EXPECT_EQ(data["ask_id"], "ask-1");
  EXPECT_EQ(data["tool"], "ask_person");
  // The item keeps the untrimmed answer, together with who gave it and of which kind it was.
  EXPECT_EQ(data["answers"],
            (Json{{"answer", " Ship the blue one \n"}, {"by", "Dana R."}, {"kind", "answer"}}));
}

TEST_F(Questions, TeammatesAreFoundByNameOrRoleSlug) {
  struct Case {
    std::string role;
    std::optional<std::string> teammate;
  };
  // Names and roles are compared as slugs, so case, outer blanks and punctuation do not matter: "
  // DESIGN--lead!" becomes design-lead. The whole slug has to match, which is why "Designer" finds
  // nobody.
  std::vector<Case> cases = {
      {"Design Lead", "tm-1"},    {"design lead", "tm-1"}, {"  DESIGN--lead!", "tm-1"},
      {"copy writer", "tm-2"},    {"Copy", "tm-2"},        {"the person", std::nullopt},
      {"Designer", std::nullopt},
  };
  for (const auto& c : cases) {
    auto found = approvals::find_teammate_role(*server_, kThread, c.role);
    EXPECT_EQ(found ? std::optional(found->id) : std::nullopt, c.teammate) << c.role;
  }
  // A thread without persona, or one that does not exist, has no teammates.
  EXPECT_FALSE(approvals::find_teammate_role(*server_, kOther, "Design Lead"));
  EXPECT_FALSE(approvals::find_teammate_role(*server_, "gone", "Design Lead"));
}

TEST_F(Questions, ThePersonHereAnswersATeammateQuestionFirst) {
  // So many open answers mean that the cloud does not settle the question while the test runs.
  ask_answers_after(1'000'000, {});
  auto pending = rpc_async(ask("Design Lead"));
  std::string id = wait_for_request();
  ASSERT_TRUE(approvals::answer_question(*server_, id, {{"answer", "I decide: blue"}}));
  // The answer given here has no "by" entry, so the reply says the person played the role,
  // although a teammate was asked.
  EXPECT_EQ(result(pending.get()),
            TextAndFlag("Design Lead (played by the person) answered:\nI decide: blue", false));
  // The ask is of no use to the teammate any more and is taken back in the cloud.
  EXPECT_TRUE(wait_for_withdrawal());
  EXPECT_EQ(cloud_.requests("POST", "/v1/asks/ask-1/withdraw")[0].body, "{}");
  EXPECT_EQ(sink_->wait_for_item("answered")->data["answers"],
            (Json{{"answer", "I decide: blue"}}));
}

TEST_F(Questions, StoppingTheTurnWithdrawsTheAsk) {
  ask_answers_after(1'000'000, {});
  auto pending = rpc_async(ask("Design Lead"));
  wait_for_request();
  // Let the ask reach the cloud, and its id the item, before the turn ends.
  ASSERT_TRUE(wait_for(std::chrono::seconds(20),
                       [&] { return !cloud_.requests("POST", "/v1/asks").empty(); }));
  // The third event is the item with its ask_id. Ending the turn before it could close the item
  // without that id, which the last check needs.
  ASSERT_TRUE(sink_->wait_for_events(3));
  approvals::end_pending_asks(*server_, kThread);
  EXPECT_EQ(result(pending.get()), TextAndFlag("The turn ended before the person answered.", true));
  EXPECT_TRUE(wait_for_withdrawal());
  auto item = sink_->wait_for_item("unanswered");
  ASSERT_TRUE(item);
  EXPECT_EQ(item->data["ask_id"], "ask-1");
}

TEST_F(Questions, StoppingTheEndpointJoinsTheCloudSideWithoutWaitingForItsPoll) {
  // Sixty seconds between polls against the ten-second limit below: the test passes only if
  // stopping interrupts the pause.
  ScopedEnv slow_poll("PELKO_DESKTOP_POLL_MS", "60000");
  ask_answers_after(1'000'000, {});
  auto pending = rpc_async(ask("Design Lead"));
  wait_for_request();
  ASSERT_TRUE(wait_for(std::chrono::seconds(20),
                       [&] { return !cloud_.requests("POST", "/v1/asks").empty(); }));
  // One helper is running, the cloud side of this question. stop() has to bring the count back to
  // zero before it returns.
  EXPECT_EQ(server_->helpers.count(), 1u);
  auto started = std::chrono::steady_clock::now();
  server_->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(server_->helpers.count(), 0u);
  EXPECT_EQ(result(pending.get()), TextAndFlag(approvals::kClosedWithoutAnswer, true));
  // The cloud side saw the question closed and withdrew it before it was joined.
  EXPECT_EQ(cloud_.requests("POST", "/v1/asks/ask-1/withdraw").size(), 1u);
  // The first poll comes after a full pause, and that pause was cut short.
  EXPECT_TRUE(cloud_.requests("GET", "/v1/asks/ask-1").empty());
}

TEST_F(Questions, ARefusalHereLeavesATeammateQuestionUnanswered) {
  ask_answers_after(1'000'000, {});
  auto pending = rpc_async(ask("Design Lead"));
  std::string id = wait_for_request();
  ASSERT_TRUE(approvals::answer_approval(*server_, id, false, false, ""));
  EXPECT_EQ(result(pending.get()), TextAndFlag(approvals::kRefused, true));
  // The agent is told of the refusal, but the item ends as "unanswered" and not as "refused",
  // unlike a question that was meant for the person here.
  ASSERT_TRUE(sink_->wait_for_item("unanswered"));
  EXPECT_TRUE(wait_for_withdrawal());
}

TEST_F(Questions, CloudSideEndings) {
  struct Case {
    Json final;
    std::string text;
    bool is_error;
  };
  // The answerKind picks the wording, not the status: the third case is handed back but has no
  // kind, so it reads like a normal answer. Its name is a number, which is ignored in favour of
  // the stored "Dana". The withdrawn case is the one that counts as an error.
  std::vector<Case> cases = {
      {{{"status", "withdrawn"}}, "The ask to Dana was withdrawn.", true},
      {{{"status", "handed_back"}, {"answer", ""}, {"answerKind", "hand_back"}},
       "Dana handed Design Lead back to you: decide it yourself, and say in one line what you "
       "chose.",
       false},
      {{{"status", "handed_back"}, {"answer", "busy"}, {"to", {{"name", 3}}}},
       "Design Lead (played by Dana, a teammate) answered:\nbusy",
       false},
      {{{"status", "answered"},
        {"answer", "Which client?"},
        {"answerKind", "question"},
        {"to", {{"name", "Dana R."}}}},
       "Dana R., who plays Design Lead, asks you before answering:\nWhich client?\nAnswer it in "
       "the "
       "thread, then ask again with ask_person.",
       false},
  };
  for (const auto& c : cases) {
    ask_answers_after(0, c.final);
    EXPECT_EQ(result(rpc(ask("Design Lead"))), std::pair(c.text, c.is_error)) << c.final;
    auto items = db::list_thread_items(*db_, kThread).value();
    EXPECT_EQ(items.back().data["status"], c.is_error ? "unanswered" : "answered");
  }
  // In these cases the cloud closed the ask itself, so there is nothing left to withdraw.
  EXPECT_TRUE(cloud_.requests("POST", "/v1/asks/ask-1/withdraw").empty());
}

TEST_F(Questions, PollingErrorsAreNotReported) {
  auto count = std::make_shared<std::atomic<int>>(0);
  cloud_.on("GET", "/v1/asks/ask-1", [count](const RecordedRequest&) {
    // The first two polls fail and the third succeeds. A failed poll neither ends the question nor
    // appears in the result; it is simply tried again after the next pause.
    if (count->fetch_add(1) < 2) return Reply::error(500, "boom", "The cloud failed.");
    return Reply::json({{"status", "answered"}, {"answer", "ok"}});
  });
  EXPECT_EQ(result(rpc(ask("Design Lead"))),
            TextAndFlag("Design Lead (played by Dana, a teammate) answered:\nok", false));
}

TEST_F(Questions, AnAskThatCannotBeCreatedTellsTheAgentToAskHere) {
  // Leaves out the licence key, so creating the ask fails with the sign-in message. The reply puts
  // the reason in brackets and sends the agent to the person at this machine.
  env_.write_lines({"PELKO_CLOUD_URL=" + cloud_.base_url()});
  EXPECT_EQ(result(rpc(ask("Design Lead"))),
            TextAndFlag("The ask could not reach Dana through Pelko (Sign in to Pelko "
                        "first.). Ask the person at this machine instead.",
                        true));
  // The item was already shown before the ask was tried, so it has to be closed; otherwise it
  // would stay pending.
  EXPECT_EQ(db::list_thread_items(*db_, kThread).value().back().data["status"], "unanswered");

  env_.write_lines({"PELKO_CLOUD_URL=" + cloud_.base_url(), "PELKO_LICENSE_KEY=key-1"});
  // With the key back, the request does reach the cloud, and this time the reason in the reply is
  // the cloud's own message.
  cloud_.on("POST", "/v1/asks", Reply::error(403, "forbidden", "Asks are off in this workspace."));
  EXPECT_EQ(result(rpc(ask("Design Lead"))).first,
            "The ask could not reach Dana through Pelko (Asks are off in this workspace.). Ask the "
            "person at this machine instead.");
}

TEST(QuestionReplyText, FollowsTheOutcome) {
  using approvals::Answers;
  struct Case {
    approvals::ApprovalOutcome outcome;
    std::string text;
    bool is_error;
  };
  // A "by" entry marks a teammate's answer; without it the person here is named. Values of the
  // wrong type do not fail: an answer that is not text becomes empty, and a kind that is not text
  // counts as an ordinary answer. A note on a question handed back is trimmed and added on its own
  // line.
  std::vector<Case> cases = {
      {approvals::Allow{}, "R gave no answer.", true},
      {approvals::Deny{"No."}, "No.", true},
      {Answers{{{"answer", " a "}}}, "R (played by the person) answered:\na", false},
      {Answers{{{"answer", 5}}}, "R (played by the person) answered:\n", false},
      {Answers{{{"other", "x"}}}, "R (played by the person) answered:\n", false},
      {Answers{"text"}, "R (played by the person) answered:\n", false},
      {Answers{{{"answer", "a"}, {"by", "D"}}}, "R (played by D, a teammate) answered:\na", false},
      {Answers{{{"answer", "a"}, {"by", "D"}, {"kind", 3}}},
       "R (played by D, a teammate) answered:\na", false},
      {Answers{{{"answer", " note "}, {"by", "D"}, {"kind", "hand_back"}}},
       "D handed R back to you: decide it yourself, and say in one line what you chose.\nTheir "
       "note: note",
       false},
      {Answers{{{"answer", "q?"}, {"by", "D"}, {"kind", "question"}}},
       "D, who plays R, asks you before answering:\nq?\nAnswer it in the thread, then ask again "
       "with "
       "ask_person.",
       false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(approvals::ask_person_reply_text(c.outcome, "R"), std::pair(c.text, c.is_error))
        << c.text;
  }
}

TEST(PollInterval, ReadsWholeMilliseconds) {
  struct Case {
    std::optional<std::string> value;
    long long ms;
  };
  // The whole text has to be a number that is zero or more. One leading plus sign is accepted;
  // blanks, fractions, a minus sign and values too large for the type give the default of 4000.
  // Zero is a valid setting and is not replaced by the default.
  std::vector<Case> cases = {{std::nullopt, 4000},
                             {"", 4000},
                             {"abc", 4000},
                             {"250", 250},
                             {"+250", 250},
                             {"0", 0},
                             {"-5", 4000},
                             {"2.5", 4000},
                             {" 250", 4000},
                             {"++1", 4000},
                             {"99999999999999999999", 4000}};
  for (const auto& c : cases) {
    // A missing value stands for an unset variable, which is a separate case from one set to the
    // empty string.
    ScopedEnv env("PELKO_DESKTOP_POLL_MS", c.value);
    EXPECT_EQ(approvals::read_poll_interval().count(), c.ms) << c.value.value_or("<unset>");
  }
}

TEST(AskIds, AreEncodedAsOnePathSegment) {
  EXPECT_EQ(cloud::encode_path_segment("a-b.c_D9"), "a-b.c_D9");
  // The slash has to be encoded, or the id would split into two path segments. The tilde is
  // encoded too, while hyphen, dot and underscore stay as they are.
  EXPECT_EQ(cloud::encode_path_segment("a/b c~"), "a%2Fb%20c%7E");
  // Encoding works on bytes: one accented letter takes two bytes in UTF-8 and becomes two groups,
  // with capital hex digits.
  EXPECT_EQ(cloud::encode_path_segment("\xc3\xa9"), "%C3%A9");
  EXPECT_EQ(cloud::encode_path_segment(""), "");
}

}  // namespace
}  // namespace pelko::testing
