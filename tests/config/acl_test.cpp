/*
 * Pins down which shell commands a page may call, from the tables to the single decision. The
 * first tests count what the program's own tables grant and offer; the next ones put commands and
 * call origins through check_command and compare the exact refusal text. The last ones try the
 * label patterns alone and build small tables from inline JSON, to reach denials, web view
 * patterns and faulty input that the program's own tables do not contain. Changing a grant means
 * changing the counts here as well, since they depend on one another.
 */
#include <expected>
#include <map>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/acl.h"

namespace pelko::config {
namespace {

using ::testing::HasSubstr;

// Builds a call origin. Without a web view label the window's label serves for both, as in a
// window that holds a single web view; the copy is made before window is moved from.
CallOrigin page(std::string window, bool local = true, std::string webview = "") {
  if (webview.empty()) webview = window;
  return CallOrigin{std::move(window), std::move(webview), local};
}

using Checked = std::expected<void, std::string>;

// An expected without an error, which is what check_command returns for a permitted call.
const Checked kAllowed{};

// The full refusal text, command name included, so the tests compare whole results and not just
// the fact of failure.
Checked refusal(std::string_view command) {
  return std::unexpected("Command " + std::string(command) + " not allowed by ACL");
}

// The group counts below add up to the hundred: 8 + 4 + 5 + 22 + 8 + 1 + 12 + 5 + 33 + 1 + 1. A
// newly granted command changes both its group's number and the total.
TEST(PermissionTables, ResolveToTheHundredGrantedShellCommands) {
  const ResolvedTables& t = permission_tables().resolved;
  EXPECT_EQ(t.allowed.size(), 100u);
  // Each command must carry exactly this one grant, so a command with wider or additional window
  // patterns fails even when the counts still agree.
  const Grant expected{true, {}, {"main", "pip-*"}, {}, std::nullopt};
  std::map<std::string, int> per_group;
  for (const auto& [name, grants] : t.allowed) {
    ASSERT_TRUE(name.starts_with("plugin:")) << name;
    ASSERT_EQ(grants.size(), 1u) << name;
    EXPECT_EQ(grants[0], expected) << name;
    // Takes the group out of the name: in "plugin:window|close" the prefix is 7 long and the bar
    // stands at 13, so 6 characters from position 7 give "window".
    per_group[name.substr(7, name.find('|') - 7)]++;
  }
  EXPECT_EQ(per_group, (std::map<std::string, int>{{"app", 8},
                                                   {"event", 4},
                                                   {"image", 5},
                                                   {"menu", 22},
                                                   {"path", 8},
                                                   {"resources", 1},
                                                   {"tray", 12},
                                                   {"webview", 5},
                                                   {"window", 33},
                                                   {"dialog", 1},
                                                   {"opener", 1}}));
  // With nothing denied and no scopes, a decision on these tables rests on the grants alone;
  // denials are tried further down with tables built for it.
  EXPECT_TRUE(t.denied.empty());
  EXPECT_TRUE(t.command_scopes.empty());
  EXPECT_TRUE(t.global_scopes.empty());  // the opener's URL scope is not granted
  EXPECT_FALSE(t.has_app_manifest);
  for (std::string_view name :
       {"plugin:window|start_dragging", "plugin:window|start_resize_dragging",
        "plugin:window|toggle_maximize", "plugin:window|close", "plugin:window|minimize",
        "plugin:webview|set_webview_zoom", "plugin:dialog|open", "plugin:opener|open_url",
        "plugin:app|shell_version", "plugin:menu|set_as_help_menu_for_nsapp",
        "plugin:tray|set_temp_dir_path", "plugin:path|resolve_directory"}) {
    EXPECT_TRUE(t.allowed.contains(std::string(name))) << name;
  }
}

// Manifests list what could be granted, which is more than what is: core:window offers 78
// commands, of which the tables above grant 33.
TEST(PermissionTables, ManifestsOfferEachGroupsCommands) {
  const auto& m = permission_tables().manifests;
  const std::map<std::string, std::size_t> offered{
      {"core", 0},          {"core:app", 16},    {"core:event", 4},     {"core:image", 5},
      {"core:menu", 22},    {"core:path", 8},    {"core:resources", 1}, {"core:tray", 12},
      {"core:webview", 18}, {"core:window", 78}, {"dialog", 3},         {"notification", 17},
      {"opener", 3},        {"updater", 4}};
  // Equal sizes together with the lookup of each expected name prove that the two sets of names
  // are the same, with no extra manifest.
  ASSERT_EQ(m.size(), offered.size());
  for (const auto& [name, count] : offered) {
    ASSERT_TRUE(m.contains(name)) << name;
    EXPECT_EQ(m.at(name).commands.size(), count) << name;
  }
  EXPECT_EQ(m.at("core:window").default_set.size(), 28u);
  // "core" has no commands of its own, yet its default set has nine entries, as many as there are
  // "core:" manifests in the list above.
  EXPECT_EQ(m.at("core").default_set.size(), 9u);
  // The name of a permission need not be that of its command: deny-ask and allow-confirm both act
  // on "message".
  EXPECT_EQ(m.at("dialog").permissions.at("deny-ask").deny, std::vector<std::string>{"message"});
  EXPECT_EQ(m.at("dialog").permissions.at("allow-confirm").allow,
            std::vector<std::string>{"message"});
  EXPECT_EQ(m.at("opener").permissions.at("allow-default-urls").scope_allow,
            (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
  // This permission carries URL patterns and no command, so it does not by itself permit a call to
  // the opener.
  EXPECT_TRUE(m.at("opener").permissions.at("allow-default-urls").allow.empty());
}

// Walks through the decision from every side: the command's name, the window label, the web view
// label, and whether the page is the program's own.
TEST(CheckCommand, DecidesByCommandWindowAndPage) {
  struct Case {
    std::string_view command;
    CallOrigin origin;
    bool allowed;
  };
  // Names that begin with "plugin:" are looked up in the tables, so "plugin:" and "plugin:window|"
  // are refused and do not pass as program commands. Labels are compared with regard to case and
  // from their first character: "Main" and "xpip-1" get nothing, while "pip-" passes because the
  // star may stand for no characters.
  const Case cases[] = {
      // Window commands the page needs with decorations off, and a setter it may not use.
      {"plugin:window|start_dragging", page("main"), true},
      {"plugin:window|toggle_maximize", page("main"), true},
      {"plugin:window|set_size", page("main"), false},
      {"plugin:window|set_title", page("main"), false},
      {"plugin:window|hide", page("main"), false},
      {"plugin:webview|set_webview_zoom", page("main"), true},
      {"plugin:webview|create_webview_window", page("main"), false},
      // Pop-out windows carry the grants of "main"; other labels none.
      {"plugin:window|start_dragging", page("pip-3f2c9a40-1b7e-4d3a-9c1e-0a6b5d2e7f81"), true},
      {"plugin:event|listen", page("pip-"), true},
      {"plugin:window|start_dragging", page("pip"), false},
      {"plugin:window|start_dragging", page("xpip-1"), false},
      {"plugin:window|start_dragging", page("my-pip-1"), false},
      {"plugin:window|start_dragging", page("main-2"), false},
      {"plugin:window|start_dragging", page("Main"), false},
      {"plugin:window|start_dragging", page("settings"), false},
      // Web view labels decide nothing: no web view patterns are granted.
      {"plugin:window|start_dragging", page("settings", true, "main"), false},
      {"plugin:window|start_dragging", page("main", true, "child"), true},
      // A remote page, even inside "main", gets no shell command and no program command.
      {"plugin:window|start_dragging", page("main", false, "child"), false},
      {"plugin:event|listen", page("main", false), false},
      {"thread_send", page("main", false), false},
      {"projects_list", page("pip-1", false), false},
      // Program commands from the program's own pages are not looked up.
      {"thread_send", page("main"), true},
      {"projects_list", page("pip-1"), true},
      {"desktop_quit", page("anything"), true},
      // The page cannot notify or update through the shell, nor open paths.
      {"plugin:notification|notify", page("main"), false},
      {"plugin:notification|is_permission_granted", page("main"), false},
      {"plugin:updater|check", page("main"), false},
      {"plugin:updater|download_and_install", page("main"), false},
      {"plugin:opener|open_url", page("main"), true},
      {"plugin:opener|open_path", page("main"), false},
      {"plugin:opener|reveal_items_in_dir", page("main"), false},
      {"plugin:dialog|open", page("main"), true},
      {"plugin:dialog|save", page("main"), false},
      {"plugin:dialog|message", page("main"), false},
      {"plugin:app|version", page("main"), true},
      {"plugin:app|exit", page("main"), false},
      {"plugin:app|default_window_icon", page("main"), false},
      {"plugin:nothing|here", page("main"), false},
      {"plugin:", page("main"), false},
      {"plugin:window|", page("main"), false},
      // The channel hand-over passes for the program's pages only.
      {kChannelFetchCommand, page("main"), true},
      {kChannelFetchCommand, page("anything"), true},
      {kChannelFetchCommand, page("main", false), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " from " + c.origin.window_label + "/" +
                 c.origin.webview_label + (c.origin.local_page ? " local" : " remote"));
    auto result = check_command(c.command, c.origin);
    if (c.allowed) {
      EXPECT_EQ(result, kAllowed);
    } else {
      EXPECT_EQ(result, refusal(c.command));
    }
  }
}

// Goes over the manifests instead of a hand-written list, so a command offered later is checked
// without a new case; the total at the end then changes and asks for a decision.
TEST(CheckCommand, EveryOfferedButUngrantedCommandIsRefused) {
  const auto& tables = permission_tables();
  int refused = 0;
  for (const auto& [manifest, m] : tables.manifests) {
    // Core groups are called without their prefix: "core:window" with "close" becomes
    // "plugin:window|close", while "dialog" stays as it is.
    std::string group = manifest.starts_with("core:") ? manifest.substr(5) : manifest;
    for (const auto& command : m.commands) {
      std::string name = "plugin:" + group + "|" + command;
      bool granted = tables.resolved.allowed.contains(name);
      EXPECT_EQ(check_command(name, page("main")).has_value(), granted) << name;
      // "pip-x" fits the granted pattern pip-*, so it is the remote page alone that makes even the
      // granted commands fail here.
      EXPECT_EQ(check_command(name, page("pip-x", false)), refusal(name));
      refused += granted ? 0 : 1;
    }
  }
  // 8 app, 13 webview, 45 window, 2 dialog, 2 opener, 17 notification, 4 updater.
  EXPECT_EQ(refused, 91);
}

// The pattern must cover the whole label and a star may be empty. "*-x" on "pip-x-x" needs the
// star to take "pip-x": a matcher that settled for the first "-x" would have "-x" left over and
// wrongly fail.
TEST(LabelMatches, TreatsStarAsAnyRun) {
  struct Case {
    std::string_view pattern, label;
    bool matches;
  };
  const Case cases[] = {
      {"main", "main", true},     {"main", "main2", false}, {"main", "", false},
      {"pip-*", "pip-1", true},   {"pip-*", "pip-", true},  {"pip-*", "pip", false},
      {"pip-*", "apip-1", false}, {"*", "", true},          {"*", "anything", true},
      {"a*b*c", "aXbYc", true},   {"a*b*c", "abc", true},   {"a*b*c", "acb", false},
      {"a*b", "ab", true},        {"a*b", "abc", false},    {"*-x", "pip-x-x", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(label_matches(c.pattern, c.label), c.matches) << c.pattern << " ~ " << c.label;
  }
}

// The default set names allow-message and allow-open, which are not under "permissions"; they
// resolve because both commands are listed, so an allow name can come from the command alone.
constexpr std::string_view kDialogManifest = R"({
  "dialog": {
    "default": ["allow-message", "allow-open"],
    "commands": ["message", "open"],
    "permissions": {"deny-ask": {"deny": ["message"]}, "allow-ask": {"allow": ["message"]}}
  }
})";

// Wraps a JSON array of permissions into a capability for window "main" or web views "embed-*".
// The array goes in as raw text, so it must be valid JSON itself.
std::string capability(std::string_view permissions) {
  return std::string(
             R"({"windows": ["main"], "webviews": ["embed-*"], "local": true, "permissions": )") +
         std::string(permissions) + "}";
}

// "message" is granted by the default set and denied by deny-ask at once, and the denial decides;
// "open" has just the grant and stays permitted.
TEST(BuildPermissionTables, DenialsWinOverGrants) {
  auto tables = build_permission_tables(kDialogManifest,
                                        capability(R"(["dialog:default", "dialog:deny-ask"])"));
  ASSERT_TRUE(tables) << tables.error();
  EXPECT_TRUE(tables->resolved.denied.contains("plugin:dialog|message"));
  EXPECT_EQ(check_command(*tables, "plugin:dialog|message", page("main")),
            refusal("plugin:dialog|message"));
  EXPECT_EQ(check_command(*tables, "plugin:dialog|open", page("main")), kAllowed);
  // Web view patterns grant on their own.
  EXPECT_EQ(check_command(*tables, "plugin:dialog|open", page("other", true, "embed-1")), kAllowed);
  // "embed" lacks the hyphen that the pattern "embed-*" asks for, and window "other" is not
  // granted either, so neither way in applies.
  EXPECT_EQ(check_command(*tables, "plugin:dialog|open", page("other", true, "embed")),
            refusal("plugin:dialog|open"));
}

// Each fault must come back as an error that names the culprit. A default set listing itself could
// be expanded without end, so it has to be noticed; a manifest that is not an object is refused
// even when no permission asks for it.
TEST(BuildPermissionTables, NamesWhatItCannotResolve) {
  struct Case {
    std::string manifests;
    std::string permissions;
    std::string_view error;
  };
  const Case cases[] = {
      {std::string(kDialogManifest), R"(["dialog:allow-fly"])",
       "unknown permission dialog:allow-fly"},
      {std::string(kDialogManifest), R"(["window:allow-close"])", "unknown manifest window"},
      {std::string(kDialogManifest), R"(["default"])", "names no manifest"},
      {R"({"a": {"default": ["a:default"], "commands": []}})", R"(["a:default"])",
       "includes itself"},
      {R"({"a": {"default": [], "commands": [], "permissions": {"p": {"allow": ["x"]}}}})",
       R"(["a:p"])", "manifest a has no command x"},
      {R"({"a": []})", R"([])", "manifest a is not an object"},
  };
  for (const auto& c : cases) {
    auto tables = build_permission_tables(c.manifests, capability(c.permissions));
    // An assertion, not an expectation, because the next line reads error(), which exists only in
    // a failed result.
    ASSERT_FALSE(tables) << c.permissions;
    EXPECT_THAT(tables.error(), HasSubstr(std::string(c.error)));
  }
}

}  // namespace
}  // namespace pelko::config
