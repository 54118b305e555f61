/*
 * Checks the agent's browser tools from the call down to the messages they send, on a fake engine
 * that answers page scripts with a small made-up page. A call first passes the refusals, then the
 * thread's browser is found or made, and input is let through just for the tools that need it. The
 * block on input is set again at the end, also after a tool that failed. Tests clear the fake's
 * record between calls, so positions in it count from the start of the tool under test. The last
 * tests cover the text made from a page and the list of tools.
 */
#include "browser/browser_tools.h"

#include <gtest/gtest.h>

#include "browser/fake_engine.h"
#include "browser/page_read.h"
#include "support/temp_folder.h"

namespace pelko::browser {
namespace {

using testing::FakeBrowser;
using testing::SentCommand;
using TempDir = pelko::testing::TempFolder;
using Json = nlohmann::json;

// Answers page scripts as a loaded, empty page would.
std::expected<Json, std::string> blank_page(const SentCommand& c) {
  // Commands other than scripts succeed with an empty object, which is enough for navigation,
  // mouse events and the input block.
  if (c.method != "Runtime.evaluate") return Json::object();
  std::string expression = c.params.value("expression", "");
  // Scripts are told apart by pieces of their text, so a change to the wording of a tool's script
  // can send it to the wrong answer here. This one has to match whole; "complete" ends the wait
  // for loading.
  if (expression == "document.readyState")
    return Json{{"result", {{"type", "string"}, {"value", "complete"}}}};
  // The page's content travels as JSON text inside a string value, as the script makes it with
  // JSON.stringify.
  if (expression.find("JSON.stringify") != std::string::npos)
    return Json{
        {"result",
         {{"type", "string"}, {"value", R"({"title":"T","url":"http://x.test/","text":"hi"})"}}}};
  // The point where a click should land; the click test expects 10 and 20 again in its mouse
  // events.
  if (expression.find("getBoundingClientRect") != std::string::npos)
    return Json{{"result", {{"type", "object"}, {"value", {10, 20}}}}};
  return Json{{"result", {{"type", "undefined"}}}};
}

struct GateFixture : ::testing::Test {
  TempDir root;
  std::shared_ptr<FakeBrowser> fake = std::make_shared<FakeBrowser>();
  // Declared after the folder and the fake, so it is destroyed before them and can still close its
  // browsers.
  BrowserRegistry registry{root.path(), testing::fake_launcher(fake)};

  void SetUp() override { fake->answer = blank_page; }
  // The methods sent after the browser was made.
  std::vector<std::string> tool_methods() {
    // Skips the five set-up messages of a new browser. It needs a browser made through this
    // fixture and a record that was not cleared since; with fewer than five messages the range
    // would be invalid.
    auto all = fake->methods();
    return std::vector<std::string>(all.begin() + 5, all.end());
  }
};

TEST_F(GateFixture, InputToolsRunBetweenLiftingAndRestoringTheInputBlock) {
  // This call also makes the browser, as none exists for the thread yet.
  auto opened = browser_tool_call(registry, "t1", "browser_open", {{"url", "http://x.test/"}});
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(opened->url, "http://x.test/");
  // The parts of the fake page put together: title, address, an empty line, then the text "hi".
  EXPECT_EQ(opened->text, "Title: T\nAddress: http://x.test/\n\nhi");
  auto methods = tool_methods();
  EXPECT_EQ(methods.front(), "Page.navigate");
  EXPECT_EQ(methods.back(), "Input.setIgnoreInputEvents");
  EXPECT_EQ(fake->sent.back().params, (Json{{"ignore", true}}));

  // From here the indexes count the click's own messages.
  fake->sent.clear();
  ASSERT_TRUE(browser_tool_call(registry, "t1", "browser_click", {{"selector", "#a"}}).has_value());
  auto click = fake->methods();
  // At least five: lift the block, find the element, press, release, and set the block again. The
  // test looks into positions 0 to 3 below, so a shorter record has to stop it here.
  ASSERT_GE(click.size(), 5u);
  EXPECT_EQ(click[0], "Input.setIgnoreInputEvents");
  EXPECT_EQ(fake->sent[0].params, (Json{{"ignore", false}}));
  EXPECT_EQ(click[2], "Input.dispatchMouseEvent");
  EXPECT_EQ(
      fake->sent[2].params,
      (Json{
          {"type", "mousePressed"}, {"x", 10}, {"y", 20}, {"button", "left"}, {"clickCount", 1}}));
  EXPECT_EQ(fake->sent[3].params["type"], "mouseReleased");
  EXPECT_EQ(click.back(), "Input.setIgnoreInputEvents");
  EXPECT_EQ(fake->sent.back().params, (Json{{"ignore", true}}));

  // A read lifts nothing but still ends ignoring input.
  fake->sent.clear();
  ASSERT_TRUE(browser_tool_call(registry, "t1", "browser_read", Json()).has_value());
  EXPECT_EQ(fake->methods(),
            (std::vector<std::string>{"Runtime.evaluate", "Input.setIgnoreInputEvents"}));
}

TEST_F(GateFixture, RefusalsComeBeforeAnyMessage) {
  struct Case {
    const char* tool;
    Json arguments;
    const char* error;
  };
  // The scheme has to be in lower case here, although is_browsable_url also takes capitals. A
  // missing address gets the same refusal as a wrong one, and tools that work on a page are
  // refused until one has been opened.
  const Case cases[] = {
      {"browser_open", {{"url", "HTTP://x.test/"}}, kOnlyWebAddresses},
      {"browser_open", Json(), kOnlyWebAddresses},
      {"browser_read", Json(), kNoPageYet},
      {"browser_click", {{"selector", "#a"}}, kNoPageYet},
  };
  for (const auto& c : cases) {
    auto answer = browser_tool_call(registry, "t1", c.tool, c.arguments);
    ASSERT_FALSE(answer.has_value()) << c.tool;
    EXPECT_EQ(answer.error(), c.error) << c.tool;
  }
  // None of the four refusals started a browser.
  EXPECT_EQ(fake->launches, 0);
  // This check does not ask for a host after the scheme.
  EXPECT_TRUE(check_browser_url("http://").has_value());

  ASSERT_TRUE(browser_tool_call(registry, "t1", "browser_open", {{"url", "https://x.test/"}}));
  auto session = *open_thread_browser(registry, "t1", false);
  // Marks the browser as taken over by the person, which must now stop the agent's tools.
  session->set_taken(true);
  fake->sent.clear();
  // The key call carries no key, yet the answer is kPersonHasIt: the take-over is looked at before
  // the tool's own arguments.
  for (const char* tool : {"browser_open", "browser_read", "browser_key"}) {
    auto answer = browser_tool_call(registry, "t1", tool, {{"url", "https://x.test/"}});
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), kPersonHasIt);
  }
  EXPECT_TRUE(fake->sent.empty());
}

TEST_F(GateFixture, AFailingToolStillRestoresTheBlockAndKeepsItsOwnError) {
  ASSERT_TRUE(browser_tool_call(registry, "t1", "browser_open", {{"url", "https://x.test/"}}));
  fake->sent.clear();
  // No key at all and a key in lower case end in the same refusal.
  const std::pair<Json, const char*> cases[] = {
      {Json(), "This browser key is not supported."},
      {{{"key", "enter"}}, "This browser key is not supported."},
  };
  for (const auto& [arguments, error] : cases) {
    auto answer = browser_tool_call(registry, "t1", "browser_key", arguments);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), error);
  }
  auto unknown = browser_tool_call(registry, "t1", "browser_fly", Json());
  EXPECT_EQ(unknown.error(), "The thread's browser has no tool named browser_fly.");
  // The distance is a string and not a number, and it is not converted.
  auto scroll = browser_tool_call(registry, "t1", "browser_scroll", {{"dy", "10"}});
  EXPECT_EQ(scroll.error(), "A finite scroll distance is required.");
  // The scroll failed on its arguments, and the last message still blocks input again.
  EXPECT_EQ(fake->methods().back(), "Input.setIgnoreInputEvents");
  EXPECT_EQ(fake->sent.back().params, (Json{{"ignore", true}}));

  // When the restoring send fails after a tool that worked, the agent hears of it.
  fake->answer = [](const SentCommand& c) -> std::expected<Json, std::string> {
    // Fails the restoring message alone. Lifting the block uses the same method with false and
    // still goes through.
    if (c.method == "Input.setIgnoreInputEvents" && c.params["ignore"] == true)
      return std::unexpected(std::string("restore failed"));
    return blank_page(c);
  };
  EXPECT_EQ(browser_tool_call(registry, "t1", "browser_read", Json()).error(), "restore failed");
}

TEST_F(GateFixture, ALostActiveTabFallsBackToTheFirstPage) {
  {
    // The tabs are shared with the fake engine, so they are changed under its mutex.
    std::lock_guard lock(fake->mutex);
    fake->tabs.push_back({"2", "https://popup.test/", true});
  }
  ASSERT_TRUE(browser_tool_call(registry, "t1", "browser_open", {{"url", "https://x.test/"}}));
  auto session = *open_thread_browser(registry, "t1", false);
  session->set_active_tab("2");
  {
    // Tab 2 vanishes behind the session's back: the session still has it down as the active one.
    std::lock_guard lock(fake->mutex);
    fake->tabs.pop_back();
  }
  fake->sent.clear();
  auto tabs = browser_tool_call(registry, "t1", "browser_tabs", Json());
  ASSERT_TRUE(tabs.has_value()) << tabs.error();
  // Before the tool does its work, the session falls back to tab 1 and brings it to the front, and
  // the listing then names it as active.
  EXPECT_EQ(fake->sent[0].method, "Page.bringToFront");
  EXPECT_EQ(fake->sent[0].tab, "1");
  // The keys come out in alphabetical order, because nlohmann::json sorts them by default. A new
  // field would therefore appear at its sorted place and not at the end.
  EXPECT_EQ(
      tabs->text,
      R"({"active":"1","tabs":[{"id":"1","popup":false,"targetId":"1","title":"New tab","type":"page","url":"about:blank"}]})");
  // A listing of tabs is not about one page, so the answer carries no address.
  EXPECT_FALSE(tabs->url.has_value());
  EXPECT_EQ(browser_tool_call(registry, "t1", "browser_tab", {{"target", "7"}}).error(),
            "This browser tab is no longer open.");
}

TEST(PageRead, FormatsEveryPartAsTheAgentReadsIt) {
  Json page = Json::parse(R"({
    "title": "Shop", "url": "https://shop.test/", "text": "Buy",
    "elements": [
      {"selector": "#buy", "kind": "button[submit]", "label": "Buy now"},
      {"selector": "#pic", "kind": "input[file]", "label": "", "accept": "", "multiple": true,
       "disabled": false, "directory": false, "files": ["a.png"]}],
    "images": [{"selector": "img", "alt": "logo", "loaded": true, "width": 10, "height": 5}]})");
  // File inputs get a second line with what browser_upload needs to know. An empty "accept" is
  // written as "any", since it sets no limit on the file type.
  EXPECT_EQ(format_page_read(page),
            "Title: Shop\nAddress: https://shop.test/\n\nBuy\n\n"
            "What can be clicked or filled (selector — kind — label):\n"
            "#buy — button[submit] — Buy now\n"
            "#pic — input[file] — \n"
            "  browser_upload: accept=any, multiple=true, disabled=false, directory=false, "
            "selected=[\"a.png\"]\n"
            "\nImages on the page (selector — alt — loaded — pixels):\n"
            "img — logo — loaded=true — 10x5");
  // Content of the wrong shape gives the bare frame with empty parts and no exception.
  EXPECT_EQ(format_page_read(Json("not an object")), "Title: \nAddress: \n\n");
  // Missing fields have defaults: false for the three flags, "any" for accept, null for the files.
  // The empty page text leaves its place between two pairs of line breaks, hence four in a row.
  EXPECT_EQ(format_page_read(Json::parse(R"({"elements": [{"kind": "input[file]"}]})")),
            "Title: \nAddress: \n\n\n\nWhat can be clicked or filled (selector — kind — label):\n"
            " — input[file] — \n  browser_upload: accept=any, multiple=false, disabled=false, "
            "directory=false, selected=null");
}

TEST(Catalog, ListsTheTenToolsInOrder) {
  auto catalog = browser_tool_catalog();
  std::vector<std::string> names;
  for (const auto& tool : catalog) names.push_back(tool["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"browser_open", "browser_read", "browser_click",
                                             "browser_type", "browser_upload", "browser_tabs",
                                             "browser_tab", "browser_key", "browser_scroll",
                                             "browser_screenshot"}));
  // The position matters: entry 4 is browser_upload in the order checked above, and entry 1
  // further down is browser_read.
  EXPECT_EQ(catalog[4]["inputSchema"]["required"], (Json{"selector", "files"}));
  // A tool without arguments still states empty properties and an empty list of required ones, and
  // does not leave them out.
  EXPECT_EQ(
      catalog[1]["inputSchema"],
      (Json{{"type", "object"}, {"properties", Json::object()}, {"required", Json::array()}}));
}

}  // namespace
}  // namespace pelko::browser
