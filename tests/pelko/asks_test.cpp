/*
 * Exercises the calls that list, answer, withdraw, read and create asks through the cloud's HTTP
 * API. The fixture starts signed in against a fake cloud that records requests, and a test signs
 * out by rewriting the env file. Answers are trimmed and checked locally before the key is looked
 * for, ids are percent-encoded into the path, and creating an ask reads the workspace layout
 * first. Error messages sent by the cloud come back unchanged.
 */
#include "pelko/asks.h"

#include <string>

#include <gtest/gtest.h>

#include "fakes/cloud_env.h"
#include "fakes/fake_cloud.h"
#include "pelko/env_file.h"

namespace pelko::cloud {
namespace {

using pelko::testing::CloudEnv;
using pelko::testing::FakeCloud;
using pelko::testing::Reply;

class AsksTest : public ::testing::Test {
 protected:
  // Must be declared before `env_`, whose constructor takes it.
  FakeCloud cloud_;
  CloudEnv env_{cloud_, {"PELKO_LICENSE_KEY=key-1"}};
};

TEST_F(AsksTest, SignedOutNothingIsSent) {
  // Rewriting the file replaces every line, so the address is given again and only the key is
  // gone. The cloud stays reachable, which makes the empty request log meaningful.
  env_.write_lines({"PELKO_CLOUD_URL=" + cloud_.base_url()});
  EXPECT_EQ(asks_for_me().error(), kSignInFirst);
  // The answer and kind are valid, so the refusal comes from the missing key and not from the
  // local check.
  EXPECT_EQ(ask_answer("a", "yes", "answer").error(), kSignInFirst);
  EXPECT_EQ(ask_request("a").error(), kSignInFirst);
  EXPECT_EQ(get_cloud_ask("a").error(), kSignInFirst);
  EXPECT_EQ(create_cloud_ask(Json::object()).error(), kSignInFirst);
  EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(AsksTest, OpenAsksForMe) {
  Json open = Json::array({Json{{"id", "a1"}}});
  cloud_.on("GET", "/v1/asks?to=me&status=open", Reply::json(open));
  EXPECT_EQ(asks_for_me().value(), open);
  auto sent = cloud_.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "/v1/asks?to=me&status=open");
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer key-1");

  // Registering the same route again replaces the earlier reply.
  cloud_.on("GET", "/v1/asks?to=me&status=open", Reply::error(500, "oops", "Try later."));
  EXPECT_EQ(asks_for_me().error(), "Try later.");
}

TEST(AskAnswerBody, KindsAndTrimming) {
  struct Case {
    const char* answer;
    const char* kind;
    std::expected<Json, std::string> body;
  };
  // Only `hand_back` may be empty once trimmed. The kind is compared exactly, so a capital or a
  // trailing space makes it unknown. In the last row both values are bad and the kind's error
  // wins, which shows that it is checked first.
  const Case cases[] = {
      {" \n yes \t", "answer", Json{{"answer", "yes"}, {"kind", "answer"}}},
      {"why?", "question", Json{{"answer", "why?"}, {"kind", "question"}}},
      {"", "hand_back", Json{{"answer", ""}, {"kind", "hand_back"}}},
      {"  ", "hand_back", Json{{"answer", ""}, {"kind", "hand_back"}}},
      {" \n ", "question", std::unexpected(std::string(kWriteTheAnswer))},
      {"", "answer", std::unexpected(std::string(kWriteTheAnswer))},
      {"yes", "Answer", std::unexpected(std::string(kUnknownAskKind))},
      {"yes", "answer ", std::unexpected(std::string(kUnknownAskKind))},
      {"", "", std::unexpected(std::string(kUnknownAskKind))},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ask_answer_body(c.answer, c.kind), c.body) << c.kind << "/" << c.answer;
  }
}

TEST_F(AsksTest, AnswerIsCheckedBeforeSignInAndSentEncoded) {
  env_.write_lines({"PELKO_CLOUD_URL=" + cloud_.base_url()});
  // The file holds no key here, yet the errors concern the answer, so the local check runs before
  // the sign-in check.
  EXPECT_EQ(ask_answer("a", " ", "answer").error(), kWriteTheAnswer);
  EXPECT_EQ(ask_answer("a", "x", "Hand_back").error(), kUnknownAskKind);

  env_.write_lines({"PELKO_CLOUD_URL=" + cloud_.base_url(), "PELKO_LICENSE_KEY=key-1"});
  cloud_.on("POST", "/v1/asks/a%2Fb%20c/answer", Reply::json(Json{{"status", "answered"}}));
  EXPECT_EQ(ask_answer("a/b c", "  blue \n", "answer").value(), (Json{{"status", "answered"}}));
  auto sent = cloud_.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "/v1/asks/a%2Fb%20c/answer");
  // The text is trimmed before sending: `"  blue \n"` arrives as `blue`.
  EXPECT_EQ(sent[0].body, R"({"answer":"blue","kind":"answer"})");

  cloud_.on("POST", "/v1/asks/x/answer", Reply::error(409, "closed", "This ask is closed."));
  EXPECT_EQ(ask_answer("x", "", "hand_back").error(), "This ask is closed.");
}

TEST_F(AsksTest, WithdrawSendsAnEmptyObject) {
  // Both spellings of the path have a reply, so a change in how `~` is encoded shows up in the
  // target check below and not as an unknown route.
  cloud_.on("POST", "/v1/asks/a~1/withdraw", Reply::json(Json{{"status", "withdrawn"}}));
  cloud_.on("POST", "/v1/asks/a%7E1/withdraw", Reply::json(Json{{"status", "withdrawn"}}));
  EXPECT_EQ(ask_request("a~1").value(), (Json{{"status", "withdrawn"}}));
  auto sent = cloud_.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "/v1/asks/a%7E1/withdraw");
  EXPECT_EQ(sent[0].body, "{}");
}

// An empty id is not refused locally. It leaves a double slash in the path, and the cloud's own
// error is returned.
TEST_F(AsksTest, AnEmptyIdIsLeftToTheCloud) {
  cloud_.on("POST", "/v1/asks//withdraw", Reply::error(404, "not_found", "No such ask."));
  EXPECT_EQ(ask_request("").error(), "No such ask.");
  EXPECT_EQ(cloud_.requests().at(0).target, "/v1/asks//withdraw");
}

TEST_F(AsksTest, CreateSetsTheAccountsWorkspace) {
  cloud_.on("GET", "/v1/workspaces/layout", Reply::json(Json::array({Json{{"slug", "acme"}}})));
  cloud_.on("POST", "/v1/asks", Reply::json(Json{{"id", "new-1"}}));
  // The caller's `workspace` is overwritten with the slug from the layout, so `theirs` never
  // reaches the cloud.
  EXPECT_EQ(create_cloud_ask(Json{{"question", "q"}, {"workspace", "theirs"}}).value(),
            (Json{{"id", "new-1"}}));
  auto posted = cloud_.requests("POST", "/v1/asks");
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].body, R"({"question":"q","workspace":"acme"})");

  cloud_.on("GET", "/v1/workspaces/layout", Reply::json(Json::array()));
  EXPECT_EQ(create_cloud_ask(Json::object()).error(), "This Pelko account has no workspace.");
  // Still the one post from before: with an empty layout there is no workspace to set, and the
  // call stops before posting.
  EXPECT_EQ(cloud_.requests("POST", "/v1/asks").size(), 1u);
}

TEST_F(AsksTest, ReadBackEncodesTheId) {
  // Dots, dashes and underscores pass through the encoding unchanged.
  cloud_.on("GET", "/v1/asks/a.b-c_d", Reply::json(Json{{"status", "open"}}));
  EXPECT_EQ(get_cloud_ask("a.b-c_d").value(), (Json{{"status", "open"}}));
  cloud_.on("GET", "/v1/asks/x%3Fy", Reply::error(404, "not_found", "Gone."));
  EXPECT_EQ(get_cloud_ask("x?y").error(), "Gone.");
  // Left bare, the `?` would end the path and turn the rest of the id into a query string.
  EXPECT_EQ(cloud_.requests().back().target, "/v1/asks/x%3Fy");
}

}  // namespace
}  // namespace pelko::cloud
