// The cloud account's commands through the real pelko-ipc against the fake cloud: their answers,
// their signed-out answers and their argument errors.
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/cloud_env.h"
#include "fakes/fake_cloud.h"
#include "runs/ipc_session.h"

namespace pelko::testing {
namespace {

using runs::testing::IpcSession;

// Runs account commands through a program session whose cloud is a fake server in the test
// process. The env file in the temporary folder joins the two: it holds the cloud's address and,
// for signed-in tests, the credentials. A test writes that file and scripts the cloud's replies,
// then starts the session, sends commands and compares the answers. What reached the cloud is read
// back afterwards, both to check what was sent and to show that some answers need no request at
// all.
class AccountIpc : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"data", "home", "tmp", "workspaces"})
      std::filesystem::create_directories(tmp_.path() / d);
    // With no further lines the file holds just the cloud's address, so a test starts signed out
    // until it writes a key.
    write_lines({});
  }

  // It lies directly in the folder that env() hands to the session; the device sign-in test reads
  // it back to see the key the program stored.
  std::filesystem::path env_file() const { return tmp_.path() / "pelko.env"; }

  // Builds the whole text from the start with the address line first, so a caller passes only what
  // follows it: {"PELKO_LICENSE_KEY=key-1"} gives a file of two lines.
  void write_lines(std::vector<std::string> lines) {
    std::string text = "PELKO_CLOUD_URL=" + cloud_.base_url() + "\n";
    for (const auto& l : lines) text += l + "\n";
    write_text(env_file(), text);
  }

  // HOSTNAME is added with a fixed value, so the session is not given the name of the machine the
  // tests run on.
  IpcSession::Env env() const {
    auto e = IpcSession::private_env(tmp_.path());
    e.emplace_back("HOSTNAME", "devbox");
    return e;
  }

  // Call it before the session sends commands: it stores the credentials and scripts the two reads
  // that signed-in commands start from. Routes a single command needs are left to the test.
  void signed_in_cloud() {
    write_lines({"PELKO_LICENSE_KEY=key-1", "PELKO_DESKTOP_MCP_TOKEN=mcp-1"});
    // There is a GitLab username here but no display name, so the overview's account name has to
    // come from the username.
    cloud_.on("GET", "/v1/me", Reply::json(Json{{"gitlab", {{"username", "ada"}}}}));
    // Expected addresses are built from this layout: project WEB leads to /dashboard/w/acme/WEB,
    // while API, which is not in it, is answered with an error.
    cloud_.on("GET", "/v1/workspaces/layout",
              Reply::json(Json::array(
                  {Json{{"slug", "acme"},
                        {"name", "Acme"},
                        {"projects", Json::array({Json{{"key", "WEB"}, {"name", "Web"}}})}}})));
  }

  TempFolder tmp_;
  FakeCloud cloud_;
};

// One command with the answer it must give, either {"ok": ...} or {"err": ...}.
struct Call {
  std::string cmd;
  Json args;
  Json answer;  // the whole answer line without its id
};

// Sends every call and compares each answer line.
void expect_answers(IpcSession& ipc, const std::vector<Call>& calls) {
  // The calls go through one session in the order listed. The device sign-in relies on this, since
  // equal polls there get different answers.
  for (const auto& c : calls) {
    Json got = ipc.run(c.cmd, c.args);
    // The id is dropped because the expectations do not carry one. What is left is compared whole,
    // so a missing or an extra key fails too.
    got.erase("id");
    EXPECT_EQ(got, c.answer) << c.cmd << " " << dump(c.args);
  }
}

// ok("pending") gives {"ok":"pending"}, the form of a successful answer line.
Json ok(Json value) {
  return Json{{"ok", std::move(value)}};
}
// The failed form, whose value is the sentence itself rather than an object.
Json err(std::string text) {
  return Json{{"err", std::move(text)}};
}

// A complete request, so that a test can remove or retype one field and know that this field
// caused the error. The null in `adds` is accepted and reaches the cloud as an empty list.
const Json kAsk{{"name", "lint"},  {"kind", "skill"},    {"marketplace", "m"},
                {"source", "s"},   {"version", "1"},     {"description", "d"},
                {"adds", nullptr}, {"summary", "please"}};

// Without a key, most of these commands give the same sentence, but the content of an argument is
// checked before the sign-in: a blank answer and the id "doc.1" get sentences of their own, while
// "x"-like valid input gets as far as the sign-in check.
TEST_F(AccountIpc, SignedOutAnswers) {
  IpcSession ipc(env());
  const std::string signin = "Sign in to Pelko first.";
  expect_answers(
      ipc,
      {
          {"pelko_status", Json::object(),
           ok(Json{{"host", cloud_.base_url()},
                   {"connected", false},
                   {"me", nullptr},
                   {"error", nullptr}})},
          {"pelko_layout", Json::object(), err(signin)},
          {"pelko_page_url", Json{{"project", "WEB"}, {"initiative", ""}}, err(signin)},
          {"pelko_dashboard_url", Json{{"section", "ux"}}, err(signin)},
          {"pelko_plan", Json{{"project", "WEB"}}, err(signin)},
          {"pelko_work_items", Json{{"project", "WEB"}, {"initiative", ""}}, err(signin)},
          {"workspace_members", Json::object(), err(signin)},
          {"asks_for_me", Json::object(), err(signin)},
          {"ask_answer", Json{{"id", "a"}, {"answer", "yes"}, {"kind", "answer"}}, err(signin)},
          {"ask_answer", Json{{"id", "a"}, {"answer", " "}, {"kind", "answer"}},
           err("Write the answer first.")},
          {"ask_withdraw", Json{{"id", "a"}}, err(signin)},
          {"workspace_plugins", Json::object(), err(signin)},
          {"workspace_plugins_of", Json{{"workspace", "acme"}}, err(signin)},
          {"workspace_plugin_request", Json{{"ask", kAsk}}, err(signin)},
          {"document_sharing", Json{{"id", "doc-1"}}, err(signin)},
          {"document_sharing", Json{{"id", "doc.1"}}, err("This document is not one Pelko gave.")},
      });
  // Being signed out is a normal answer for the overview, with signed_in false and an empty list,
  // and not an err.
  Json overview = ipc.run("workspaces_overview", Json{{"dayStart", 0}, {"monthStart", 0}});
  EXPECT_EQ(overview["ok"]["signed_in"], false) << dump(overview);
  EXPECT_EQ(overview["ok"]["workspaces"], Json::array());
  // No reply was scripted, and none was needed: without a key even pelko_status answers from what
  // is stored locally.
  EXPECT_TRUE(cloud_.requests().empty());
}

// Follows one sign-in from the code to the stored key, then asks for the status in the same
// session, which must already use the new key without a restart.
TEST_F(AccountIpc, DeviceSignInThenStatus) {
  const std::string page = cloud_.base_url() + "/device?user_code=ABCD";
  cloud_.on("POST", "/v1/device/code",
            Reply::json(Json{{"device_code", "dev-1"},
                             {"user_code", "ABCD"},
                             {"verification_uri_complete", page},
                             {"interval", 1},
                             {"expires_in", 60}}));
  // The replies given with once() are used up in order before the standing one. Four equal polls
  // therefore read pending, slow_down, done and, from the standing reply, expired.
  cloud_.once("POST", "/v1/device/token",
              Reply::error(400, "authorization_pending", "Waiting for approval."));
  cloud_.once("POST", "/v1/device/token", Reply::error(400, "slow_down", "Slow down."));
  cloud_.once("POST", "/v1/device/token", Reply::json(Json{{"license_key", "pk_new"}}));
  // This answers the fourth poll, after the key has been stored. The status that follows is still
  // connected, so an expired code does not undo the sign-in.
  cloud_.on("POST", "/v1/device/token", Reply::error(400, "expired_token", "Expired."));
  cloud_.on("GET", "/v1/me", Reply::json(Json{{"account", {{"display_name", "Ada"}}}}));

  IpcSession ipc(env());
  expect_answers(ipc, {
                          {"pelko_login_start", Json::object(),
                           ok(Json{{"device_code", "dev-1"},
                                   {"user_code", "ABCD"},
                                   {"url", page},
                                   {"interval", 1},
                                   {"expires_in", 60}})},
                          {"pelko_login_poll", Json{{"deviceCode", "dev-1"}}, ok("pending")},
                          {"pelko_login_poll", Json{{"deviceCode", "dev-1"}}, ok("slow_down")},
                          {"pelko_login_poll", Json{{"deviceCode", "dev-1"}}, ok("done")},
                          {"pelko_login_poll", Json{{"deviceCode", "dev-1"}}, ok("expired")},
                          {"pelko_status", Json::object(),
                           ok(Json{{"host", cloud_.base_url()},
                                   {"connected", true},
                                   {"me", {{"account", {{"display_name", "Ada"}}}}},
                                   {"error", nullptr}})},
                      });
  // The page went to the opener.
  bool opened = false;
  // The request to open the page is a line of its own among the session's output. Lines without
  // these keys give "" and are passed over.
  for (const auto& l : ipc.lines()) {
    if (l.value("shell", "") == "open_url" && l.value("url", "") == page) opened = true;
  }
  EXPECT_TRUE(opened) << ipc.transcript();
  // The exact text shows that the address line survives and that the key is added after it.
  EXPECT_EQ(read_text(env_file()),
            "PELKO_CLOUD_URL=" + cloud_.base_url() + "\nPELKO_LICENSE_KEY=pk_new\n");
  // The file now holds a key, so just its owner may read and write it. The mask 0777 removes the
  // file type bits before the comparison.
  struct stat st {};
  ASSERT_EQ(::stat(env_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The first read of /v1/me already carries the key that the third poll brought.
  EXPECT_EQ(cloud_.requests("GET", "/v1/me").at(0).header("Authorization"), "Bearer pk_new");
}

// Here each reply is scripted up front, so the table shows how commands turn the layout and the
// cloud's replies into answers.
TEST_F(AccountIpc, SignedInAnswers) {
  signed_in_cloud();
  // The command names no workspace; the "acme" in this path comes from the layout.
  cloud_.on("GET", "/v1/workspaces/acme/members", Reply::json(Json::array({"ada"})));
  cloud_.on("GET", "/v1/asks?to=me&status=open", Reply::json(Json::array({Json{{"id", "a1"}}})));
  cloud_.on("POST", "/v1/asks/a1/answer", Reply::json(Json{{"status", "answered"}}));
  cloud_.on("POST", "/v1/asks/a1/withdraw", Reply::json(Json{{"status", "withdrawn"}}));
  // These replies are chosen by tool name instead of by path, and the commands give back the
  // result they wrap.
  cloud_.on_tool("list_plan", Reply::mcp_result(Json{{"plan", Json::array()}}));
  cloud_.on_tool("list_work_items", Reply::mcp_result(Json::array({Json{{"id", 7}}})));
  cloud_.on_tool("list_workspace_plugins", Reply::mcp_result(Json::array({"p"})));
  cloud_.on_tool("request_workspace_plugin", Reply::mcp_result(Json{{"requested", true}}));
  cloud_.on_tool("get_document_sharing", Reply::mcp_result(Json{{"public", false}}));
  const std::string base = cloud_.base_url();

  IpcSession ipc(env());
  // The layout as the cloud sent it.
  Json layout = ipc.run("pelko_layout", Json::object());
  EXPECT_EQ(layout["ok"][0]["slug"], "acme");
  // With the same layout the docs section opens and settings is refused. An initiative's address
  // leaves the project out: /dashboard/w/acme/i/i-1. workspace_plugins puts the workspace beside
  // its list, while workspace_plugins_of gives the bare list, even for a slug the layout lacks.
  // The kind of an ask is matched by case, so "Answer" is refused.
  expect_answers(
      ipc,
      {
          {"pelko_dashboard_url", Json{{"section", "docs"}}, ok(base + "/dashboard/w/acme/docs")},
          {"pelko_dashboard_url", Json{{"section", "settings"}},
           err("This Pelko account has no workspace to open.")},
          {"pelko_page_url", Json{{"project", "WEB"}, {"initiative", ""}},
           ok(base + "/dashboard/w/acme/WEB")},
          {"pelko_page_url", Json{{"project", "WEB"}, {"initiative", "i-1"}},
           ok(base + "/dashboard/w/acme/i/i-1")},
          {"pelko_page_url", Json{{"project", "API"}, {"initiative", ""}},
           err("API is not a project of this Pelko account.")},
          {"workspace_members", Json::object(), ok(Json::array({"ada"}))},
          {"pelko_plan", Json{{"project", "WEB"}}, ok(Json{{"plan", Json::array()}})},
          {"pelko_work_items", Json{{"project", "WEB"}, {"initiative", "i-1"}},
           ok(Json::array({Json{{"id", 7}}}))},
          {"asks_for_me", Json::object(), ok(Json::array({Json{{"id", "a1"}}}))},
          {"ask_answer", Json{{"id", "a1"}, {"answer", " yes "}, {"kind", "answer"}},
           ok(Json{{"status", "answered"}})},
          {"ask_answer", Json{{"id", "a1"}, {"answer", "x"}, {"kind", "Answer"}},
           err("An ask is answered, asked back or handed back.")},
          {"ask_withdraw", Json{{"id", "a1"}}, ok(Json{{"status", "withdrawn"}})},
          {"workspace_plugins", Json::object(),
           ok(Json{{"workspace", "acme"}, {"plugins", Json::array({"p"})}})},
          {"workspace_plugins_of", Json{{"workspace", "other"}}, ok(Json::array({"p"}))},
          {"workspace_plugin_request", Json{{"ask", kAsk}}, ok(Json{{"requested", true}})},
          {"document_sharing", Json{{"id", "doc-1"}},
           ok(Json{{"public", false}, {"workspace", "acme"}})},
      });
  // The command was given " yes "; the spaces around it are removed before it is sent.
  EXPECT_EQ(cloud_.requests("POST", "/v1/asks/a1/answer").at(0).body,
            R"({"answer":"yes","kind":"answer"})");
  // kAsk has null here, and the tool receives an empty list in its place.
  EXPECT_EQ(
      cloud_.tool_calls("request_workspace_plugin").at(0).json()["params"]["arguments"]["adds"],
      Json::array());

  // A negative start is a valid whole number, unlike the fraction and the string that the argument
  // test sends.
  Json overview = ipc.run("workspaces_overview", Json{{"dayStart", 0}, {"monthStart", -5}});
  EXPECT_EQ(overview["ok"]["signed_in"], true);
  EXPECT_EQ(overview["ok"]["account"], "ada");
  // The layout carries neither role nor state; the overview adds both.
  EXPECT_EQ(overview["ok"]["workspaces"],
            Json::parse(R"([{"slug":"acme","name":"Acme","role":"Owner","state":"signed_in",)"
                        R"("projects":[{"key":"WEB","name":"Web"}]}])"))
      << dump(overview);
}

// Signed in on purpose: the sign-in check cannot be what stops a request here, so the empty
// request list at the end speaks for the argument check.
TEST_F(AccountIpc, ArgumentErrorsComeBeforeAnyRequest) {
  signed_in_cloud();
  IpcSession ipc(env());
  // `key` is the argument the error must name, spelled as the command expects it.
  struct Case {
    std::string cmd;
    Json args;
    std::string key;
  };
  // The cases cover a key in the wrong spelling (device_code for deviceCode), a string and a
  // fraction where a whole number belongs, and absent or null values. An empty initiative is
  // allowed elsewhere, but a missing or null one is not.
  const std::vector<Case> cases = {
      {"pelko_login_poll", Json{{"device_code", "d"}}, "deviceCode"},
      {"workspaces_overview", Json{{"dayStart", "1"}, {"monthStart", 0}}, "dayStart"},
      {"workspaces_overview", Json{{"dayStart", 0}, {"monthStart", 1.5}}, "monthStart"},
      {"pelko_page_url", Json{{"project", "WEB"}}, "initiative"},
      {"pelko_work_items", Json{{"project", "WEB"}, {"initiative", nullptr}}, "initiative"},
      {"ask_answer", Json{{"id", "a"}, {"answer", "x"}}, "kind"},
      {"document_sharing", Json{{"id", 5}}, "id"},
  };
  for (const auto& c : cases) {
    Json got = ipc.run(c.cmd, c.args);
    // Stops the test if there is no error, since the next check reads it as a string.
    ASSERT_TRUE(got.contains("err")) << dump(got);
    // Only the start is compared, because the reason after the colon differs between a missing
    // value and one of the wrong type.
    EXPECT_TRUE(got["err"].get<std::string>().starts_with("invalid args `" + c.key +
                                                          "` for command `" + c.cmd + "`: "))
        << dump(got);
  }
  // A fault inside the object is still reported under the argument `ask`; the inner field is named
  // in the reason.
  Json ask = kAsk;
  ask.erase("summary");
  EXPECT_EQ(ipc.run("workspace_plugin_request", Json{{"ask", ask}})["err"],
            "invalid args `ask` for command `workspace_plugin_request`: missing field `summary`");
  // Starts from the full request again, so that the wrong type of `kind` is the single fault.
  ask = kAsk;
  ask["kind"] = 3;
  EXPECT_EQ(ipc.run("workspace_plugin_request", Json{{"ask", ask}})["err"],
            "invalid args `ask` for command `workspace_plugin_request`: invalid type: integer "
            "`3`, expected a string");
  EXPECT_TRUE(cloud_.requests().empty());
}

// The size limit must hold while reading, as no length is announced: 4096 pieces of a little over
// 64 KiB come to 256 MiB, sixteen times the 16 MiB limit.
TEST_F(AccountIpc, AnAnswerThatDoesNotEndIsCutWithASentence) {
  // A key is needed, or the status would be answered without asking the cloud.
  write_lines({"PELKO_LICENSE_KEY=key-1"});
  // 256 MiB of a chunked answer that announces no length.
  cloud_.on("GET", "/v1/me", Reply::repeated("{\"account\":" + std::string(64 * 1024, ' '), 4096));
  IpcSession ipc(env());
  // The cut answer does not fail the command: it stays ok, with connected false and the sentence
  // in `error`.
  expect_answers(ipc, {{"pelko_status", Json::object(),
                        ok(Json{{"host", cloud_.base_url()},
                                {"connected", false},
                                {"me", nullptr},
                                {"error",
                                 "The answer was larger than 16 MiB, more than this "
                                 "request reads."}})}});
}

}  // namespace
}  // namespace pelko::testing
