// Model catalogs: the entries' records, the exchanges with scripted stand-ins for `claude` and
// `codex` (paging, refusals, early ends, time-outs), the cache, and the real pinned programs.
#include "models/model_catalog.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "db/db_fixture.h"
#include "personas/personas.h"
#include "support/procfs.h"
#include "support/wait.h"

namespace {

using namespace pelko;
using models::ModelChoice;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Bad JSON in a test's own literal is recorded as a failure here, and the caller goes on with a
// null value.
Json parse(const std::string& text) {
  auto v = parse_json(text);
  EXPECT_TRUE(v) << text;
  return v.value_or(Json());
}

// get() throws when the text is not a JSON array, which GoogleTest reports as a failure of the
// calling test.
std::vector<Json> entries_of(const std::string& array_text) {
  return parse(array_text).get<std::vector<Json>>();
}

// Comparing the serialized text checks the key order and the nulls along with the values.
std::string choices_text(const std::vector<ModelChoice>& choices) {
  return dump(models::serialize_model_choices(choices));
}

std::vector<std::string> ids_of(const std::vector<ModelChoice>& choices) {
  std::vector<std::string> ids;
  for (const auto& c : choices) ids.push_back(c.id);
  return ids;
}

// Entries

TEST(ModelEntries, ClaudeDefaultAliasMarksTheModelItResolvesTo) {
  // The "default" entry is not listed itself. Its resolvedModel, m-big, is looked for among the
  // other entries, and "big", which resolves to the same model, gets is_default. "small" has no
  // displayName, so its id serves as the label.
  auto choices = models::parse_model_entries("claude", entries_of(R"([
    {"value":"default","resolvedModel":"m-big","displayName":"Default"},
    {"value":"big","resolvedModel":"m-big","displayName":"Big","description":"The big one"},
    {"value":"small","resolvedModel":"m-small"}])"));
  EXPECT_EQ(choices_text(choices),
            R"([{"id":"big","label":"Big","description":"The big one","is_default":true,)"
            R"("efforts":[],"default_effort":null},)"
            R"({"id":"small","label":"small","description":"","is_default":false,)"
            R"("efforts":[],"default_effort":null}])");
}

TEST(ModelEntries, DropsHiddenMalformedAndRepeatedEntries) {
  // One character over the limit of 200; max_id below sits exactly on it and is kept.
  std::string long_id(201, 'a');
  std::string max_id(200, 'b');
  auto choices = models::parse_model_entries("codex", entries_of(R"([
        {"model":"one","id":"ignored"},
        {"id":"two"},
        {"model":"one"},
        {"model":"hidden","hidden":true},
        {"model":"shown","hidden":"yes"},
        {"model":5,"id":"from-id"},
        {"model":"   "},
        {"model":"tab\there"},
        {"model":"del\u007f"},
        {"model":"c1\u0085inside"},{"model":"nel-around\u0085"},
        {"model":"  spaced\t"},
        {"model":")" + long_id + R"("},
        {"model":")" + max_id + R"("},
        {"id":7},
        "not an object",
        {"model":"default"}])"));
  EXPECT_EQ(ids_of(choices), (std::vector<std::string>{"one", "two", "shown", "from-id",
                                                       "nel-around", "spaced", max_id, "default"}));

  // For claude the id is "value" and the alias "default" is never listed.
  auto claude = models::parse_model_entries(
      "claude", entries_of(R"([{"model":"x"},{"value":"default"},{"value":"v"}])"));
  EXPECT_EQ(ids_of(claude), (std::vector<std::string>{"v"}));
}

TEST(ModelEntries, LabelsAndDescriptionsAreCut) {
  // 250 characters of two bytes each, so a cut that counted bytes would end elsewhere than one
  // that counts characters.
  std::string long_name;
  for (int i = 0; i < 250; ++i) long_name += "é";
  std::string long_text(1500, 'd');
  // Entry b shows that a label keeps its outer spaces, unlike an id. In c the label is blank and
  // in d it is no text, so both fall back to the id.
  auto choices = models::parse_model_entries("codex", entries_of(R"([
        {"model":"a","displayName":")" + long_name + R"(","description":")" +
                                                                 long_text + R"("},
        {"model":"b","displayName":"  padded  "},
        {"model":"c","displayName":" \t "},
        {"model":"d","displayName":5,"description":5}])"));
  ASSERT_EQ(choices.size(), 4u);
  EXPECT_EQ(choices[0].label.size(), 400u);  // 200 two-byte characters
  EXPECT_EQ(choices[0].description, std::string(1000, 'd'));
  EXPECT_EQ(choices[1].label, "  padded  ");
  EXPECT_EQ(choices[2].label, "c");
  EXPECT_EQ(choices[3].label, "d");
  EXPECT_EQ(choices[3].description, "");
}

TEST(ModelEntries, EffortsKeepOnlyLevelsTheProgramAccepts) {
  // "ultra" is not a level for claude, so it is missing from the list and cannot be the default
  // either, which becomes null. The second "low", the empty text and the number are skipped
  // without dropping the entry.
  auto claude = models::parse_model_entries("claude", entries_of(R"([{
    "value":"m","supportedEffortLevels":["low","low","ultra","",7,"high"],
    "defaultReasoningEffort":"ultra"}])"));
  ASSERT_EQ(claude.size(), 1u);
  EXPECT_EQ(dump(models::serialize_model_choice(claude[0])),
            R"({"id":"m","label":"m","description":"","is_default":false,)"
            R"("efforts":[{"id":"low","description":""},{"id":"high","description":""}],)"
            R"("default_effort":null})");

  // The same "ultra" is accepted for codex, while "persistent" is not. A level may be an object or
  // a bare text. The first mention of "minimal" wins, so its description stays empty and "again"
  // is not used. The default model comes from isDefault here, not from an alias.
  auto codex = models::parse_model_entries("codex", entries_of(R"([{
    "model":"m","isDefault":true,"defaultReasoningEffort":"ultra",
    "supportedReasoningEfforts":[{"reasoningEffort":"ultra","description":"Most"},
      {"reasoningEffort":"persistent"},"minimal",{"description":"no level"},
      {"reasoningEffort":"minimal","description":"again"}]}])"));
  ASSERT_EQ(codex.size(), 1u);
  EXPECT_EQ(dump(models::serialize_model_choice(codex[0])),
            R"({"id":"m","label":"m","description":"","is_default":true,)"
            R"("efforts":[{"id":"ultra","description":"Most"},{"id":"minimal","description":""}],)"
            R"("default_effort":"ultra"})");
}

TEST(ModelEntries, NothingUsableGivesAnEmptyList) {
  // Having nothing to list is an empty result at this level, not an error.
  EXPECT_TRUE(models::parse_model_entries("claude", {}).empty());
  EXPECT_TRUE(
      models::parse_model_entries("codex", entries_of(R"([null,1,{"hidden":true,"model":"x"}])"))
          .empty());
}

// Exchanges with scripted programs.

class ScopedEnv {
 public:
  // The old value is copied into old_ before setenv runs, because the pointer from getenv may no
  // longer be valid after it.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  // Puts back what the constructor found. Two objects for the same name must therefore be
  // destroyed in reverse order, as nested scopes and members are.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // The pointer is kept without a copy, so the name has to outlive the object; the callers pass
  // string literals.
  const char* name_;
  // No value means that the variable was not set at all, which the destructor keeps apart from one
  // set to an empty text.
  std::optional<std::string> old_;
};

// A test writes shell scripts that play the agent programs, points the program variables at them
// and asks for models through a cache. The scripts leave files in the test's folder, which the
// test reads back to see what was sent and how often a program started.
class CatalogTest : public ::testing::Test {
 protected:
  // Points TMPDIR at the test's folder, which ClaudeExchange later expects to be the program's
  // working directory.
  CatalogTest() : tmpdir_("TMPDIR", dir_.path().string()) {}

  // Writes an executable script; `body` runs under /bin/sh with DIR set to the test's folder.
  fs::path script(const std::string& name, const std::string& body) {
    fs::path path = dir_.path() / name;
    // The temporary stream closes the file at the end of this statement. Linux refuses to execute
    // a file that is still open for writing.
    std::ofstream(path) << "#!/bin/sh\nDIR='" << dir_.path().string() << "'\n" << body;
    ::chmod(path.c_str(), 0755);
    return path;
  }
  void use_codex(const std::string& body) {
    // The script is written first, then emplace destroys the previous ScopedEnv before it builds
    // the new one. The saved value is thus the one from outside the test again, however often a
    // test changes its script.
    codex_bin_.emplace("PELKO_DESKTOP_CODEX_BIN", script("codex", body).string());
  }
  void use_claude(const std::string& body) {
    claude_bin_.emplace("PELKO_DESKTOP_CLAUDE_BIN", script("claude", body).string());
  }
  std::string read(const std::string& name) { return db::testing::read_file(dir_.path() / name); }
  // Counts lines, so it works for scripts that append one line to "starts" per run.
  int starts() {
    std::string s = read("starts");
    return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
  }

  // The limit covers a whole exchange; the time-out test passes a short one and the tests with the
  // real programs a longer one.
  models::ModelCatalogCache make_cache(std::chrono::milliseconds limit = 10s) {
    models::CatalogSettings settings;
    settings.client_version = "9.9.9";
    settings.exchange_limit = limit;
    // The real clock plus an offset, so a test can age the cached list by minutes without
    // sleeping. The lambda holds the fixture's address, so a cache must not outlive the test that
    // made it.
    settings.now = [this] { return models::Clock::now() + std::chrono::seconds(offset_.load()); };
    return models::ModelCatalogCache(std::move(settings));
  }

  // Must stay the first member: tmpdir_ takes its path during construction, and on the way out the
  // variables are restored before the folder goes.
  db::testing::TempDir dir_;
  ScopedEnv tmpdir_;
  std::optional<ScopedEnv> codex_bin_;
  std::optional<ScopedEnv> claude_bin_;
  // Atomic because some tests call list_models from other threads while the clock function reads
  // it.
  std::atomic<int> offset_{0};
};

// Logs every line received, answers initialize, and serves pages by request id: page N answers
// request N+1, with a "nextCursor" from PAGE_CURSOR (a shell snippet using $id).
std::string codex_script(const std::string& page_answer,
                         const std::string& init_answer = R"({"id":1,"result":{}})") {
  // page_answer is pasted in as shell code and can use $id, while init_answer ends up between
  // single quotes and must not contain one. The sed pattern needs "id" to be the first key of the
  // request. The closing quote in the "initialize" pattern keeps the "initialized" notification
  // from matching, so that line is logged and not answered.
  return "echo start >> \"$DIR/starts\"\n"
         "while IFS= read -r line; do\n"
         "  printf '%s\\n' \"$line\" >> \"$DIR/received\"\n"
         "  id=$(printf '%s' \"$line\" | sed -n 's/^{\"id\":\\([0-9]*\\),.*/\\1/p')\n"
         "  case \"$line\" in\n"
         "    *'\"method\":\"initialize\"'*) echo '" +
         init_answer +
         "' ;;\n"
         "    *'\"method\":\"model/list\"'*) " +
         page_answer +
         " ;;\n"
         "  esac\n"
         "done\n";
}

TEST_F(CatalogTest, CodexPagesAreFollowedInOrder) {
  // Before each real answer come four lines that must be passed over: a notification, plain text,
  // an answer whose id is the text "2" and not the number 2, and an answer to a request that was
  // not made. Ids 2 and 3 hand out the cursors "c3" and "c4", and id 4 answers null, which ends
  // the paging after three pages.
  use_codex(codex_script(
      R"(echo '{"method":"note","params":{}}'; echo 'plain text'; echo '{"id":"'$id'","result":{}}';)"
      R"( echo '{"id":99,"result":{"data":[{"model":"stale"}]}}';)"
      R"( if [ "$id" -lt 4 ]; then next="\"c$((id + 1))\""; else next=null; fi;)"
      R"( echo '{"id":'$id',"result":{"data":[{"model":"m'$id'a"},{"model":"m'$id'b"}],"nextCursor":'$next'}}')"));
  auto cache = make_cache();
  auto models = models::list_models(cache, "codex", false);
  ASSERT_TRUE(models) << models.error();
  EXPECT_EQ(ids_of(*models), (std::vector<std::string>{"m2a", "m2b", "m3a", "m3b", "m4a", "m4b"}));
  // The "initialized" line has no id because it is a notification, so the first page request gets
  // id 2. Its cursor is null, and each later request sends the cursor of the page before.
  EXPECT_EQ(
      read("received"),
      R"({"id":1,"method":"initialize","params":{"clientInfo":{"name":"pelko-desktop","version":"9.9.9"}}})"
      "\n"
      R"({"method":"initialized"})"
      "\n"
      R"({"id":2,"method":"model/list","params":{"cursor":null,"includeHidden":false,"limit":100}})"
      "\n"
      R"({"id":3,"method":"model/list","params":{"cursor":"c3","includeHidden":false,"limit":100}})"
      "\n"
      R"({"id":4,"method":"model/list","params":{"cursor":"c4","includeHidden":false,"limit":100}})"
      "\n");
}

TEST_F(CatalogTest, CodexFailures) {
  // In "repeated cursor" the second page returns the cursor that was just used, which would
  // otherwise loop. An "error" key counts as a refusal even when it is null and a result stands
  // beside it. "endless line" sends 70,000,000 bytes without a newline, more than the 67,108,864
  // bytes of 64 MiB. "early end" leaves on the first page request, after initialize was answered.
  struct Case {
    const char* name;
    std::string body;
    std::string error;
  } cases[] = {
      {"repeated cursor",
       codex_script(R"(echo '{"id":'$id',"result":{"data":[],"nextCursor":"same"}}')"),
       "Codex repeated a model catalog page."},
      {"endless pages",
       codex_script(R"(echo '{"id":'$id',"result":{"data":[],"nextCursor":"c'$id'"}}')"),
       "Codex returned too many model catalog pages."},
      {"cursor of the wrong kind",
       codex_script(R"(echo '{"id":'$id',"result":{"data":[],"nextCursor":5}}')"),
       "Codex returned an invalid model catalog cursor."},
      {"no data", codex_script(R"(echo '{"id":'$id',"result":{"models":[]}}')"),
       "Codex returned an invalid model catalog."},
      {"result not an object", codex_script(R"(echo '{"id":'$id',"result":[]}')"),
       "Codex returned an invalid model catalog."},
      {"refused initialize",
       codex_script("true", R"({"id":1,"error":{"code":-32000,"message":"no"}})"),
       "The agent refused its model catalog request. Check its configuration and sign-in."},
      {"refused page with a null error",
       codex_script(R"(echo '{"id":'$id',"error":null,"result":{"data":[]}}')"),
       "The agent refused its model catalog request. Check its configuration and sign-in."},
      {"answer without result", codex_script(R"(echo '{"id":'$id'}')"),
       "The agent returned no model catalog response."},
      {"early end", codex_script("exit 0"), "The agent closed its model catalog connection."},
      {"invalid UTF-8", codex_script(R"(printf '\377\n')"), "stream did not contain valid UTF-8"},
      {"endless line", codex_script("head -c 70000000 /dev/zero | tr '\\0' a"),
       "a line of the stream is longer than 64 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The scripts append to this log, so without the removal it would mix the lines of several
    // cases.
    fs::remove(dir_.path() / "received");
    use_codex(c.body);
    // A new cache per case, so that the check for an empty slot below speaks for this case alone.
    auto cache = make_cache();
    auto models = models::list_models(cache, "codex", false);
    ASSERT_FALSE(models);
    EXPECT_EQ(models.error(), c.error);
    EXPECT_FALSE(cache.slot("codex")->entries);
  }
  // The endless catalog stopped after 20 pages.
  use_codex(codex_script(R"(echo '{"id":'$id',"result":{"data":[],"nextCursor":"c'$id'"}}')"));
  // Cleared again because the page count below must cover this one run.
  fs::remove(dir_.path() / "received");
  auto cache = make_cache();
  (void)models::list_models(cache, "codex", false);
  std::string received = read("received");
  std::size_t pages = 0;
  // Moving one past the start of a match makes find look for the next one; it returns npos once
  // there is none, which ends the loop.
  for (std::size_t at = 0; (at = received.find("model/list", at)) != std::string::npos; ++at) {
    ++pages;
  }
  EXPECT_EQ(pages, 20u);
  // Id 1 went to initialize, so 20 pages use the ids 2 to 21 and a request with id 22 must not
  // appear.
  EXPECT_NE(received.find(R"("id":21,)"), std::string::npos);
  EXPECT_EQ(received.find(R"("id":22,)"), std::string::npos);
}

TEST_F(CatalogTest, ASilentProgramTimesOutAndIsKilled) {
  // The script starts a child in the background and writes down its process id, then becomes a
  // sleep itself through exec. Killing just the started program would leave the child running for
  // its 60 seconds.
  use_codex("sleep 60 & echo $! > \"$DIR/child\"\nexec sleep 60\n");
  auto cache = make_cache(300ms);
  auto models = models::list_models(cache, "codex", false);
  ASSERT_FALSE(models);
  EXPECT_EQ(models.error(), "Codex took too long to return its models. Try again.");

  // The program's whole process group went with it.
  pid_t child = 0;
  // Without a readable number the value stays 0, which the next line catches before it is used as
  // a process id.
  std::ifstream(dir_.path() / "child") >> child;
  ASSERT_GT(child, 0);
  // Polls, because a killed process may take a moment to disappear after list_models has returned.
  EXPECT_TRUE(pelko::testing::wait_for(10s, [&] { return !pelko::testing::proc::running(child); }));
}

TEST_F(CatalogTest, ClaudeExchange) {
  // Writes down its arguments, folder, PATH and the request, then sends lines that must be
  // skipped: plain text, an array, an error for another request id and a response that is only a
  // text. The real answer ends in a carriage return and a newline. The script then sleeps, so the
  // test would time out if the exchange waited for the program to end.
  use_claude(
      "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$DIR/arguments\"; done\n"
      "pwd > \"$DIR/cwd\"\n"
      "printf '%s\\n' \"$PATH\" > \"$DIR/path\"\n"
      "IFS= read -r line; printf '%s\\n' \"$line\" > \"$DIR/received\"\n"
      "echo 'not json'\n"
      "echo '[1,2]'\n"
      "echo "
      "'{\"type\":\"control_response\",\"response\":{\"subtype\":\"error\",\"request_id\":\"x\"}}'"
      "\n"
      "echo '{\"type\":\"control_response\",\"response\":\"pelko-models\"}'\n"
      "printf '%s\\r\\n' '{\"type\":\"control_response\",\"response\":{\"subtype\":\"success\","
      "\"request_id\":\"pelko-models\",\"response\":{\"models\":[{\"value\":\"opus\"}]}}}'\n"
      "sleep 60\n");
  auto cache = make_cache();
  auto models = models::list_models(cache, "claude", false);
  ASSERT_TRUE(models) << models.error();
  EXPECT_EQ(ids_of(*models), (std::vector<std::string>{"opus"}));
  // Compared as one text, so the order counts too. Asking for models should not keep a session,
  // run hooks or start MCP servers, hence the flags for these.
  EXPECT_EQ(read("arguments"),
            "--print\n--input-format\nstream-json\n--output-format\nstream-json\n--verbose\n"
            "--no-session-persistence\n--setting-sources\nuser\n--settings\n"
            "{\"disableAllHooks\":true}\n--strict-mcp-config\n--mcp-config\n"
            "{\"mcpServers\":{}}\n");
  EXPECT_EQ(
      read("received"),
      R"({"request":{"subtype":"initialize"},"request_id":"pelko-models","type":"control_request"})"
      "\n");
  // canonical() resolves symbolic links, since the temporary folder may be reached through one
  // while pwd prints the resolved path.
  EXPECT_EQ(read("cwd"), fs::canonical(dir_.path()).string() + "\n");
  EXPECT_NE(read("path").find("/.local/bin"), std::string::npos);
}

TEST_F(CatalogTest, ClaudeFailures) {
  // Reads the request before answering, and sleeps afterwards so that the error under test comes
  // from the answer and not from the end of the stream.
  auto answer = [](const std::string& response) {
    return "IFS= read -r line\necho '{\"type\":\"control_response\",\"response\":" + response +
           "}'\nsleep 60\n";
  };
  // Anything but a "success" subtype, a missing one included, is a failed load. A success still
  // needs an array under "models", otherwise the catalog is invalid. The last script sends an
  // unrelated line and ends, which is reported as a closed connection.
  struct Case {
    std::string body;
    std::string error;
  } cases[] = {
      {answer(R"({"subtype":"error","request_id":"pelko-models","error":"signed out"})"),
       "Claude Code could not load its models. Check its configuration and sign-in."},
      {answer(R"({"request_id":"pelko-models"})"),
       "Claude Code could not load its models. Check its configuration and sign-in."},
      {answer(R"({"subtype":"success","request_id":"pelko-models"})"),
       "Claude Code returned an invalid model catalog."},
      {answer(R"({"subtype":"success","request_id":"pelko-models","response":{"models":{}}})"),
       "Claude Code returned an invalid model catalog."},
      {"IFS= read -r line\necho '{\"type\":\"system\"}'\n",
       "The agent closed its model catalog connection."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    use_claude(c.body);
    auto cache = make_cache();
    auto models = models::list_models(cache, "claude", false);
    ASSERT_FALSE(models);
    EXPECT_EQ(models.error(), c.error);
  }
}

TEST_F(CatalogTest, MissingOrUnstartableProgramsAndUnknownAgents) {
  auto cache = make_cache();
  // Agent names are matched exactly, so "Claude" with a capital is as unknown as "gemini".
  EXPECT_EQ(models::list_models(cache, "gemini", false).error(), "Unknown agent.");
  EXPECT_EQ(models::list_models(cache, "Claude", false).error(), "Unknown agent.");

  // The path does not exist, which is reported as not installed. The broken script below does
  // exist and is executable, so it is found and fails only when it is started; that gets a
  // different message.
  ScopedEnv missing("PELKO_DESKTOP_CLAUDE_BIN", (dir_.path() / "nothing").string());
  EXPECT_EQ(models::list_models(cache, "claude", false).error(),
            "Claude Code is not installed on this machine.");

  // Executable, but its interpreter does not exist.
  fs::path broken = dir_.path() / "broken";
  std::ofstream(broken) << "#!/no/such/interpreter\n";
  ::chmod(broken.c_str(), 0755);
  ScopedEnv unstartable("PELKO_DESKTOP_CODEX_BIN", broken.string());
  EXPECT_EQ(models::list_models(cache, "codex", false).error(), "Codex could not be started.");
}

// Each run adds a line to "starts" and offers a single model, so a test can tell both how often a
// program ran and which script gave the list. The name is pasted into JSON inside shell quotes and
// has to be plain text.
std::string counting_claude(const std::string& name) {
  return "echo start >> \"$DIR/starts\"\n"
         "IFS= read -r line\n"
         "echo '{\"type\":\"control_response\",\"response\":{\"subtype\":\"success\","
         "\"request_id\":\"pelko-models\",\"response\":{\"models\":[{\"value\":\"" +
         name + "\"}]}}}'\nsleep 60\n";
}

TEST_F(CatalogTest, CacheIsUsedForLessThanFiveMinutes) {
  use_claude(counting_claude("first"));
  auto cache = make_cache();
  ASSERT_TRUE(models::list_models(cache, "claude", false));
  EXPECT_EQ(starts(), 1);

  // One second short of the 300 that a list is good for, so the program must not start again.
  offset_ = 299;
  auto cached = models::list_models(cache, "claude", false);
  ASSERT_TRUE(cached);
  EXPECT_EQ(ids_of(*cached), (std::vector<std::string>{"first"}));
  EXPECT_EQ(starts(), 1);

  // With true the program is asked although the list is still fresh, and the new list's age counts
  // from here, at offset 299.
  auto refreshed = models::list_models(cache, "claude", true);
  ASSERT_TRUE(refreshed);
  EXPECT_EQ(starts(), 2);

  // The refresh at 299 is now 300 seconds old. Reaching the limit is enough to expire, so the new
  // script is asked.
  offset_ = 299 + 300;
  use_claude(counting_claude("second"));
  auto expired = models::list_models(cache, "claude", false);
  ASSERT_TRUE(expired);
  EXPECT_EQ(ids_of(*expired), (std::vector<std::string>{"second"}));
  EXPECT_EQ(starts(), 3);

  // The codex slot is apart from the claude one.
  EXPECT_FALSE(cache.slot("codex")->entries);
}

TEST_F(CatalogTest, AFailedQueryKeepsTheOldListAndTheNextCallAsksAgain) {
  use_claude(counting_claude("kept"));
  auto cache = make_cache();
  ASSERT_TRUE(models::list_models(cache, "claude", false));

  // Old enough to expire, so the next call has to ask the program.
  offset_ = 300;
  // Counts its start, reads the request and ends without an answer.
  use_claude("echo start >> \"$DIR/starts\"\nIFS= read -r line\nexit 0\n");
  EXPECT_EQ(models::list_models(cache, "claude", false).error(),
            "The agent closed its model catalog connection.");
  // The old list stays in the slot, but the call above still returned the error and not the
  // outdated list.
  ASSERT_TRUE(cache.slot("claude")->entries);
  EXPECT_EQ(ids_of(*cache.slot("claude")->entries), (std::vector<std::string>{"kept"}));
  // A failure is not remembered, so this call asks again: one successful start and two failed ones
  // make three.
  EXPECT_EQ(models::list_models(cache, "claude", false).error(),
            "The agent closed its model catalog connection.");
  EXPECT_EQ(starts(), 3);
}

TEST_F(CatalogTest, AFreshListOutlivesTheProgram) {
  use_claude(counting_claude("still"));
  auto cache = make_cache();
  ASSERT_TRUE(models::list_models(cache, "claude", false));
  // A fresh list is returned before the program is looked for, so its removal goes unnoticed until
  // a refresh needs it.
  fs::remove(dir_.path() / "claude");
  auto cached = models::list_models(cache, "claude", false);
  ASSERT_TRUE(cached) << cached.error();
  EXPECT_EQ(ids_of(*cached), (std::vector<std::string>{"still"}));
  EXPECT_EQ(models::list_models(cache, "claude", true).error(),
            "Claude Code is not installed on this machine.");
}

TEST_F(CatalogTest, SimultaneousCallsShareOneQuery) {
  // The delay keeps the first query running while the second call comes in. Should the second call
  // be late, it finds the fresh list, so a single start is expected either way.
  use_codex("sleep 0.3\n" +
            codex_script(R"(echo '{"id":'$id',"result":{"data":[{"model":"m"}]}}')"));
  auto cache = make_cache();
  auto first =
      std::async(std::launch::async, [&] { return models::list_models(cache, "codex", false); });
  auto second =
      std::async(std::launch::async, [&] { return models::list_models(cache, "codex", false); });
  ASSERT_TRUE(first.get());
  ASSERT_TRUE(second.get());
  EXPECT_EQ(starts(), 1);
}

TEST_F(CatalogTest, AfterAFailedQueryTheWaitingCallStartsItsOwn) {
  // The first start fails; later ones answer.
  use_codex(
      "if [ ! -e \"$DIR/starts\" ]; then echo start >> \"$DIR/starts\"; sleep 0.3; exit 1; fi\n" +
      codex_script(R"(echo '{"id":'$id',"result":{"data":[{"model":"m"}]}}')"));
  auto cache = make_cache();
  auto first =
      std::async(std::launch::async, [&] { return models::list_models(cache, "codex", false); });
  // The second asks while the first's program runs (it fails after 0.3 s).
  ASSERT_TRUE(pelko::testing::wait_for(
      10s, [&] { return starts() >= 1; }, 1ms));
  // Started once the first program is known to run. Polling every millisecond leaves most of the
  // 0.3 seconds for this call to arrive and wait.
  auto second =
      std::async(std::launch::async, [&] { return models::list_models(cache, "codex", false); });
  auto a = first.get();
  auto b = second.get();
  // Exactly one of the two calls must succeed: the failure goes to one caller and is not shared
  // with the other, which runs its own query. Hence the two starts.
  EXPECT_NE(a.has_value(), b.has_value());
  EXPECT_EQ(starts(), 2);
}

// The real pinned programs answer their catalogs without a network.

fs::path pinned_program(const char* name) {
  // npm puts the commands of installed packages into node_modules/.bin.
  return fs::path(PELKO_FIXTURES).parent_path() / "agents" / "node_modules" / ".bin" / name;
}

// Gives the real programs empty home folders, so the settings and sign-in of the person running
// the tests have no influence on the lists.
class RealCatalogTest : public CatalogTest {
 protected:
  // The variables already name these folders from construction on; SetUp creates them before a
  // test body starts a program.
  void SetUp() override {
    fs::create_directories(dir_.path() / "home");
    fs::create_directories(dir_.path() / "codex-home");
  }
  ScopedEnv home_{"HOME", (dir_.path() / "home").string()};
  ScopedEnv codex_home_{"CODEX_HOME", (dir_.path() / "codex-home").string()};
};

// Asks the check that personas use, so an effort level offered by a catalog is also one that a
// persona can be given.
bool personas_accept(const std::string& provider, const std::string& level) {
  return personas::check_effort_level(provider, level).has_value();
}

// The real lists change with the pinned programs, so this checks their form and not their names.
// ASSERT_FALSE leaves just this helper, which is enough because the callers do nothing after it.
void expect_sound_catalog(const std::string& provider, const std::vector<ModelChoice>& models) {
  ASSERT_FALSE(models.empty());
  int defaults = 0;
  for (const auto& m : models) {
    EXPECT_FALSE(m.id.empty());
    EXPECT_FALSE(m.label.empty());
    if (provider == "claude") EXPECT_NE(m.id, "default");
    defaults += m.is_default ? 1 : 0;
    for (const auto& e : m.efforts) {
      EXPECT_TRUE(personas_accept(provider, e.id)) << e.id;
    }
    if (m.default_effort) {
      // A default effort that is not among the listed efforts would be a choice that the list does
      // not offer.
      bool listed = false;
      for (const auto& e : m.efforts) listed = listed || e.id == *m.default_effort;
      EXPECT_TRUE(listed) << *m.default_effort;
    }
  }
  // At least one and not exactly one, so a list in which two entries are marked as default passes
  // too.
  EXPECT_GE(defaults, 1);
}

TEST_F(RealCatalogTest, Claude) {
  fs::path program = pinned_program("claude");
  // Without the installed program the test is skipped and not failed, so the suite also runs where
  // the agents were not set up.
  if (!fs::exists(program)) GTEST_SKIP() << "scripts/deps.d/agents.sh installs " << program;
  ScopedEnv bin("PELKO_DESKTOP_CLAUDE_BIN", program.string());
  // Three times the usual limit, since a real program takes longer to start than a shell script.
  auto cache = make_cache(30s);
  auto models = models::list_models(cache, "claude", false);
  ASSERT_TRUE(models) << models.error();
  expect_sound_catalog("claude", *models);
}

TEST_F(RealCatalogTest, Codex) {
  fs::path program = pinned_program("codex");
  if (!fs::exists(program)) GTEST_SKIP() << "scripts/deps.d/agents.sh installs " << program;
  ScopedEnv bin("PELKO_DESKTOP_CODEX_BIN", program.string());
  auto cache = make_cache(30s);
  auto models = models::list_models(cache, "codex", false);
  ASSERT_TRUE(models) << models.error();
  expect_sound_catalog("codex", *models);
}

}  // namespace
