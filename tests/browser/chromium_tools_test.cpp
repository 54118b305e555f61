// The browser tools on a real headless Chromium against a loopback fixture site.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "browser/browser_tools.h"
#include "browser/chromium_engine.h"
#include "browser/fixture_site.h"
#include "support/procfs.h"
#include "support/temp_folder.h"
#include "support/wait.h"

namespace pelko::browser {
namespace {

using testing::FixtureSite;
using TempDir = pelko::testing::TempFolder;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// Processes whose command line mentions `text` (the browsers of one profile root).
int processes_mentioning(const std::string& text) {
  return static_cast<int>(pelko::testing::proc::with_command_line_holding(text).size());
}

// Killed processes take a moment to leave /proc, more so on a busy machine.
int processes_left_mentioning(const std::string& text) {
  pelko::testing::wait_for(20s, [&] { return processes_mentioning(text) == 0; });
  // Counts again instead of returning the outcome of the wait, so a failed check prints how many
  // processes are left.
  return processes_mentioning(text);
}

// Runs the tools in-process for one fixed thread, with a profile root, work folder and fixture
// site for each test. Time comes from the now field, so a browser grows idle only when a test
// moves the clock.
struct ChromiumTools : ::testing::Test {
  TempDir root;
  TempDir work;  // the thread's working folder
  FixtureSite site;
  std::unique_ptr<BrowserRegistry> registry;
  UploadPolicy uploads;
  std::atomic<std::int64_t> now{1'000'000};

  void SetUp() override {
    auto program = find_chromium();
    if (!program) GTEST_SKIP() << "no chromium here";
    registry = std::make_unique<BrowserRegistry>(root.path(), chromium_launcher(program),
                                                 [this] { return now.load(); });
    uploads.roots = {work.path()};
    // This file lies inside the shared root and is refused all the same: a refusal outranks a
    // root.
    uploads.refused = {work.path() / ".env"};
  }
  // Left out, the arguments are a JSON null, which is how the tools without parameters are called
  // here.
  std::expected<BrowserToolResult, std::string> call(const char* tool, Json arguments = Json()) {
    return browser_tool_call(*registry, "thread-1", tool, arguments, uploads);
  }
  // A failed read records a failure and gives an empty string, so later searches in the text fail
  // instead of reading a missing value.
  std::string read_text() {
    auto read = call("browser_read");
    EXPECT_TRUE(read.has_value()) << read.error();
    return read ? read->text : "";
  }
};

TEST_F(ChromiumTools, OpensAndReadsAPage) {
  auto opened = call("browser_open", {{"url", site.url("simple.html")}});
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(opened->url, site.url("simple.html"));
  // The whole answer is compared: title, address, page text, then one line for each control with
  // its selector, kind and label.
  EXPECT_EQ(opened->text, "Title: Simple\nAddress: " + site.url("simple.html") +
                              "\n\nJust text.\n\nHome\n\n"
                              "What can be clicked or filled (selector — kind — label):\n"
                              "#home — a — Home");
  EXPECT_EQ(read_text(), opened->text);
  // Port 1 on loopback is expected to have no listener, so the connection fails. Only the start of
  // the message is checked because the exact net::ERR_ name is Chromium's choice.
  auto missing = call("browser_open", {{"url", "http://127.0.0.1:1/nothing"}});
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().starts_with("The page could not be opened: net::ERR_"))
      << missing.error();
}

TEST_F(ChromiumTools, ClicksTypesPressesKeysAndScrolls) {
  ASSERT_TRUE(call("browser_open", {{"url", site.url("index.html")}}).has_value());
  auto clicked = call("browser_click", {{"selector", "#go"}});
  ASSERT_TRUE(clicked.has_value()) << clicked.error();
  // The newlines make the search match a whole line, so a longer line that merely contains the
  // word does not count.
  EXPECT_NE(clicked->text.find("\nclicked\n"), std::string::npos) << clicked->text;

  auto typed = call("browser_type", {{"selector", "#name"}, {"text", "Ada"}});
  ASSERT_TRUE(typed.has_value()) << typed.error();
  EXPECT_NE(typed->text.find("typed Ada"), std::string::npos) << typed->text;
  // Three different failures follow: an element that takes no text, a valid selector without a
  // match, and a selector the page cannot parse. The last is checked by its prefix, as the rest is
  // the browser's own wording.
  EXPECT_EQ(call("browser_type", {{"selector", "#go"}, {"text", "x"}}).error(),
            "The element matching #go is not a field that takes text.");
  EXPECT_EQ(call("browser_click", {{"selector", "#nothing"}}).error(),
            "Nothing on the page matches the selector #nothing.");
  auto invalid = call("browser_click", {{"selector", "!!"}});
  ASSERT_FALSE(invalid.has_value());
  EXPECT_TRUE(invalid.error().starts_with("The page raised an error: ")) << invalid.error();

  // The field has the focus after typing: Enter reaches its handler.
  auto entered = call("browser_key", {{"key", "Enter"}});
  ASSERT_TRUE(entered.has_value()) << entered.error();
  EXPECT_NE(entered->text.find("\nentered\n"), std::string::npos) << entered->text;

  auto scrolled = call("browser_scroll", {{"dy", 400}});
  ASSERT_TRUE(scrolled.has_value()) << scrolled.error();
  // Read afresh from the page, so the check covers the scroll handler's effect on the document and
  // not just the tool's own answer.
  EXPECT_NE(read_text().find("scrolled 400"), std::string::npos);
}

TEST_F(ChromiumTools, SwitchesToAPopupThePageOpened) {
  ASSERT_TRUE(call("browser_open", {{"url", site.url("index.html")}}).has_value());
  ASSERT_TRUE(call("browser_click", {{"selector", "#pop"}}).has_value());
  std::string tabs;
  // The click can return before the new tab is listed, so the list is polled until an entry is
  // marked as a popup.
  pelko::testing::wait_for(20s, [&] {
    tabs = call("browser_tabs")->text;
    return tabs.find("\"popup\":true") != std::string::npos;
  });
  Json listed = Json::parse(tabs);
  ASSERT_EQ(listed["tabs"].size(), 2u) << tabs;
  // Opening a popup does not make it the active tab; that takes the browser_tab call below.
  EXPECT_EQ(listed["active"], "1");
  // The list shows the host here, while the real title, "Sign in popup", appears once the tab has
  // been switched to and read.
  EXPECT_EQ(listed["tabs"][1]["title"], "127.0.0.1");
  std::string popup = listed["tabs"][1]["id"];
  auto switched = call("browser_tab", {{"target", popup}});
  ASSERT_TRUE(switched.has_value()) << switched.error();
  EXPECT_TRUE(
      switched->text.starts_with("Title: Sign in popup\nAddress: " + site.url("popup.html")))
      << switched->text;
  EXPECT_EQ(switched->url, site.url("popup.html"));
}

TEST_F(ChromiumTools, UploadsOnlySharedFilesIntoAHiddenInput) {
  ASSERT_TRUE(call("browser_open", {{"url", site.url("index.html")}}).has_value());
  auto read = read_text();
  // The input is listed although it is hidden. It has no label, so nothing follows the second
  // dash, and its upload settings stand on a line of their own.
  EXPECT_NE(read.find("#pick — input[file] — \n  browser_upload: accept=.txt, multiple=false, "
                      "disabled=false, directory=false, selected=[]"),
            std::string::npos)
      << read;
  auto note = work.path() / "note.txt";
  // The temporary stream closes at the end of the statement, so the five bytes are on disk before
  // the upload reads them.
  std::ofstream(note) << "hello";
  std::ofstream(work.path() / ".env") << "SECRET=1";
  TempDir elsewhere;
  std::ofstream(elsewhere.path() / "other.txt") << "x";

  auto uploaded = call("browser_upload", {{"selector", "#pick"}, {"files", {note.string()}}});
  ASSERT_TRUE(uploaded.has_value()) << uploaded.error();
  // The size is the length of "hello", and the type matches the .txt ending.
  EXPECT_TRUE(uploaded->text.starts_with(
      R"(Selected files: [{"name":"note.txt","size":5,"type":"text/plain"}])"
      "\nCheck the page for previews or upload status.\n\nTitle: Fixture home"))
      << uploaded->text;
  EXPECT_NE(uploaded->text.find("files 1"), std::string::npos);

  // Pairs a files argument with the start of its error. A file outside the roots and a refused one
  // inside them get the same sentence. A tilde is not expanded, and a folder is not a regular
  // file. The repeated note passes the path checks and is turned down only in the page, because
  // the input has multiple=false. The last case is not an array.
  const std::pair<Json, std::string> refused[] = {
      {Json::array({(elsewhere.path() / "other.txt").string()}),
       "The upload file is outside the folders this thread may share: " +
           (elsewhere.path() / "other.txt").string()},
      {Json::array({(work.path() / ".env").string()}),
       "The upload file is outside the folders this thread may share: " +
           (work.path() / ".env").string()},
      {Json::array({"~/note.txt"}), "Use an absolute path for the upload file: ~/note.txt"},
      {Json::array({work.path().string()}),
       "The upload path is not a regular file: " + work.path().string()},
      {Json::array({note.string(), note.string()}),
       "The page raised an error: Error: This file input does not allow multiple files."},
      {Json("x"), "files must be an array of absolute local file paths."},
  };
  for (const auto& [files, error] : refused) {
    auto answer = call("browser_upload", {{"selector", "#pick"}, {"files", files}});
    ASSERT_FALSE(answer.has_value()) << files;
    EXPECT_TRUE(answer.error().starts_with(error)) << answer.error();
  }
  // An empty array is valid and clears the selection: the page goes from "files 1" to "files 0".
  auto cleared = call("browser_upload", {{"selector", "#pick"}, {"files", Json::array()}});
  ASSERT_TRUE(cleared.has_value()) << cleared.error();
  EXPECT_TRUE(cleared->text.starts_with("Selected files: []\n")) << cleared->text;
  EXPECT_NE(cleared->text.find("files 0"), std::string::npos);
}

TEST_F(ChromiumTools, SavesAPrivateScreenshotAndClosesWithTheRegistry) {
  ASSERT_TRUE(call("browser_open", {{"url", site.url("simple.html")}}).has_value());
  auto shot = call("browser_screenshot");
  ASSERT_TRUE(shot.has_value()) << shot.error();
  const std::string prefix = "The picture of the page is saved at ";
  ASSERT_TRUE(shot->text.starts_with(prefix));
  // The path is all that follows the prefix, so any text added after it would break the stat
  // below.
  std::filesystem::path file = shot->text.substr(prefix.size());
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions. 0600 lets only the owner read and
  // write.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream in(file, std::ios::binary);
  char magic[2] = {};
  in.read(magic, 2);
  // Where char is signed the byte FF reads as -1, which would not equal 0xFF without the cast. FF
  // D8 is how a JPEG starts.
  EXPECT_EQ(static_cast<unsigned char>(magic[0]), 0xFF);
  EXPECT_EQ(static_cast<unsigned char>(magic[1]), 0xD8);

  auto session = *open_thread_browser(*registry, "thread-1", false);
  EXPECT_TRUE(session->engine()->running());
  // The test gives up its own reference first, so that it does not keep the session alive past the
  // registry.
  session.reset();
  // Shows that the search does find this browser, which gives the zero after the reset its
  // meaning.
  EXPECT_GT(processes_mentioning(root.path().string()), 0);
  registry.reset();
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(processes_left_mentioning(root.path().string()), 0);
}

TEST_F(ChromiumTools, DeletingTheThreadOrIdlingEndsTheChromiumProcess) {
  ASSERT_TRUE(call("browser_open", {{"url", site.url("simple.html")}}).has_value());
  EXPECT_GT(processes_mentioning(root.path().string()), 0);
  ASSERT_TRUE(forget_thread_browser(*registry, "thread-1").has_value());
  EXPECT_EQ(processes_left_mentioning(root.path().string()), 0);
  // Forgetting the thread ends its processes and leaves a .forget file in its profile folder. The
  // open below shows that the same thread can still get a browser afterwards.
  EXPECT_TRUE(std::filesystem::exists(*browser_profile_dir(*registry, "thread-1") / ".forget"));

  ASSERT_TRUE(call("browser_open", {{"url", site.url("simple.html")}}).has_value());
  // The clock has not moved since the page was opened, so nothing is idle yet.
  EXPECT_EQ(reap_idle_browsers(*registry), 0u);
  // Moves the clock by exactly the limit, from 1'000'000 to 1'000'000 + kIdleLimitMillis. The reap
  // that follows shows that reaching the limit is enough.
  now = now + kIdleLimitMillis;
  EXPECT_EQ(reap_idle_browsers(*registry), 1u);
  EXPECT_EQ(processes_left_mentioning(root.path().string()), 0);
}

}  // namespace
}  // namespace pelko::browser
