// The page bridge's texts: what the page posts, what it gets back and what is pushed to it.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>

#include "app/dispatcher.h"
#include "fakes/null_shell.h"
#include "platform/json.h"
#include "shell/page_bridge.h"
#include "shell/single_instance.h"
#include "shell/tray.h"

namespace pelko::testing {
namespace {

TEST(PageBridge, LaunchKeysAreFreshHex) {
  // A set drops repeats, so holding 20 entries at the end means that all 20 keys differed.
  std::set<std::string> keys;
  for (int i = 0; i < 20; ++i) {
    std::string key = shell::new_invoke_key();
    ASSERT_EQ(key.size(), 32u);
    // npos means that no character falls outside the lowercase hex digits.
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
    keys.insert(key);
  }
  EXPECT_EQ(keys.size(), 20u);
  // A match needs the whole key: neither a prefix such as ab nor an empty text is enough.
  EXPECT_TRUE(shell::key_matches("abc", "abc"));
  EXPECT_FALSE(shell::key_matches("abc", "abd"));
  EXPECT_FALSE(shell::key_matches("abc", "ab"));
  EXPECT_FALSE(shell::key_matches("abc", ""));
}

TEST(PageBridge, ScriptCarriesTheKeyAsAJsonString) {
  std::string script = shell::bridge_script("k\"ey");
  // The quote inside the key must come out escaped, as \", or it would end the script's string
  // early and break the rest of the script.
  EXPECT_NE(script.find("\"k\\\"ey\""), std::string::npos) << script;
  EXPECT_NE(script.find("window.__PELKO__"), std::string::npos);
}

TEST(PageBridge, ReadsCalls) {
  auto call = shell::parse_page_call(R"({"cmd":"projects_list","key":"k","args":{"a":[1,2]}})");
  ASSERT_TRUE(call.has_value()) << call.error();
  EXPECT_EQ(call->command, "projects_list");
  EXPECT_EQ(call->key, "k");
  EXPECT_EQ(call->payload.kind, host::Payload::Kind::json);
  // The arguments are handed on as JSON text and not unpacked here; reading them is left to the
  // command.
  EXPECT_EQ(call->payload.data, R"({"a":[1,2]})");

  auto bare = shell::parse_page_call(R"({"cmd":"threads_list"})");
  ASSERT_TRUE(bare.has_value());
  // A call without a key is still read, with an empty key, which key_matches refuses against abc
  // above. Absent arguments become an empty object, so the payload is valid JSON either way.
  EXPECT_EQ(bare->key, "");
  EXPECT_EQ(bare->payload.data, "{}");

  // Arguments that are not an object still reach the dispatcher, which names the missing key.
  auto listed = shell::parse_page_call(R"({"cmd":"project_add","key":"k","args":[1]})");
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(listed->payload.data, "[1]");

  // In order: empty text, not an object, a command that is not a string, an empty command, no
  // command at all, and text that is not JSON.
  for (const char* bad : {"", "[]", "{\"cmd\":1}", "{\"cmd\":\"\"}", "{\"key\":\"k\"}", "nope"}) {
    EXPECT_FALSE(shell::parse_page_call(bad).has_value()) << bad;
  }
}

TEST(PageBridge, WritesReplies) {
  // On success the value is already JSON and is placed in the envelope as it stands, so the array
  // is not quoted again.
  EXPECT_EQ(shell::reply_envelope({true, "[{\"id\":\"a\"}]"}), "{\"ok\":[{\"id\":\"a\"}]}");
  EXPECT_EQ(shell::reply_envelope({true, "null"}), "{\"ok\":null}");
  // An empty value has to become null; placed as it is, it would leave {"ok":}, which no JSON
  // parser accepts.
  EXPECT_EQ(shell::reply_envelope({true, ""}), "{\"ok\":null}");
  // An error is a plain sentence, so here it is quoted and escaped as a JSON string.
  EXPECT_EQ(shell::reply_envelope({false, "Command x not found"}),
            "{\"err\":\"Command x not found\"}");
  // Parsing the envelope again checks the escaping by its effect, whichever valid escapes were
  // chosen.
  auto parsed = parse_json(shell::reply_envelope({false, "a \"quoted\" \u00b7 text"}));
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ((*parsed)["err"], "a \"quoted\" \u00b7 text");
}

TEST(PageBridge, WritesPushedMessages) {
  // The name is quoted, but the payload is JSON text already and goes in unquoted, so null stays
  // null and not the word "null".
  EXPECT_EQ(shell::event_message("desktop-opened", "null"),
            "{\"event\":\"desktop-opened\",\"payload\":null}");
  EXPECT_EQ(shell::event_message("thread-item", "{\"id\":1}"),
            "{\"event\":\"thread-item\",\"payload\":{\"id\":1}}");
  EXPECT_EQ(shell::channel_message(7, 2, "{\"a\":1}"),
            "{\"channel\":7,\"index\":2,\"message\":{\"a\":1}}");
  std::string script = shell::push_script("{\"event\":\"x\",\"payload\":null}");
  EXPECT_NE(script.find("receive"), std::string::npos);
  EXPECT_NE(script.find("{\"event\":\"x\",\"payload\":null}"), std::string::npos);
  // Several go as the text of one JSON array, in their order, handed to the page's batch when it
  // has one; the text is a single-quoted script string.
  std::string batch = shell::batch_push_script(
      std::vector<std::string>{"{\"a\":1}", "[2]", "{\"t\":\"it's a \\\\ \\n\"}", "\r\n3"});
  EXPECT_NE(batch.find("g.batch(run)"), std::string::npos) << batch;
  EXPECT_NE(batch.find("JSON.parse(t)"), std::string::npos) << batch;
  // The text is escaped for the script on top of its JSON escapes: each backslash is doubled and
  // the single quote gets one, so the page's string is the original JSON again. The bare carriage
  // return and line feed before 3 become \r\n, since a raw line break cannot stand inside a
  // single-quoted string.
  EXPECT_TRUE(batch.ends_with(R"(('[{"a":1},[2],{"t":"it\'s a \\\\ \\n"},\r\n3]');)")) << batch;
}

TEST(PageBridge, OnlyTheProgramsOriginIsLocal) {
  EXPECT_TRUE(shell::is_local_page("pelko://localhost/index.html"));
  EXPECT_TRUE(shell::is_local_page("pelko://localhost/index.html#pip=t1"));
  EXPECT_TRUE(shell::is_local_page("pelko://localhost"));
  // The host must match as a whole. This one begins with localhost, so a plain prefix test would
  // let it through.
  EXPECT_FALSE(shell::is_local_page("pelko://localhost.evil/index.html"));
  EXPECT_FALSE(shell::is_local_page("pelko://other/index.html"));
  // The right host under another scheme is not enough.
  EXPECT_FALSE(shell::is_local_page("http://localhost/index.html"));
  EXPECT_FALSE(shell::is_local_page("http://127.0.0.1:1430/"));
  EXPECT_FALSE(shell::is_local_page("about:blank"));
  EXPECT_FALSE(shell::is_local_page(""));
}

// A call whose answer, if any, lands in `answer`.
host::Call call_of(std::string command, std::shared_ptr<std::optional<host::Answer>> answer,
                   host::CallContext origin = {}) {
  // The responder holds its own reference to the shared slot, so an answer can land there even
  // after the call was moved away. An empty slot means that nobody has answered yet.
  return host::Call{std::move(command), host::Payload::json("{}"), std::move(origin),
                    host::Responder([answer](host::Answer a) { *answer = std::move(a); })};
}

TEST(PageCallDelivery, OnlyAShellCommandTheHandlerLeavesIsServed) {
  NullShell shell;
  // Answers the program's commands and leaves the rest.
  shell::CallHandler answers_projects = [](host::Shell&, host::Call& call) {
    // Returning false must leave the call untouched, with its responder still waiting, because
    // someone else now has to answer it.
    if (call.command != "projects_list") return false;
    // Moving the call out takes the responder along, so the caller's copy no longer counts as
    // pending.
    host::Call taken = std::move(call);
    taken.responder.ok_json("[]");
    return true;
  };
  // served is true when the call is left for the shell to answer; in that case answer stays
  // nullopt.
  struct Case {
    const char* command;
    bool with_handler;
    bool served;
    std::optional<std::string> answer;  // the error sentence, or "ok:" and the value
  };
  const Case cases[] = {
      {"projects_list", true, false, "ok:[]"},
      {"plugin:app|name", true, true, std::nullopt},
      // A program command the handler left: answered all the same.
      {"Thread_start", true, false, "Command Thread_start not found"},
      // Without a handler nothing passed a check, so nothing is served.
      {"plugin:app|name", false, false, "Command plugin:app|name not found"},
      {"projects_list", false, false, "Command projects_list not found"},
  };
  for (const Case& c : cases) {
    auto answer = std::make_shared<std::optional<host::Answer>>();
    host::Call call = call_of(c.command, answer);
    bool served = shell::hand_to_handler(c.with_handler ? answers_projects : nullptr, shell, call);
    EXPECT_EQ(served, c.served) << c.command;
    // A call is either still pending and the shell's to serve, or already dealt with; otherwise
    // the page would wait for ever or be answered twice.
    EXPECT_EQ(call.responder.pending(), c.served) << c.command;
    std::optional<std::string> got;
    // The ok: prefix keeps a successful value from being mistaken for an error sentence with the
    // same words.
    if (*answer) got = (*answer)->ok ? "ok:" + (*answer)->value : (*answer)->value;
    EXPECT_EQ(got, c.answer) << c.command << " with handler " << c.with_handler;
  }
}

TEST(PageCallDelivery, TheProgramsHandlerChecksEveryCallAgainstTheTables) {
  NullShell shell;
  // main and remote differ in the last flag alone, and with it false even projects_list is
  // refused. stranger has the flag but another name, and is refused is_decorated, which main may
  // call.
  host::CallContext main{"main", "main", true};
  host::CallContext remote{"main", "main", false};
  host::CallContext stranger{"xpip-1", "xpip-1", true};
  struct Case {
    const char* command;
    host::CallContext origin;
    std::optional<std::string> refusal;  // nullopt: left for the shell to serve
  };
  const Case cases[] = {
      {"plugin:app|name", main, std::nullopt},
      {"plugin:window|is_decorated", main, std::nullopt},
      {"plugin:window|set_size", main, "Command plugin:window|set_size not allowed by ACL"},
      {"plugin:window|is_decorated", stranger,
       "Command plugin:window|is_decorated not allowed by ACL"},
      {"plugin:window|minimize", remote, "Command plugin:window|minimize not allowed by ACL"},
      {"projects_list", remote, "Command projects_list not allowed by ACL"},
      {"Thread_start", main, "Command Thread_start not found"},
  };
  for (const Case& c : cases) {
    auto answer = std::make_shared<std::optional<host::Answer>>();
    host::Call call = call_of(c.command, answer, c.origin);
    bool served = shell::hand_to_handler(app::deliver_call, shell, call);
    EXPECT_EQ(served, !c.refusal) << c.command;
    // An allowed shell command must not have been answered yet, as the shell still has to do so.
    // The continue also keeps the lines below from reading an empty answer.
    if (!c.refusal) {
      EXPECT_FALSE(*answer) << c.command;
      continue;
    }
    ASSERT_TRUE(*answer) << c.command;
    EXPECT_FALSE((*answer)->ok);
    EXPECT_EQ((*answer)->value, *c.refusal);
  }
}

TEST(SingleInstance, NamesDeriveFromTheIdentifier) {
  // The bus name appends a suffix to the identifier; the object path also turns its dots into
  // slashes and starts with one.
  EXPECT_EQ(shell::single_instance_bus_name("com.pelko.desktop"),
            "com.pelko.desktop.SingleInstance");
  EXPECT_EQ(shell::single_instance_object_path("com.pelko.desktop"),
            "/com/pelko/desktop/SingleInstance");
}

TEST(Tray, PixmapsAreNetworkOrderArgb) {
  // Two pixels of four bytes each. In each, alpha moves from last to first and the colours keep
  // their order: 1, 2, 3, 4 becomes 4, 1, 2, 3.
  std::vector<std::uint8_t> rgba = {1, 2, 3, 4, 10, 20, 30, 40};
  EXPECT_EQ(shell::rgba_to_network_argb(rgba),
            (std::vector<std::uint8_t>{4, 1, 2, 3, 40, 10, 20, 30}));
}

}  // namespace
}  // namespace pelko::testing
