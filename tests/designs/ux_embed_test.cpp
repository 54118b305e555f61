// The embedded design editor against recording child views and events: the check of the editor
// area, the instance and address checks in their order, what the view is created
// with, and what its navigation and page-load handlers allow, refuse and announce.
#include "designs/ux_embed.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "support/wait.h"

namespace pelko::designs {
namespace {

using namespace std::chrono_literals;

// Opens, moves, hides and closes an embedded editor through ports that record instead of showing
// anything. Opening checks the arguments, asks the scripted cloud for a session address, checks
// that address and then adds a blank child view. The test takes the two handlers out of the
// recorded view and calls them as a shell would, to see which moves they allow and which events
// they send. Navigations and events can arrive later than the call that causes them, so the
// recorders lock their lists and offer waits.
constexpr const char* kInstance = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kWorkspace = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr const char* kDesign = "16fd2706-8baf-433b-82eb-8c7fada847da";
constexpr const char* kOtherDesign = "886313e1-3b8a-5372-9b90-0c9aee199e5d";
// The port is not the default for https, so an address that leaves it out belongs to another
// origin, which the address table makes use of.
const std::string kBase = "https://cloud.test:8443";

Json parse(const char* text) {
  return Json::parse(text);
}

std::string editor_url(const std::string& design = kDesign) {
  return kBase + "/desktop/ux/" + kWorkspace + "/" + design;
}

// Remembers what was asked of the views; `navigate_child` calls can be waited for.
class RecordingViews : public host::ChildViews {
 public:
  host::ShellResult add_web_child(host::WebChildSpec spec) override {
    std::lock_guard lock(mutex_);
    // A scripted refusal returns before anything is recorded, so an empty specs list means that no
    // view was created.
    if (add_error) return std::unexpected(*add_error);
    labels.push_back(spec.label);
    specs.push_back(std::move(spec));
    return {};
  }
  host::ShellResult add_frame_child(host::FrameChildSpec) override { return {}; }
  host::ShellResult show_frame(std::string_view, std::vector<std::uint8_t>) override { return {}; }
  // Answers from the labels added and not yet closed. close_child erases the label, which is what
  // lets an instance be opened a second time.
  bool child_exists(std::string_view label) override {
    std::lock_guard lock(mutex_);
    return std::ranges::find(labels, label) != labels.end();
  }
  std::optional<std::string> child_window(std::string_view) override { return std::nullopt; }
  host::ShellResult place_child(std::string_view label, host::ChildPlacement at) override {
    std::lock_guard lock(mutex_);
    calls.push_back(fmt_place(label, at));
    return {};
  }
  host::ShellResult show_child(std::string_view label, bool visible) override {
    std::lock_guard lock(mutex_);
    calls.push_back((visible ? "show " : "hide ") + std::string(label));
    return {};
  }
  host::ShellResult move_child(std::string_view, std::string_view) override { return {}; }
  host::ShellResult focus_child(std::string_view) override { return {}; }
  // Records the address and then reports failure. The blank-load test therefore also shows that a
  // navigation that failed is not tried again when another finished blank load comes in.
  host::ShellResult navigate_child(std::string_view label, std::string_view url) override {
    std::lock_guard lock(mutex_);
    calls.push_back("navigate " + std::string(label) + " " + std::string(url));
    changed_.notify_all();
    return std::unexpected(std::string("dropped"));
  }
  host::ShellResult close_child(std::string_view label) override {
    std::lock_guard lock(mutex_);
    calls.push_back("close " + std::string(label));
    std::erase(labels, std::string(label));
    return {};
  }
  host::ShellResult open_window(host::ChildWindowSpec) override { return {}; }
  bool window_exists(std::string_view label) override { return main_open && label == "main"; }
  host::ShellResult present_window(std::string_view) override { return {}; }
  host::ShellResult destroy_window(std::string_view) override { return {}; }
  std::vector<std::pair<std::string, host::ChildWindowState>> windows_with_prefix(
      std::string_view) override {
    return {};
  }
  std::uint64_t x11_window(std::string_view) override { return 0; }

  std::vector<std::string> calls_now() {
    std::lock_guard lock(mutex_);
    return calls;
  }
  // Waits until `n` calls were made, or a short while.
  std::vector<std::string> calls_after(std::size_t n) {
    std::unique_lock lock(mutex_);
    // The condition is tested before waiting, so calls already made return at once. When the time
    // runs out the list is returned as it is, and the comparison in the test reports what is
    // missing.
    changed_.wait_for(lock, 5s, [&] { return calls.size() >= n; });
    return calls;
  }

  bool main_open = true;
  std::optional<std::string> add_error;
  std::vector<std::string> labels;
  std::vector<host::WebChildSpec> specs;
  std::vector<std::string> calls;

 private:
  static std::string fmt_place(std::string_view label, host::ChildPlacement at) {
    return "place " + std::string(label) + " " + std::to_string(at.x) + "," + std::to_string(at.y) +
           " " + std::to_string(at.width) + "x" + std::to_string(at.height);
  }
  std::mutex mutex_;
  std::condition_variable changed_;
};

class RecordingEvents : public host::Events {
 public:
  host::ShellResult emit(std::string_view, std::string) override {
    // Refuses an event addressed to everyone and records nothing, so code that used emit in place
    // of emit_to would fail the event checks.
    return std::unexpected(std::string("only to a label"));
  }
  host::ShellResult emit_to(std::string_view label, std::string_view event,
                            std::string payload) override {
    std::lock_guard lock(mutex_);
    sent.push_back(std::string(label) + " " + std::string(event) + " " + payload);
    changed_.notify_all();
    return {};
  }
  host::ShellResult channel_send(const host::CallContext&, std::uint32_t, std::string) override {
    return {};
  }
  // What was sent once `n` events are in (or after a short while), sorted: each event goes by
  // a task of its own, so their order is not kept.
  std::vector<std::string> after(std::size_t n, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(mutex_);
    // Asking for one event more than expected, with a short limit, turns this into a check that
    // nothing further arrives: the wait runs out and the count stays the same.
    changed_.wait_for(lock, limit, [&] { return sent.size() >= n; });
    auto out = sent;
    std::ranges::sort(out);
    return out;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> sent;
};

struct CloudCall {
  std::string path;
  std::string token;
  Json body;
};

// The ports of one editor test: recording views and events, the env file's lines and a scripted
// editor session answer.
struct Rig {
  // The lambdas hold a pointer to this Rig, so the Rig must outlive the ports made from it. They
  // read env and answer when they are called, so a test can change either one after construction.
  // Each request is recorded before the answer is given, also when that answer is an error.
  EmbedPorts ports() {
    EmbedPorts p;
    p.views = &views;
    p.events = &events;
    p.env_lines = [this] { return env; };
    p.request = [this](const std::vector<std::string>&, std::string_view path,
                       std::string_view token,
                       const Json& body) -> std::expected<Json, std::string> {
      sent.push_back({std::string(path), std::string(token), body});
      return answer;
    };
    return p;
  }

  std::expected<void, std::string> open(const std::string& instance = kInstance,
                                        const std::string& design = kDesign,
                                        Bounds bounds = {10, 20, 300, 200}) {
    return ux_embed_open(ports(), instance, kWorkspace, design, bounds);
  }

  std::string open_error() {
    auto done = open();
    return done ? std::string("(opened)") : done.error();
  }

  RecordingViews views;
  RecordingEvents events;
  // The address ends in a slash here, while the expected editor addresses have a single one after
  // the port; opening has to work with both spellings.
  std::vector<std::string> env{"PELKO_CLOUD_URL=" + kBase + "/", "PELKO_LICENSE_KEY=key-1"};
  std::expected<Json, std::string> answer = Json{{"url", editor_url()}};
  std::vector<CloudCall> sent;
};

class UxEmbed : public ::testing::Test, public Rig {};

TEST(UxEmbedBounds, TheAreaMustBeFiniteInsideTheWindowAndAtLeastOnePixel) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // These are the edges of what is accepted: 1 is the smallest width and height, 32000 the largest
  // value tried for each field, and negative zero counts as zero.
  const Bounds accepted[] = {{0, 0, 1, 1}, {-0.0, 0, 1, 1}, {32000, 32000, 32000, 32000}};
  for (const Bounds& b : accepted) EXPECT_TRUE(check_editor_bounds(b)) << b.x;
  // NaN needs rows of its own because comparisons such as x < 0 are false for it, so a check made
  // only of "too small" and "too large" tests would let it pass.
  const Bounds refused[] = {{0, 0, 0.5, 1}, {0, 0, 1, 0},   {-1, 0, 1, 1},  {0, 32000.5, 1, 1},
                            {nan, 0, 1, 1}, {0, 0, nan, 1}, {0, 0, 1, inf}, {0, -inf, 1, 1}};
  for (const Bounds& b : refused) {
    auto got = check_editor_bounds(b);
    ASSERT_FALSE(got) << b.x << " " << b.y << " " << b.width << " " << b.height;
    EXPECT_EQ(got.error(), kEditorArea);
  }
}

TEST(UxEmbedIds, AnInstanceIsAUuidInOneOfItsStandardForms) {
  // The accepted forms are hyphenated, 32 bare digits, in braces and with the urn:uuid: prefix, in
  // either letter case.
  for (const char* good :
       {"0f8fad5b-d9cb-469f-a165-70867728950e", "0F8FAD5BD9CB469FA16570867728950E",
        "{0f8fad5b-d9cb-469f-a165-70867728950e}",
        "urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e"}) {
    EXPECT_TRUE(is_uuid_text(good)) << good;
    auto label = ux_editor_label(good);
    ASSERT_TRUE(label) << good;
    // The label is "ux-" plus the text exactly as given. Two spellings of one UUID therefore make
    // two labels, and later calls must use the spelling that opened the editor.
    EXPECT_EQ(*label, std::string("ux-") + good);
  }
  // Besides plain nonsense, the rows try one digit too few, a hyphen moved by one place, the
  // letter g, a brace that is never closed and a leading space.
  for (const char* bad :
       {"abc", "", "0f8fad5b-d9cb-469f-a165-70867728950", "0f8fad5bd-9cb-469f-a165-70867728950e",
        "0f8fad5b-d9cb-469f-a165-70867728950g", "{0f8fad5b-d9cb-469f-a165-70867728950e",
        " 0f8fad5b-d9cb-469f-a165-70867728950e"}) {
    EXPECT_FALSE(is_uuid_text(bad)) << bad;
    EXPECT_EQ(ux_editor_label(bad).error(), kUnknownEditor) << bad;
  }
}

TEST(UxEmbedAddress, OnlyTheAccountsEditorPagesAndItsSignInStepAreAccepted) {
  auto base = parse_absolute_url("https://Cloud.test:8443");
  ASSERT_TRUE(base) << base.error();
  const std::string ws = kWorkspace;
  const std::string d = kDesign;
  // Scheme, host and port must match the base, with letter case ignored in scheme and host.
  // Leaving out :8443 means port 443 and fails. Query and fragment do not matter, but the path
  // must fit exactly: two UUIDs after /desktop/ux/, or the sign-in path, neither with a trailing
  // slash.
  const std::pair<std::string, bool> cases[] = {
      {editor_url(), true},
      {editor_url() + "?token=1#top", true},
      {"HTTPS://cloud.TEST:8443/desktop/ux/" + ws + "/" + d, true},
      {kBase + "/auth/desktop/ux", true},
      {kBase + "/auth/desktop/ux?next=/desktop/ux/" + ws + "/" + d, true},
      {kBase + "/desktop/ux/" + ws + "/" + d + "/", false},
      {kBase + "/desktop/ux/" + ws, false},
      {kBase + "/desktop/ux/" + ws + "/not-a-uuid", false},
      {kBase + "/desktop/ux/" + ws + "/" + d + "/" + d, false},
      {kBase + "/auth/desktop/ux/", false},
      {"https://other.test:8443/desktop/ux/" + ws + "/" + d, false},
      {"https://cloud.test/desktop/ux/" + ws + "/" + d, false},
      {"http://cloud.test:8443/desktop/ux/" + ws + "/" + d, false},
  };
  for (const auto& [text, accepted] : cases) {
    auto address = parse_absolute_url(text);
    ASSERT_TRUE(address) << text << ": " << address.error();
    EXPECT_EQ(is_account_editor_url(*base, *address), accepted) << text;
  }

  // A default port named or left out is the same origin.
  auto plain = parse_absolute_url("https://cloud.test");
  auto named = parse_absolute_url("https://cloud.test:443/desktop/ux/" + ws + "/" + d);
  ASSERT_TRUE(plain && named);
  EXPECT_TRUE(is_account_editor_url(*plain, *named));

  // Schemes without a tuple origin never match, not even themselves.
  auto opaque = parse_absolute_url("custom://cloud.test/desktop/ux/" + ws + "/" + d);
  ASSERT_TRUE(opaque) << opaque.error();
  EXPECT_FALSE(is_account_editor_url(*opaque, *opaque));

  EXPECT_EQ(parse_absolute_url("/desktop/ux/" + ws + "/" + d).error(),
            "relative URL without a base");
  EXPECT_FALSE(parse_absolute_url("https://exa mple.test/"));
}

TEST_F(UxEmbed, OpensABlankChildOfTheMainWindowAtTheBounds) {
  // The fractions show the rounding to whole pixels: 10.5 becomes 11, 300.4 becomes 300 and 199.5
  // becomes 200. A half goes up, since rounding to even would give 10 for the first.
  auto done = open(kInstance, kDesign, {10.5, 20, 300.4, 199.5});
  ASSERT_TRUE(done) << done.error();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].path, "/v1/desktop/ux-session");
  EXPECT_EQ(sent[0].token, "key-1");
  EXPECT_EQ(sent[0].body, (Json{{"workspace", kWorkspace}, {"design", kDesign}}));
  ASSERT_EQ(views.specs.size(), 1u);
  const host::WebChildSpec& spec = views.specs[0];
  EXPECT_EQ(spec.window, "main");
  EXPECT_EQ(spec.label, std::string("ux-") + kInstance);
  // The view starts blank and not at the editor; the load handler sends it on once the blank page
  // has finished.
  EXPECT_EQ(spec.url, "about:blank");
  EXPECT_EQ(spec.placement, (host::ChildPlacement{11, 20, 300, 200}));
  EXPECT_TRUE(spec.allow_navigation && spec.on_load);

  auto again = open();
  EXPECT_EQ(again.error(), kEditorOpen);
  EXPECT_EQ(views.specs.size(), 1u);
}

TEST_F(UxEmbed, OpenChecksInOrderAndCreatesNothingOnAFailure) {
  // The defaults describe an open that is valid up to the cloud's answer, so a row changes just
  // what it is about. asks_cloud stays true unless a row fails before the request.
  struct Case {
    const char* name;
    std::function<void(Rig&)> arrange;
    std::string instance = kInstance;
    std::string design = kDesign;
    Bounds bounds{0, 0, 1, 1};
    std::string error;
    bool asks_cloud = true;
  };
  auto answers = [](Json value) { return [value](Rig& t) { t.answer = value; }; };
  // The first four rows fail before any request. Their faults overlap, which fixes the order:
  // area, then instance, then design. The relative base still costs a request, so the base is
  // parsed only after the cloud has answered, and a closed main window is noticed late as well. In
  // the refused request the code before the colon is cut off and the sentence alone is shown.
  const Case cases[] = {
      {"bounds before instance", nullptr, "abc", "abc", {0, 0, 0, 1}, kEditorArea, false},
      {"instance before design", nullptr, "abc", "abc", {0, 0, 1, 1}, kUnknownEditor, false},
      {"design", nullptr, kInstance, "design-1", {0, 0, 1, 1}, kChooseDesign, false},
      {"no key",
       [](Rig& t) { t.env = {"PELKO_CLOUD_URL=" + kBase}; },
       kInstance,
       kDesign,
       {0, 0, 1, 1},
       "Sign in to Pelko first.",
       false},
      {"refused request",
       [](Rig& t) { t.answer = std::unexpected(std::string("forbidden: No editor for you.")); },
       kInstance,
       kDesign,
       {0, 0, 1, 1},
       "No editor for you."},
      {"url a number",
       answers(parse(R"({"url":5})")),
       kInstance,
       kDesign,
       {0, 0, 1, 1},
       kNoEmbeddedEditor},
      {"empty answer", answers(parse("{}")), kInstance, kDesign, {0, 0, 1, 1}, kNoEmbeddedEditor},
      {"array answer",
       answers(parse(R"([{"url":"x"}])")),
       kInstance,
       kDesign,
       {0, 0, 1, 1},
       kNoEmbeddedEditor},
      {"relative url",
       answers(Json{{"url", "/desktop/ux/a/b"}}),
       kInstance,
       kDesign,
       {0, 0, 1, 1},
       "relative URL without a base"},
      {"relative base",
       [](Rig& t) {
         t.env = {"PELKO_CLOUD_URL=cloud.test", "PELKO_LICENSE_KEY=k"};
       },
       kInstance,
       kDesign,
       {0, 0, 1, 1},
       "relative URL without a base"},
      {"other host",
       answers(Json{{"url", "https://evil.test:8443/desktop/ux/" + std::string(kWorkspace) + "/" +
                                kDesign}}),
       kInstance,
       kDesign,
       {0, 0, 1, 1},
       kEditorOutsideAccount},
      {"other port",
       answers(Json{{"url", "https://cloud.test:9443/desktop/ux/" + std::string(kWorkspace) + "/" +
                                kDesign}}),
       kInstance,
       kDesign,
       {0, 0, 1, 1},
       kEditorOutsideAccount},
      {"one uuid",
       answers(Json{{"url", kBase + "/desktop/ux/" + kDesign}}),
       kInstance,
       kDesign,
       {0, 0, 1, 1},
       kEditorOutsideAccount},
      {"trailing slash",
       answers(Json{{"url", editor_url() + "/"}}),
       kInstance,
       kDesign,
       {0, 0, 1, 1},
       kEditorOutsideAccount},
      {"main window closed",
       [](Rig& t) { t.views.main_open = false; },
       kInstance,
       kDesign,
       {0, 0, 1, 1},
       kMainWindowClosed},
      {"shell refuses",
       [](Rig& t) { t.views.add_error = "a webview with label `x` already exists"; },
       kInstance,
       kDesign,
       {0, 0, 1, 1},
       "a webview with label `x` already exists"},
  };
  for (const Case& c : cases) {
    Rig t;
    if (c.arrange) c.arrange(t);
    auto done = t.open(c.instance, c.design, c.bounds);
    ASSERT_FALSE(done) << c.name;
    EXPECT_EQ(done.error(), c.error) << c.name;
    // Checks where the command stopped as well as what it said: a request count of 0 puts the
    // failure before the cloud, 1 puts it after.
    EXPECT_EQ(t.sent.size(), c.asks_cloud ? 1u : 0u) << c.name;
    EXPECT_TRUE(t.views.specs.empty()) << c.name;
  }

  // Without child views (no window) the command answers as if the window were closed.
  EmbedPorts headless = ports();
  headless.views = nullptr;
  auto done = ux_embed_open(headless, kInstance, kWorkspace, kDesign, {0, 0, 1, 1});
  EXPECT_EQ(done.error(), kMainWindowClosed);
}

TEST_F(UxEmbed, ResizeShowAndCloseActOnlyOnAnOpenEditor) {
  const std::string label = std::string("ux-") + kInstance;
  // Never opened: nothing happens, and nothing fails.
  EXPECT_TRUE(ux_embed_resize(ports(), kInstance, {1, 2, 3, 4}));
  EXPECT_TRUE(ux_embed_visible(ports(), kInstance, false));
  EXPECT_TRUE(ux_embed_close(ports(), kInstance));
  EXPECT_TRUE(views.calls_now().empty());

  // Both arguments are wrong here and the area is reported, the same order as in opening. A
  // malformed instance is an error, while a well-formed one that is not open is not.
  EXPECT_EQ(ux_embed_resize(ports(), "abc", {0, 0, 0, 0}).error(), kEditorArea);
  EXPECT_EQ(ux_embed_resize(ports(), "abc", {0, 0, 1, 1}).error(), kUnknownEditor);
  EXPECT_EQ(ux_embed_visible(ports(), "abc", true).error(), kUnknownEditor);
  EXPECT_EQ(ux_embed_close(ports(), "abc").error(), kUnknownEditor);
  EmbedPorts headless = ports();
  headless.views = nullptr;
  EXPECT_TRUE(ux_embed_close(headless, kInstance));

  ASSERT_TRUE(open());
  // Rounds as opening does: 1.5 becomes 2 and 40.5 becomes 41, so the recorded placement reads 2,2
  // 30x41.
  EXPECT_TRUE(ux_embed_resize(ports(), kInstance, {1.5, 2, 30, 40.5}));
  EXPECT_TRUE(ux_embed_visible(ports(), kInstance, false));
  EXPECT_TRUE(ux_embed_visible(ports(), kInstance, true));
  EXPECT_TRUE(ux_embed_close(ports(), kInstance));
  EXPECT_EQ(views.calls_now(),
            (std::vector<std::string>{"place " + label + " 2,2 30x41", "hide " + label,
                                      "show " + label, "close " + label}));
  // Closed, the instance may be opened again.
  EXPECT_TRUE(open());
}

TEST_F(UxEmbed, NavigationStaysOnTheEditorOfItsDesign) {
  ASSERT_TRUE(open());
  auto allow = views.specs[0].allow_navigation;
  const std::string ws = kWorkspace;
  // Moves within the account's editor are judged by the design alone: the third row has another id
  // in the workspace place and is allowed. about:blank must match exactly, so adding #x is
  // refused. The row on another host names another design too, but must not cause an event.
  const std::pair<std::string, bool> cases[] = {
      {"about:blank", true},
      {editor_url(), true},
      {kBase + "/desktop/ux/" + kOtherDesign + "/" + kDesign + "?v=2", true},
      {kBase + "/auth/desktop/ux", true},
      {"https://evil.test/desktop/ux/" + ws + "/" + kOtherDesign, false},
      {kBase + "/elsewhere", false},
      {editor_url() + "/", false},
      {"about:blank#x", false},
      {"javascript:alert(1)", false},
      {"data:text/html,hi", false},
      {"", false},
  };
  for (const auto& [url, allowed] : cases) EXPECT_EQ(allow(url), allowed) << url;
  // The design is compared byte for byte: the upper-case spelling is another design.
  std::string upper = kDesign;
  std::ranges::transform(upper, upper.begin(), ::toupper);
  EXPECT_FALSE(allow(editor_url(upper)));
  // The same refused move is made twice and must be announced twice; repeats are not merged.
  EXPECT_FALSE(allow(editor_url(kOtherDesign)));
  EXPECT_FALSE(allow(editor_url(kOtherDesign)));

  // Exactly one event per refused move to another design, and none for the rest.
  const std::string prefix =
      std::string("main ux-embed-design {\"instance\":\"") + kInstance + "\",\"design\":\"";
  auto got = events.after(3);
  std::vector<std::string> want{prefix + upper + "\"}", prefix + kOtherDesign + "\"}",
                                prefix + kOtherDesign + "\"}"};
  std::ranges::sort(want);
  EXPECT_EQ(got, want);
  // Waits briefly for a fourth event, which would come from one of the refused addresses in the
  // table above.
  EXPECT_EQ(events.after(4, 200ms).size(), 3u);
}

TEST_F(UxEmbed, TheFirstFinishedBlankLoadSendsTheViewToTheEditorOnce) {
  ASSERT_TRUE(open());
  auto on_load = views.specs[0].on_load;
  // Both copies get a finished blank load below, yet one navigation is expected. The "already
  // sent" mark must therefore be shared between copies; kept inside each one, it would send the
  // view to the editor twice and reload it.
  auto copy = on_load;  // the shell calls copies of the handler
  const std::string label = std::string("ux-") + kInstance;
  on_load("about:blank", host::ChildLoad::started);
  EXPECT_TRUE(pelko::testing::holds_for(100ms, [&] { return views.calls_now().empty(); }));
  on_load("about:blank", host::ChildLoad::finished);
  copy("about:blank", host::ChildLoad::finished);
  EXPECT_EQ(views.calls_after(1),
            (std::vector<std::string>{"navigate " + label + " " + editor_url()}));

  // Each finished load of an editor page tells the main page, a started one does not.
  on_load(editor_url(), host::ChildLoad::started);
  on_load(editor_url(), host::ChildLoad::finished);
  on_load(editor_url() + "?reload=1", host::ChildLoad::finished);
  // The sign-in page is an accepted address but not an editor page, so its finished load adds no
  // event to the two before it.
  on_load(kBase + "/auth/desktop/ux", host::ChildLoad::finished);
  const std::string loaded = std::string("main ux-embed-loaded \"") + kInstance + "\"";
  EXPECT_EQ(events.after(2), (std::vector<std::string>{loaded, loaded}));
  EXPECT_EQ(events.after(3, 200ms).size(), 2u);
  // Looks again after the waits above, so a second navigation that arrived late would be caught
  // here.
  EXPECT_EQ(views.calls_now().size(), 1u);
}

}  // namespace
}  // namespace pelko::designs
