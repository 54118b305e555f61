// Permission requests end to end: the item in the store, the events, the answer commands, the
// always-allow rules and the release of waiting requests.
#include <gtest/gtest.h>

#include <thread>

#include "app/app_fixture.h"
#include "approvals/permissions.h"
#include "endpoint_support.h"
#include "runs/run_registry.h"

namespace pelko::testing {
namespace {

using namespace std::chrono_literals;

using Permissions = EndpointTest;

// The tool_use_id is the same in every request built here, so a test tells its requests apart by
// the request_id that the server stores with the item.
Json approve_args(const std::string& tool, Json input) {
  return Json{{"tool_name", tool}, {"input", std::move(input)}, {"tool_use_id", "toolu_1"}};
}

// A failed read is recorded as a test failure but still yields an empty list, so a caller has to
// assert the size before it indexes the result.
std::vector<db::ThreadItem> stored_items(db::Database& database, const std::string& thread) {
  auto items = db::list_thread_items(database, thread);
  EXPECT_TRUE(items) << items.error();
  return items.value_or(std::vector<db::ThreadItem>{});
}

// Through the real setup step, dispatcher and shell events.
class ApprovalCommands : public AppFixture {
 protected:
  // The order matters: the setup step puts the App into the shell's state, and the approval server
  // is then reached through that App. A fatal assertion here makes the test framework skip the
  // test body, so the tests can use app_ and server_ without checking them.
  void SetUp() override {
    AppFixture::SetUp();
    set_up_app();
    app_ = shell_->state().get<app::App>();
    server_ = app_->runs->approval_server();
    ASSERT_TRUE(server_);
    // The project goes in before the thread, whose row names it. The item of a request is later
    // read back under this thread's id, t1.
    exec_sql(*app_->db,
             "INSERT INTO projects (id, name, path, created_at) VALUES ('p1', 'alpha', '/tmp', 1);"
             "INSERT INTO threads (id, project_id, title, provider, access, cwd, created_at, "
             "updated_at) VALUES ('t1', 'p1', 'One', 'claude', 'edit', '/tmp', 1, 1);");
    // The endpoint answers the addresses of running turns only.
    auto runs = app_->runs->lock_runs();
    // The first dereference opens the lock result and the second the map behind the guard. The
    // guard lives until SetUp returns, so the registry is free again when the test body starts
    // sending requests.
    ASSERT_TRUE(runs);
    (**runs)["t1"] = runs::Run{};
  }

  // Keeps the recorded lines whose event name begins with "thread-", in the order they were
  // recorded. Other shell events are dropped, so an index into the result counts thread events
  // alone.
  std::vector<std::string> events() {
    std::vector<std::string> out;
    for (const auto& line : rec_.lines()) {
      if (line.starts_with("{\"event\":\"thread-")) out.push_back(line);
    }
    return out;
  }

  // The value is the JSON text of an array of thread ids, such as ["t1"] while one thread waits
  // and [] when none does.
  std::string call_waiting() { return call("approvals_waiting").value; }

  std::shared_ptr<app::App> app_;
  // The same server that the registry hands out. Holding it here lets a test close the listener
  // and go on asking the server about its state after the registry has stopped offering it.
  approvals::ApprovalServerPtr server_;
};

// Follows one request through its whole life. The approve call does not return until somebody
// answers, so it runs on a second thread while this one plays the person.
TEST_F(ApprovalCommands, BlockedApproveIsAnsweredThroughTheDispatcher) {
  std::uint16_t port = server_->port();
  // An address is made of the thread's token and the thread id; the token is asked for per thread.
  std::string path = "/mcp/" + server_->thread_token("t1") + "/t1";
  Json message = tool_call("approve", approve_args("Bash", {{"command", "python3 -c 'print(1)'"}}));
  // The lambda captures by reference. This holds because port, path and message are declared
  // before the future and so are destroyed after it, and the future of std::async waits for its
  // task when it is destroyed.
  auto blocked = std::async(std::launch::async, [&] {
    return http_exchange(port, raw_request(port, "POST", path, dump(message)));
  });

  // The waiting list is the signal that the request can be answered. The item is read straight
  // afterwards without polling, so it has to be in the store before the thread shows up as
  // waiting.
  ASSERT_TRUE(wait_for(
      20s, [&] { return call_waiting() == "[\"t1\"]"; }, 5ms));
  auto waiting = stored_items(*app_->db, "t1");
  ASSERT_EQ(waiting.size(), 1u);
  // The server makes up this id, and both answer commands find the request by it, so the test has
  // to read it from the stored item first.
  std::string request_id = waiting[0].data["request_id"];
  ASSERT_FALSE(request_id.empty());

  // While it waits, another request is answered at once.
  auto list =
      http_exchange(port, raw_request(port, "POST", path, R"({"id":9,"method":"tools/list"})"));
  EXPECT_EQ(list.status, 200);
  // Waiting for zero milliseconds just reads the state of the future: a timeout means the first
  // request is still open.
  EXPECT_EQ(blocked.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  // The id is spliced into the JSON text between two raw strings; the quotes around it belong to
  // the raw strings.
  auto answer = call("approval_answer",
                     R"({"requestId":")" + request_id + R"(","allow":true,"always":false})");
  EXPECT_TRUE(answer.ok);
  // The command succeeds without a result, which arrives as the JSON text null.
  EXPECT_EQ(answer.value, "null");
  auto reply = blocked.get();
  // The tool result is a text that itself holds JSON, so the inner quotes appear escaped inside
  // the outer response. The input comes back unchanged as updatedInput.
  EXPECT_EQ(reply.body,
            R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"{\"behavior\":\"allow\",)"
            R"(\"updatedInput\":{\"command\":\"python3 -c 'print(1)'\"}}","type":"text"}]}})");

  // Asking gives two events, the pending item and waiting true; answering gives two more, the
  // allowed item and waiting false. They are read without polling, so the test also needs all four
  // to be out before the HTTP reply arrives.
  auto seen = events();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_NE(seen[0].find("\"event\":\"thread-item\""), std::string::npos);
  EXPECT_NE(seen[0].find("\"status\":\"pending\""), std::string::npos) << seen[0];
  EXPECT_EQ(seen[1], R"({"event":"thread-waiting","payload":{"thread_id":"t1","waiting":true}})");
  EXPECT_NE(seen[2].find("\"status\":\"allowed\""), std::string::npos) << seen[2];
  EXPECT_EQ(seen[3], R"({"event":"thread-waiting","payload":{"thread_id":"t1","waiting":false}})");

  // Still one row: the answer updates the pending item in place and keeps its request_id, instead
  // of adding a second item.
  auto items = stored_items(*app_->db, "t1");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].kind, "approval");
  EXPECT_EQ(dump(items[0].data), R"({"input":{"command":"python3 -c 'print(1)'"},"request_id":")" +
                                     request_id + R"(","status":"allowed","tool":"Bash"})");

  // A second answer finds nothing.
  answer = call("approval_answer",
                R"({"requestId":")" + request_id + R"(","allow":false,"always":false})");
  // Answering took the request out of the pending ones, so its id is unknown now, even though the
  // stored item still carries it. On failure the value holds the error text.
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, "This request was already answered, or its turn has ended.");
  answer = call("approval_answer_question",
                R"({"requestId":")" + request_id + R"(","answers":{"q":"a"}})");
  // The question command has its own wording for the same case.
  EXPECT_EQ(answer.value, "This question was already answered, or its turn has ended.");
  EXPECT_EQ(call_waiting(), "[]");
}

// The token alone does not open an address. Thread t2 gets a token in the same way as t1, but has
// no entry in the run registry and so is answered with 404.
TEST_F(ApprovalCommands, TheEndpointOpensTheAddressesOfRegisteredRunsOnly) {
  std::uint16_t port = server_->port();
  auto initialize = [&](const std::string& thread) {
    std::string path = "/mcp/" + server_->thread_token(thread) + "/" + thread;
    return http_exchange(
        port, raw_request(port, "POST", path, R"({"jsonrpc":"2.0","id":1,"method":"initialize"})"));
  };
  EXPECT_EQ(initialize("t1").status, 200);
  auto unregistered = initialize("t2");
  EXPECT_EQ(unregistered.status, 404);
  EXPECT_EQ(unregistered.body, R"({"error":"not_found"})");

  // Once the run is gone its address is unknown again.
  {
    // The inner block releases the registry before the next request is sent, because whether that
    // request is accepted depends on the registered runs.
    auto runs = app_->runs->lock_runs();
    ASSERT_TRUE(runs);
    (*runs)->erase("t1");
  }
  EXPECT_EQ(initialize("t1").status, 404);
}

// Closing the listener takes effect with a delay, hence the polling. After that the registry no
// longer hands out the server, although server_ still points to it.
TEST_F(ApprovalCommands, WithoutAnEndpointTheCommandsSaySo) {
  server_->close_listener();
  ASSERT_TRUE(wait_for(
      20s, [&] { return !server_->listening(); }, 5ms));
  EXPECT_FALSE(app_->runs->approval_server());
  // The two answer commands report the missing endpoint whatever the id is, while the list command
  // below succeeds with an empty array: without an endpoint nothing can be waiting.
  auto a = call("approval_answer", R"({"requestId":"r","allow":true,"always":false})");
  EXPECT_EQ(a.value, "Approvals are not available.");
  a = call("approval_answer_question", R"({"requestId":"r","answers":{"q":"a"}})");
  EXPECT_EQ(a.value, "Approvals are not available.");
  a = call("approvals_waiting");
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.value, "[]");
}

// A reason is trimmed and put after a fixed introduction. If nothing is left after trimming, the
// reply carries the longer standard text instead.
TEST_F(Permissions, RefusalsCarryTheReasonOrTheLongSentence) {
  struct Case {
    // A missing reason is passed on as an empty string further down, so the second and third cases
    // take the same path.
    std::optional<std::string> reason;
    std::string message;
  };
  const std::string says = "The person at the machine refused this, and says: ";
  std::vector<Case> cases = {
      {"  too risky  ", says + "too risky"},
      {std::nullopt, approvals::kRefused},
      {"", approvals::kRefused},
      {" \t\n ", approvals::kRefused},
  };
  for (const auto& c : cases) {
    auto pending = rpc_async(tool_call("approve", approve_args("Write", {{"file_path", "/x"}})));
    std::string id = wait_for_request();
    // The two flags are allow and always. Setting always together with a refusal prepares the
    // check after the loop that no rule was recorded.
    ASSERT_TRUE(approvals::answer_approval(*server_, id, false, true, c.reason.value_or("")));
    // Parsing the reply lets the comparison ignore how the text is laid out and how its quotes are
    // escaped.
    Json reply = parse_json(result_text(pending.get())).value();
    EXPECT_EQ(reply, (Json{{"behavior", "deny"}, {"message", c.message}}));
    auto item = sink_->wait_for_item("refused");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->data["request_id"], id);
    // Without this, wait_for_item("refused") in the next round could be satisfied by the item of
    // this round, which would then fail the request_id check.
    sink_->clear();
  }
  // "always" with a refusal records no rule.
  auto rules = server_->always_allow.lock();
  EXPECT_TRUE((*rules)->empty());
}

// A remembered rule is a pair of thread and key. For "npm test" the key is Bash:npm test, so a
// later command is allowed silently if it reduces to the same key in the same thread.
TEST_F(Permissions, AlwaysAllowsAlikeRequestsOfTheSameThreadOnly) {
  auto first = rpc_async(tool_call("approve", approve_args("Bash", {{"command", "npm test"}})));
  std::string id = wait_for_request();
  // The reason is dropped when the answer is yes: the reply below does not contain it.
  ASSERT_TRUE(approvals::answer_approval(*server_, id, true, true, "ignored"));
  EXPECT_EQ(result_text(first.get()),
            R"({"behavior":"allow","updatedInput":{"command":"npm test"}})");
  // All four events of the first request have to arrive before they are counted. A late one would
  // otherwise look like an event of the second request, which must cause none.
  ASSERT_TRUE(sink_->wait_for_events(4));
  std::size_t before = sink_->events().size();

  // Same first words: allowed at once, no item, no event.
  auto again =
      rpc(tool_call("approve", approve_args("Bash", {{"command", "npm  test -- --watch"}})));
  // The extra space and the words after "npm test" do not change the key, but they do come back in
  // updatedInput: the reduction serves the comparison and leaves the command itself alone.
  EXPECT_EQ(result_text(again),
            R"({"behavior":"allow","updatedInput":{"command":"npm  test -- --watch"}})");
  EXPECT_EQ(sink_->events().size(), before);
  EXPECT_EQ(stored_items(*db_, kThread).size(), 1u);

  // Another command, or the same one in another thread, asks again.
  auto other = rpc_async(tool_call("approve", approve_args("Bash", {{"command", "npm publish"}})));
  // "npm publish" reduces to Bash:npm publish, which no rule covers, so this request has to be
  // answered by hand.
  id = wait_for_request();
  ASSERT_TRUE(approvals::answer_approval(*server_, id, false, false, ""));
  other.get();
  auto elsewhere =
      rpc_async(tool_call("approve", approve_args("Bash", {{"command", "npm test"}})), kOther);
  // The command is the remembered one, but the rule was recorded for kThread, so kOther has to
  // ask.
  ASSERT_TRUE(approvals::answer_approval(*server_, wait_for_request(kOther), true, false, ""));
  elsewhere.get();

  // Deleting the thread drops its rules and only its rules.
  {
    // The guard is confined to this block because forget_thread_asks changes the same set and
    // needs its lock. The inserted rule belongs to the other thread and is the one that must
    // survive.
    auto rules = server_->always_allow.lock();
    (*rules)->insert({kOther, "Bash:ls"});
  }
  approvals::forget_thread_asks(*server_, kThread);
  auto rules = server_->always_allow.lock();
  // Before the call the set held the npm test rule of kThread and the ls rule of kOther; the one
  // left shows that rules are dropped by thread.
  EXPECT_EQ((*rules)->size(), 1u);
  EXPECT_TRUE((*rules)->contains({kOther, "Bash:ls"}));
}

// Each question is answered with always set. Had that recorded a rule, the second round would be
// allowed at once and the wait for a waiting thread would time out.
TEST_F(Permissions, QuestionsAreNeverRemembered) {
  for (const char* tool : {"AskUserQuestion", "ask_person"}) {
    for (int round = 0; round < 2; ++round) {
      Json input = {{"questions", Json::array({{{"question", "Which?"}}})}};
      auto pending = rpc_async(tool_call("approve", approve_args(tool, input)));
      ASSERT_TRUE(wait_for(
          20s, [&] { return !approvals::list_waiting_threads(*server_->pending).empty(); }, 5ms));
      // The newest item is the last one, which matters from the second round on, when the items of
      // earlier rounds are still in the store.
      std::string id = stored_items(*db_, kThread).back().data["request_id"];
      ASSERT_TRUE(approvals::answer_approval(*server_, id, true, true, ""));
      pending.get();
      // The next round begins by waiting for a non-empty list. The old entry has to be gone first,
      // or that wait would succeed on it and the last stored item might be the old one.
      ASSERT_TRUE(wait_for(
          20s, [&] { return approvals::list_waiting_threads(*server_->pending).empty(); }, 5ms));
    }
  }
  // Two tools with two rounds each leave four items, so no question was settled without asking.
  EXPECT_EQ(stored_items(*db_, kThread).size(), 4u);
  auto rules = server_->always_allow.lock();
  EXPECT_TRUE((*rules)->empty());
}

TEST_F(Permissions, AnswersAllowWithTheAnswersAddedToTheInput) {
  Json input = {{"questions", Json::array({{{"question", "Which colour?"}}})}, {"b", 1}};
  auto pending = rpc_async(tool_call("approve", approve_args("AskUserQuestion", input)));
  std::string id = wait_for_request();
  // An answer set has to be an object with at least one entry, and each value has to be text that
  // is not blank. A rejected set leaves the request waiting, which is why the same id can be tried
  // again and still takes the good answer below.
  for (const char* bad :
       {"{}", R"({"q":"   "})", R"({"q":3})", "[]", R"({"a":"x","b":null})", "\"x\""}) {
    auto r = approvals::answer_question(*server_, id, parse_json(bad).value());
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "Answer every question first.");
  }
  // Blanks count only for the emptiness check. The answer itself is passed on and stored with its
  // spaces, as " Blue ".
  ASSERT_TRUE(approvals::answer_question(*server_, id, {{"Which colour?", " Blue "}}));
  // The answers join the original input under the key "answers", next to the keys it already had,
  // and the keys come out sorted: answers, b, questions.
  EXPECT_EQ(result_text(pending.get()),
            R"({"behavior":"allow","updatedInput":{"answers":{"Which colour?":" Blue "},"b":1,)"
            R"("questions":[{"question":"Which colour?"}]}})");
  auto item = sink_->wait_for_item("answered");
  ASSERT_TRUE(item);
  EXPECT_EQ(item->data["answers"], (Json{{"Which colour?", " Blue "}}));
}

// These tool names are settled before anything is stored or announced, so the reply comes back
// without a person, an item or an event. Here the thread has no design page as its origin, which
// is what the second reply complains about.
TEST_F(Permissions, SomeCallsAreDecidedAtOnce) {
  struct Case {
    std::string tool;
    std::string reply;
  };
  std::vector<Case> cases = {
      {"mcp__pelko-desktop__ask_person", R"({"behavior":"allow","updatedInput":{"k":"v"}})"},
      {"mcp__pelko-desktop__ux_read_design",
       R"({"behavior":"deny","message":"Open a Pelko UX design and ask its agent first."})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(result_text(rpc(tool_call("approve", approve_args(c.tool, {{"k", "v"}})))), c.reply);
  }
  EXPECT_TRUE(sink_->events().empty());
  EXPECT_TRUE(stored_items(*db_, kThread).empty());
}

TEST_F(Permissions, PageBoundThreadsRefuseTheToolsThePageForbids) {
  // The page a thread is bound to sits as JSON in its origin column. kThread gets a page in
  // comment mode and kOther one in suggest mode, so both refusals can be tested side by side.
  exec_sql(
      *db_,
      R"(UPDATE threads SET origin = '{"pageId":"d1","pageKind":"ux","pageMode":"comment"}' )"
      "WHERE id = '" +
          std::string(kThread) +
          "';"
          R"(UPDATE threads SET origin = '{"pageId":"d1","pageKind":"ux","pageMode":"suggest"}' )"
          "WHERE id = '" +
          std::string(kOther) + "';");
  // Splices the message into the expected reply unescaped, so it fits only messages without quotes
  // or backslashes.
  auto deny = [](const std::string& m) { return R"({"behavior":"deny","message":")" + m + "\"}"; };
  // The three refusals differ in what decides them: the gate tool has its own message, while the
  // other two name the page's mode.
  EXPECT_EQ(result_text(
                rpc(tool_call("approve", approve_args("mcp__pelko__review_initiative_gate", {})))),
            deny(approvals::kGateRefused));
  EXPECT_EQ(
      result_text(rpc(tool_call("approve", approve_args("mcp__pelko__apply_design_changes", {})))),
      deny(approvals::kCommentOnly));
  EXPECT_EQ(result_text(rpc(tool_call("approve", approve_args("mcp__pelko__save_ux", {})), kOther)),
            deny(approvals::kSuggestOnly));
  // Bound to a design: the design tools' own checks decide (this origin names no workspace).
  EXPECT_EQ(result_text(
                rpc(tool_call("approve", approve_args("mcp__pelko-desktop__ux_read_design", {})))),
            deny("This workspace is not one Pelko gave."));
  EXPECT_TRUE(sink_->events().empty());

  // The bare prefix, and tools the page allows, go to the person.
  for (const char* tool : {"mcp__pelko__", "mcp__pelko__get_design"}) {
    // "mcp__pelko__" has no tool name after the prefix and get_design is a tool the page permits.
    // Neither is refused by the page, so both become ordinary waiting requests.
    auto pending = rpc_async(tool_call("approve", approve_args(tool, {})));
    std::string id = wait_for_request();
    ASSERT_TRUE(approvals::answer_approval(*server_, id, true, false, ""));
    pending.get();
    // The allowed item has to arrive before the sink is cleared, or it would turn up among the
    // events of the next round.
    sink_->wait_for_item("allowed");
    sink_->clear();
  }
}

// A call without any arguments is still put before the person. The missing input is kept as null
// and the missing tool name as an empty string, so the stored item has the same four keys as any
// other pending one.
TEST_F(Permissions, MissingToolNameAndInputAreStoredEmpty) {
  auto pending = rpc_async(tool_call("approve", Json::object()));
  std::string id = wait_for_request();
  auto items = stored_items(*db_, kThread);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(dump(items[0].data),
            R"({"input":null,"request_id":")" + id + R"(","status":"pending","tool":""})");
  ASSERT_TRUE(approvals::answer_question(*server_, id, {{"q", "a"}}));
  // Answers for a null input become the whole updated input.
  EXPECT_EQ(result_text(pending.get()),
            R"({"behavior":"allow","updatedInput":{"answers":{"q":"a"}}})");
}

// The test has its own registry but shares the fixture's server with it. Stopping a run there has
// to reach the requests that wait on that server.
TEST_F(Permissions, StoppingARunReleasesItsWaitingRequests) {
  runs::RunRegistry registry;
  registry.set_approval_server(server_);
  {
    // stop_run looks for a registered run, so the thread needs an entry. The block gives the lock
    // back before stop_run uses the registry.
    auto runs = registry.lock_runs();
    (**runs)[kThread] = runs::Run{};
  }
  auto one = rpc_async(tool_call("approve", approve_args("Bash", {{"command", "a"}}), 1));
  auto two = rpc_async(tool_call("approve", approve_args("Bash", {{"command", "b"}}), 2));
  auto other = rpc_async(tool_call("approve", approve_args("Bash", {{"command", "c"}}), 3), kOther);
  // All three requests have to be in the pending map before the run is stopped; one that arrived
  // later would not be released and its future would hang.
  wait_for_pending(3);
  auto waiting = approvals::list_waiting_threads(*server_->pending);
  // The list has no promised order, so it is sorted before the comparison. A thread is named once
  // however many requests it has: kThread has two here.
  std::sort(waiting.begin(), waiting.end());
  EXPECT_EQ(waiting, (std::vector<std::string>{kThread, kOther}));

  ASSERT_TRUE(runs::stop_run(registry, kThread));
  const std::string ended =
      R"({"behavior":"deny","message":"The turn ended before the person answered."})";
  EXPECT_EQ(result_text(one.get()), ended);
  EXPECT_EQ(result_text(two.get()), ended);
  // The request of the other thread stays open, as stopping a run releases the requests of its own
  // thread.
  EXPECT_EQ(other.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);

  for (const auto& item : stored_items(*db_, kThread)) EXPECT_EQ(item.data["status"], "unanswered");
  // The thread's last waiting event says it no longer waits.
  EXPECT_TRUE(wait_for(
      20s, [&] { return sink_->events().size() >= 10; }, 5ms));
  // Ten is the full count at this point: three requests with two events each make six, and the two
  // released ones add an item and a waiting event each. Reading earlier could take a "true" for
  // the last event.
  std::string last;
  for (const auto& e : sink_->events()) {
    if (e.starts_with(std::string("waiting ") + kThread)) last = e;
  }
  EXPECT_EQ(last, std::string("waiting ") + kThread + " false");

  // This ends the requests of a thread directly, without a registry or a run, and gives the same
  // message to the agent.
  approvals::end_pending_asks(*server_, kOther);
  EXPECT_EQ(result_text(other.get()), ended);
  EXPECT_TRUE(approvals::list_waiting_threads(*server_->pending).empty());
}

// The waiting flag belongs to the thread and not to a single request, so it may turn false only
// when the last open request is answered.
TEST_F(Permissions, TwoRequestsOfOneThreadWaitUntilBothAreAnswered) {
  auto one = rpc_async(tool_call("approve", approve_args("Bash", {{"command", "a"}}), 1));
  std::string first = wait_for_request();
  auto two = rpc_async(tool_call("approve", approve_args("Bash", {{"command", "b"}}), 2));
  std::string second;
  EXPECT_TRUE(wait_for(
      20s, [&] { return stored_items(*db_, kThread).size() == 2; }, 5ms));
  // The first request is still waiting, so the second id is taken from the second stored item. If
  // that item is missing, the id stays empty and the answer further down fails its assertion.
  if (auto items = stored_items(*db_, kThread); items.size() == 2)
    second = items[1].data["request_id"];
  // A stored item does not yet mean that its request can be answered, so the test also waits for
  // both entries in the pending map.
  wait_for_pending(2);
  ASSERT_TRUE(approvals::answer_approval(*server_, first, true, false, ""));
  one.get();
  ASSERT_TRUE(sink_->wait_for_events(6));
  // Two requests give four events, the allowed item is the fifth and this is the sixth, at index
  // 5. It repeats true because the second request is still open.
  EXPECT_EQ(sink_->events()[5], std::string("waiting ") + kThread + " true");
  ASSERT_TRUE(approvals::answer_approval(*server_, second, true, false, ""));
  two.get();
  ASSERT_TRUE(sink_->wait_for_events(8));
  EXPECT_EQ(sink_->events()[7], std::string("waiting ") + kThread + " false");
}

TEST_F(Permissions, PoisonedPendingMapEndsRequestsAtOnce) {
  try {
    // The exception leaves the block while the guard is held, which marks the map as poisoned.
    // From then on, locking it reports an error.
    auto map = server_->pending->lock();
    throw std::runtime_error("a task failed");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(server_->pending->poisoned());
  // The item is stored before the map is needed. When the entry cannot be added, the call is
  // denied with the lock's error and the item closed as unanswered, so it does not stay pending
  // for good.
  auto r = rpc(tool_call("approve", approve_args("Bash", {{"command", "x"}})));
  EXPECT_EQ(result_text(r),
            R"({"behavior":"deny","message":"poisoned lock: another task failed inside"})");
  auto items = stored_items(*db_, kThread);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].data["status"], "unanswered");

  // No request has the id "r", yet the lock's error is reported, because the lookup does not get
  // as far as the id.
  auto a = approvals::answer_approval(*server_, "r", true, false, "");
  EXPECT_EQ(a.error(), kPoisonedLock);
  a = approvals::answer_question(*server_, "r", {{"q", "a"}});
  EXPECT_EQ(a.error(), kPoisonedLock);
  // The list has no way to report an error and comes back empty. The call after it is made for its
  // own sake: it has to return quietly although the map cannot be used.
  EXPECT_TRUE(approvals::list_waiting_threads(*server_->pending).empty());
  approvals::end_pending_asks(*server_, kThread);
}

TEST_F(Permissions, PoisonedRuleSetFailsAnAlwaysAnswer) {
  auto pending = rpc_async(tool_call("approve", approve_args("Bash", {{"command", "ls"}})));
  std::string id = wait_for_request();
  // The rule set is poisoned after the request started waiting, so the failure hits the answer and
  // not the lookup made when the request came in.
  try {
    auto rules = server_->always_allow.lock();
    throw std::runtime_error("a task failed");
  } catch (const std::runtime_error&) {
  }
  auto a = approvals::answer_approval(*server_, id, true, true, "");
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), kPoisonedLock);
  // The entry is taken, so the request ends unanswered.
  EXPECT_EQ(result_text(pending.get()),
            R"({"behavior":"deny","message":"The request was closed without an answer."})");
  // Without a rule lookup the next request goes to the person.
  auto next = rpc_async(tool_call("approve", approve_args("Bash", {{"command", "ls"}})));
  // This returns once the request is waiting, which shows that an unreadable rule set counts as
  // "no rule" and does not allow or refuse anything by itself.
  wait_for_request();
  // Nobody answers this request, so it has to be ended by hand before its future can be collected.
  approvals::end_pending_asks(*server_, kThread);
  next.get();
}

// A key is the tool name, a colon and up to two leading words of the command. Leading words are
// taken until an option is met, and environment assignments are passed over. For "A=1 B=2  npm \t
// test" both assignments drop out and T:npm test remains.
TEST(AlwaysRuleKey, ReducesCommandsToTheirFirstWords) {
  struct Case {
    Json input;
    std::string key;
  };
  // A key without a colon means that the input has no command text at all, as with null, a number
  // or another key. An empty command still gives the colon, so T: and T are different rules.
  // Carriage returns and Unicode spaces separate words as blanks do.
  std::vector<Case> cases = {
      {{{"command", "npm test"}}, "T:npm test"},
      {{{"command", "npm test -- --watch"}}, "T:npm test"},
      {{{"command", "ls -la /tmp"}}, "T:ls"},
      {{{"command", "git commit -m 'fix it'"}}, "T:git commit"},
      {{{"command", "NODE_ENV=production node build.js"}}, "T:node build.js"},
      {{{"command", "npm FOO=1 test"}}, "T:npm test"},
      {{{"command", "A=1 B=2  npm \t test"}}, "T:npm test"},
      {{{"command", ""}}, "T:"},
      {{{"command", "A=1"}}, "T:"},
      {{{"command", "make build --jobs=4"}}, "T:make build"},
      {{{"command", "make build"}}, "T:make build"},
      {{{"command", "make --version"}}, "T:make"},
      {{{"command", "node -e x"}}, "T:node"},
      {{{"command", "run --mode=fast now"}}, "T:run"},
      {{{"command", "echo\ra"}}, "T:echo a"},
      {{{"command", "echo\u00a0a\u2003b"}}, "T:echo a"},
      {{{"command", "  \v\f spaced   out  "}}, "T:spaced out"},
      {nullptr, "T"},
      {"npm test", "T"},
      {5, "T"},
      {{{"command", 5}}, "T"},
      {{{"cmd", "npm test"}}, "T"},
      {Json::object(), "T"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(approvals::always_rule_key("T", c.input), c.key) << c.input;
  }
  // Such commands can do more than their first words tell. The key therefore ends in a fresh value
  // on each call, so a rule recorded for one cannot match a later request, not even the identical
  // command.
  for (const char* chained : {"make && make install", "echo $(date)", "ls | wc", "a; b", "echo > f",
                              "cat < f", "echo `date`", "sleep 1 &", "a\nb", "echo $HOME"}) {
    std::string one = approvals::always_rule_key("T", {{"command", chained}});
    std::string two = approvals::always_rule_key("T", {{"command", chained}});
    EXPECT_TRUE(one.starts_with("T:")) << chained;
    // Two characters for "T:" and 36 for the generated part.
    EXPECT_EQ(one.size(), 2 + 36) << chained;
    EXPECT_NE(one, two) << chained;
  }
  EXPECT_TRUE(approvals::is_env_assignment_word("A=1"));
  EXPECT_TRUE(approvals::is_env_assignment_word("a=b=c"));
  // An equals sign is not enough to be an assignment. If --mode=fast passed as one, "run
  // --mode=fast now" would skip it and reduce to "run now", where the table above expects "run".
  EXPECT_FALSE(approvals::is_env_assignment_word("--mode=fast"));
  EXPECT_FALSE(approvals::is_env_assignment_word("plain"));
}

// The replies are compared as text, so the key order is part of what is tested, down to the nested
// object.
TEST(PermissionReply, WritesKeysInByteOrder) {
  Json input = {{"z", 1}, {"a", {{"y", 2}, {"b", 3}}}};
  EXPECT_EQ(approvals::permission_reply(approvals::Allow{}, input),
            R"({"behavior":"allow","updatedInput":{"a":{"b":3,"y":2},"z":1}})");
  // A null input is allowed as null; it is not turned into an empty object.
  EXPECT_EQ(approvals::permission_reply(approvals::Allow{}, nullptr),
            R"({"behavior":"allow","updatedInput":null})");
  EXPECT_EQ(approvals::permission_reply(approvals::Answers{{{"q", "a"}}}, input),
            R"({"behavior":"allow","updatedInput":{"a":{"b":3,"y":2},"answers":{"q":"a"},"z":1}})");
  // Answers need an object to be added to. An input of another type, such as this text, is given
  // up and replaced by an object that holds the answers alone.
  EXPECT_EQ(approvals::permission_reply(approvals::Answers{{{"q", "a"}}}, "text"),
            R"({"behavior":"allow","updatedInput":{"answers":{"q":"a"}}})");
  // A refusal does not send the input back, and quotes in its message are escaped.
  EXPECT_EQ(approvals::permission_reply(approvals::Deny{"no \"way\""}, input),
            R"({"behavior":"deny","message":"no \"way\""})");
}

// A Deny stands for a refusal by the person as well as for a request that ended by itself, and its
// message tells them apart. The texts for an ended turn and for a request that could not be shown
// give "unanswered"; the other two count as "refused".
TEST(FinalStatus, FollowsTheOutcome) {
  EXPECT_EQ(approvals::final_status(approvals::Allow{}), "allowed");
  EXPECT_EQ(approvals::final_status(approvals::Answers{Json::object()}), "answered");
  EXPECT_EQ(approvals::final_status(approvals::Deny{approvals::kRefused}), "refused");
  EXPECT_EQ(approvals::final_status(approvals::Deny{"The person says no"}), "refused");
  EXPECT_EQ(approvals::final_status(approvals::Deny{approvals::kTurnEnded}), "unanswered");
  EXPECT_EQ(approvals::final_status(approvals::Deny{approvals::kCouldNotShow}), "unanswered");
}

}  // namespace
}  // namespace pelko::testing
