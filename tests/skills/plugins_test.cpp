// Claude Code's plug-in files as the browse, the review and the extras inventory read them, on
// fixture homes; installing, updating and switching through a scripted `claude` that records how
// it was called.
#include "skills/plugins.h"
#include "skill_support.h"
#include "skills/extras.h"

namespace {

namespace fs = std::filesystem;
using namespace pelko::skills;
using pelko::Json;
using pelko::testing::read_text;
using pelko::testing::sh;
using pelko::testing::write_text;

// Checks source labels and identifier rules on plain values, then browsing, reviews and the extras
// inventory against files written in a temporary folder, and finally the commands that start
// `claude`. Manifests come from marketplace(), and know() must register their folders before a
// browse or review can find a plug-in by name. The command tests swap in a shell script: tell()
// sets its output and exit status through environment variables, the code under test starts it,
// and log() reads back what it wrote. Most checks compare whole sentences or whole JSON dumps, so
// a changed word, key order or sort order fails here.
TEST(PluginSourceLabel, ShowsWhereEachFormLives) {
  // The sources are JSON texts, so a plain string keeps its own quotes. A leading dot is what
  // makes a string "local"; "plugins/fmt" without one is shown as written. A missing npm package
  // still leaves "npm " with its trailing space, and an object without a "source" key gives an
  // empty label even when it has a url.
  const std::pair<const char*, const char*> cases[] = {
      {R"("./plugins/fmt")", "local"},
      {R"(".hidden")", "local"},
      {R"("../up")", "local"},
      {R"("plugins/fmt")", "plugins/fmt"},
      {R"("")", ""},
      {R"({"source":"npm","package":"fmt"})", "npm fmt"},
      {R"({"source":"npm"})", "npm "},
      {R"({"source":"pip"})", "pip"},
      {R"({"url":"x"})", ""},
      {R"({"source":"url","url":"https://git.example/a.git"})", "https://git.example/a.git"},
      {R"({"source":"git-subdir","url":"https://git.example/m.git","path":"p/fmt"})",
       "https://git.example/m.git \u00b7 p/fmt"},
      {R"({"source":"github","repo":"ann/fmt"})", "github.com/ann/fmt"},
      {"3", ""},
      {"null", ""},
      {"[]", ""},
  };
  for (const auto& [source, want] : cases) {
    EXPECT_EQ(plugin_source_label(Json::parse(source)), want) << source;
  }
}

TEST(PluginIdentifier, AcceptsShortAsciiNames) {
  // The length limit is 120 characters, tried on both sides. A leading hyphen would reach `claude`
  // looking like an option, and "@" is what joins name and marketplace in "fmt@a-tools", so
  // neither may be part of an identifier.
  const std::pair<std::string, bool> cases[] = {
      {"fmt", true},
      {"a-tools.v2_x", true},
      {std::string(120, 'a'), true},
      {std::string(121, 'a'), false},
      {"", false},
      {"-fmt", false},
      {"f m", false},
      {"a/b", false},
      {"caf\u00e9", false},
      {"a@b", false},
  };
  for (const auto& [part, want] : cases) EXPECT_EQ(is_plugin_identifier(part), want) << part;
}

// Adds Claude Code's plug-in files to the temporary home. Nothing is written until a test asks for
// it, so a test can also look at a home that has none of them.
class Plugins : public pelko::testing::TempHome {
 protected:
  fs::path plugins_dir() { return home() / ".claude" / "plugins"; }
  // A marketplace folder with a manifest listing `entries`.
  fs::path marketplace(const std::string& name, const std::string& entries) {
    // The folder is called "market-a-tools", not "a-tools", so a reader has to follow the
    // registered location instead of building the path from the name.
    const fs::path m = root_ / ("market-" + name);
    // Both arguments are pasted in as they are: `entries` must be a complete JSON array and `name`
    // must need no escaping.
    write_text(m / ".claude-plugin" / "marketplace.json",
               R"({"name":")" + name + R"(","plugins":)" + entries + "}");
    return m;
  }
  // Writes the whole file anew, so one call has to name every marketplace the test needs; a second
  // call would drop the first list.
  void know(const std::vector<std::pair<std::string, fs::path>>& markets) {
    Json known = Json::object();
    for (const auto& [name, folder] : markets) known[name] = {{"installLocation", folder.string()}};
    write_text(plugins_dir() / "known_marketplaces.json", known.dump());
  }
};

TEST_F(Plugins, BrowseListsEveryKnownMarketplaceInNameOrder) {
  // Neither the marketplace list nor the installed list exists yet, and that counts as an empty
  // result, not as a failure.
  EXPECT_EQ(pelko::dump(browse_plugins()), "[]");
  // Here "author" is a plain string, which the expected output leaves empty; only the object form
  // with a "name", used in a-tools below, fills the author. Both markets offer a "fmt", so entries
  // must be told apart by marketplace.
  const fs::path b = marketplace("b-tools", R"([{"name":"zz"},{"name":"fmt","author":"Ann"}])");
  // The entry whose name is a number and the one without a name are dropped, while the good entry
  // after them is still listed.
  const fs::path a = marketplace(
      "a-tools",
      R"([{"name":"fmt","description":"Formats","category":"development","version":"1.0","author":{"name":"Ann"},"source":"./plugins/fmt"},{"name":7},{"description":"no name"},{"name":"lint","source":{"source":"npm","package":"lint"}}])");
  // A registered marketplace whose folder holds no manifest adds nothing and does not spoil the
  // others.
  fs::create_directories(root_ / "empty-market");
  know({{"b-tools", b}, {"a-tools", a}, {"gone", root_ / "empty-market"}});
  // The key carries the marketplace, so only the a-tools "fmt" becomes installed; its namesake in
  // b-tools stays false.
  write_text(plugins_dir() / "installed_plugins.json",
             R"({"version":2,"plugins":{"fmt@a-tools":[{"scope":"user"}]}})");
  // Marketplaces are sorted by name, although b-tools was registered first, but plug-ins keep
  // their manifest order: "zz" stays ahead of "fmt".
  EXPECT_EQ(
      pelko::dump(browse_plugins()),
      R"([{"name":"fmt","marketplace":"a-tools","description":"Formats","category":"development","author":"Ann","version":"1.0","source":"local","installed":true},)"
      R"({"name":"lint","marketplace":"a-tools","description":"","category":"","author":"","version":"","source":"npm lint","installed":false},)"
      R"({"name":"zz","marketplace":"b-tools","description":"","category":"","author":"","version":"","source":"","installed":false},)"
      R"({"name":"fmt","marketplace":"b-tools","description":"","category":"","author":"","version":"","source":"","installed":false}])");
}

TEST_F(Plugins, ReviewFindsThePluginFolderAndItsParts) {
  // The first three entries reach the same folder by different spellings. The others each fail for
  // a reason checked in the refusals below.
  const fs::path m = marketplace("a-tools", R"([
      {"name":"fmt","source":"./plugins/fmt","version":"2.0"},
      {"name":"bare","source":"plugins/fmt"},
      {"name":"double","source":"././plugins/fmt"},
      {"name":"up","source":"../other"},
      {"name":"linked","source":"./plugins/linked"},
      {"name":"missing","source":"./plugins/missing"},
      {"name":"web","source":"https://git.example/fmt.git"},
      {"name":"nosource"},
      {"name":"npm","source":{"source":"npm","package":"x"}},
      {"name":"kindless","source":{"url":"x"}}])");
  const fs::path p = m / "plugins" / "fmt";
  // The marketplace entry has no description, so this one is used; it does have version 2.0, which
  // wins over the 0.1 here.
  write_text(p / ".claude-plugin" / "plugin.json",
             R"({"description":"Own words","version":"0.1"})");
  write_text(p / "skills" / "b-style" / "SKILL.md",
             "---\nname: Style\ndescription: Keeps style\n---\n");
  // Without front matter the skill takes its folder's name, "a-plain".
  write_text(p / "skills" / "a-plain" / "SKILL.md", "no front matter");
  // A folder under skills without a SKILL.md is not listed as a skill, though its file still
  // counts among the plug-in's files.
  write_text(p / "skills" / "c-empty" / "README.md", "x");
  write_text(p / "agents" / "reviewer.md", "---\ndescription: Reviews\n---\n");
  write_text(p / "agents" / "notes.txt", "x");
  // Only the lower-case ".md" ending makes an agent, so UP.MD and notes.txt are counted as files
  // but not listed as parts.
  write_text(p / "agents" / "UP.MD", "x");
  write_text(p / "commands" / "deploy.md",
             "---\ndescription: Ships it\n---\nsee https://ship.example/x\n");
  write_text(p / "hooks" / "hooks.json", R"({"hooks":{"Stop":[],"PreToolUse":[]}})");
  // The address is shown without its query, so "key=1" does not appear, and the command is cut to
  // its last path component, "npx". A server that is not an object is still listed, with nothing
  // after its name.
  write_text(
      p / ".mcp.json",
      R"({"docs":{"url":"https://docs.example/mcp?key=1"},"npx":{"command":"/usr/local/bin/npx"},"odd":3})");
  write_text(p / "bin" / "run.sh", "x");
  write_text(root_ / "other" / "x", "x");
  // Lies outside the plug-in and is reached only through the two links below, so its words in a
  // result would mean that a link was followed.
  write_text(root_ / "private.md", "---\nname: secret\ndescription: private words\n---\n");
  fs::create_directories(p / "skills" / "d-linked");
  // A skill whose SKILL.md leads out of the plug-in is left out altogether, whereas the linked
  // agent below keeps an entry under its file name with an empty description.
  fs::create_symlink(root_ / "private.md", p / "skills" / "d-linked" / "SKILL.md");
  fs::create_symlink(root_ / "private.md", p / "agents" / "leak.md");
  fs::create_directories(m / "plugins");
  // The path looks as if it were inside the marketplace but resolves to a folder beside it, so
  // checking the text for ".." would not be enough.
  fs::create_symlink(root_ / "other", m / "plugins" / "linked");
  know({{"a-tools", m}});

  auto r = review_plugin("a-tools", "fmt", plugin_scratch_dir());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dir, (m / "plugins/fmt").string());
  EXPECT_EQ(r->description, "Own words");
  EXPECT_EQ(r->version, "2.0");
  EXPECT_EQ(r->source, "local");
  // One manifest, two SKILL.md files, one README.md, three files in agents, one command,
  // hooks.json, .mcp.json and run.sh make 11. The two links that lead out are not counted.
  EXPECT_EQ(r->files, 11u);
  EXPECT_EQ(r->scripts, std::vector<std::string>{"bin/run.sh"});
  // One host comes from the server list and the other from the command's text, so the search
  // covers more than skills.
  EXPECT_EQ(r->network, (std::vector<std::string>{"docs.example", "ship.example"}));
  // A local source is read in place, with no fetched commit to report.
  EXPECT_EQ(r->commit, "");
  std::vector<std::string> parts;
  // Joins each part into one line, so that a mismatch prints readable text and the order is
  // compared as well.
  for (const auto& part : r->parts) parts.push_back(part.kind + "|" + part.name + "|" + part.what);
  // Kinds come in a fixed order. Skills follow their folder names, so "a-plain" precedes "Style"
  // from b-style, and the hook events are sorted and share one entry.
  EXPECT_EQ(parts,
            (std::vector<std::string>{"Skill|a-plain|", "Skill|Style|Keeps style", "Agent|leak|",
                                      "Agent|reviewer|Reviews", "Command|/deploy|Ships it",
                                      "MCP server|docs|https://docs.example/mcp",
                                      "MCP server|npx|npx", "MCP server|odd|",
                                      "Hooks|PreToolUse, Stop|runs commands when these happen"}));

  for (const char* same : {"bare", "double"}) {
    auto other = review_plugin("a-tools", same, plugin_scratch_dir());
    ASSERT_TRUE(other) << other.error();
    // The returned path may keep the spelling from the manifest, so both sides are resolved before
    // they are compared.
    EXPECT_EQ(fs::canonical(other->dir), fs::canonical(p)) << same;
  }
  // The marketplace name is matched with its case. A local folder that does not exist gets the
  // same sentence as one outside, and an address given as a plain string is not taken for a
  // repository. The kindless source leaves two spaces where its kind would stand.
  const std::pair<std::pair<const char*, const char*>, const char*> refusals[] = {
      {{"A-tools", "fmt"}, "Claude Code does not know this marketplace."},
      {{"a-tools", "nope"}, "This marketplace has no such plugin."},
      {{"a-tools", "up"}, "This plugin's folder is outside its marketplace."},
      {{"a-tools", "linked"}, "This plugin's folder is outside its marketplace."},
      {{"a-tools", "missing"}, "This plugin's folder is outside its marketplace."},
      {{"a-tools", "web"}, "This plugin does not say where its files are."},
      {{"a-tools", "nosource"}, "This plugin does not say where its files are."},
      {{"a-tools", "npm"},
       "A plugin from npm cannot be read here: install it with /plugin in Claude Code."},
      {{"a-tools", "kindless"},
       "A plugin from  cannot be read here: install it with /plugin in Claude Code."},
  };
  for (const auto& [args, sentence] : refusals) {
    auto refused = review_plugin(args.first, args.second, plugin_scratch_dir());
    ASSERT_FALSE(refused) << args.second;
    EXPECT_EQ(refused.error(), sentence) << args.second;
  }
}

TEST_F(Plugins, ReviewFetchesGitSourcesAtTheirPinnedCommit) {
  const fs::path repo = root_ / "repo";
  write_text(repo / ".claude-plugin" / "plugin.json", R"({"version":"1"})");
  write_text(repo / "sub" / "fmt" / "commands" / "go.md", "x");
  // Runs inside the repository, so "../first" puts the commit name beside it, where the next
  // commit cannot pick it up.
  ASSERT_TRUE(sh(repo,
                 "git init -q && git add -A && git commit -q -m one && "
                 "git rev-parse HEAD > ../first"));
  // Git prints a newline after the 40 hexadecimal digits; cutting at 40 keeps it out of the JSON
  // below.
  const std::string first = read_text(root_ / "first").substr(0, 40);
  // The version number differs between the two commits, so it tells which one a review checked
  // out.
  write_text(repo / ".claude-plugin" / "plugin.json", R"({"version":"2"})");
  ASSERT_TRUE(sh(repo, "git commit -q -am two"));
  // A file address lets git clone from the local disk, so the test needs no network.
  const std::string url = "file://" + repo.string();
  // `source` goes in as raw JSON, because here it is an object and not a string.
  auto entry = [&](const std::string& name, const std::string& source) {
    return R"({"name":")" + name + R"(","source":)" + source + "}";
  };
  // "badsha" is refused by its form, while "nosha" is well formed and fails only at checkout. The
  // "option" address begins with two hyphens; if git took it as an option, it could run the touch
  // command and create the file "ran".
  const fs::path m = marketplace(
      "g-tools",
      "[" + entry("pinned", R"({"source":"git","url":")" + url + R"(","sha":")" + first + R"("})") +
          "," + entry("head", R"({"source":"url","url":")" + url + R"("})") + "," +
          entry("sub", R"({"source":"git-subdir","url":")" + url + R"(","path":"sub/fmt"})") + "," +
          entry("subout", R"({"source":"git-subdir","url":")" + url + R"(","path":"../.."})") +
          "," +
          entry("subgone", R"({"source":"git-subdir","url":")" + url + R"(","path":"nope"})") +
          "," + entry("badsha", R"({"source":"git","url":")" + url + R"(","sha":"abc;rm -rf"})") +
          "," + entry("nosha", R"({"source":"git","url":")" + url + R"(","sha":"0000000"})") + "," +
          entry("option", R"({"source":"git","url":"--upload-pack=touch )" +
                              (root_ / "ran").string() + R"("})") +
          "]");
  know({{"g-tools", m}});

  auto pinned = review_plugin("g-tools", "pinned", plugin_scratch_dir());
  ASSERT_TRUE(pinned) << pinned.error();
  EXPECT_EQ(pinned->version, "1");
  // The result carries the first seven characters of the full commit name.
  EXPECT_EQ(pinned->commit, first.substr(0, 7));
  EXPECT_EQ(pinned->source, url);
  // The clone lands directly under the scratch folder, so the plug-in's folder is the clone
  // itself.
  EXPECT_EQ(fs::path(pinned->dir).parent_path(), plugin_scratch_dir());
  auto head = review_plugin("g-tools", "head", plugin_scratch_dir());
  ASSERT_TRUE(head) << head.error();
  EXPECT_EQ(head->version, "2");
  // Both entries name the same repository, yet each review has its own folder; a shared one would
  // let the second checkout change files that the first result points to.
  EXPECT_NE(head->dir, pinned->dir);
  auto sub = review_plugin("g-tools", "sub", plugin_scratch_dir());
  ASSERT_TRUE(sub) << sub.error();
  // For a subfolder source the result points into the clone, not at its top, and only
  // commands/go.md below it counts as a part.
  EXPECT_TRUE(sub->dir.ends_with("/sub/fmt")) << sub->dir;
  EXPECT_EQ(sub->parts.size(), 1u);

  // Leaving the repository and naming a folder that is not there have separate sentences here,
  // unlike the local sources above.
  const std::pair<const char*, const char*> refusals[] = {
      {"subout", "This plugin's folder is outside its repository."},
      {"subgone", "The plugin's folder is not there."},
      {"badsha", "The plugin's pinned commit abc;rm -rf is not a commit name."},
      {"nosha", "The plugin's repository could not be checked out at 0000000."},
  };
  for (const auto& [name, sentence] : refusals) {
    auto refused = review_plugin("g-tools", name, plugin_scratch_dir());
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(refused.error(), sentence) << name;
  }
  auto option = review_plugin("g-tools", "option", plugin_scratch_dir());
  ASSERT_FALSE(option);
  EXPECT_TRUE(option.error().starts_with("The plugin's repository could not be fetched: "))
      << option.error();
  // The error alone would not show whether the command had run first; the absent file does.
  EXPECT_FALSE(fs::exists(root_ / "ran"));
}

// A `claude` that logs its working folder and arguments, then prints and exits as told.
class ClaudeCommands : public Plugins {
 protected:
  // The base set-up comes first because the script and its log are placed under root_.
  void SetUp() override {
    Plugins::SetUp();
    program_ = root_ / "claude";
    // The first redirect starts the log afresh and the arguments are appended one to a line, so
    // the log holds the latest run only. Quoting "$@" keeps an argument with spaces on one line,
    // and printf adds no newline to the output.
    write_text(
        program_,
        "#!/bin/sh\npwd > \"$FAKE_LOG\"\nfor a in \"$@\"; do echo \"$a\" >> \"$FAKE_LOG\"; done\n"
        "printf '%s' \"$FAKE_OUT\"\nprintf '%s' \"$FAKE_ERR\" >&2\nexit \"${FAKE_STATUS:-0}\"\n");
    // The file must be executable, or the system would refuse to start it.
    fs::permissions(program_, fs::perms::owner_all);
    ::setenv("FAKE_LOG", (root_ / "log").c_str(), 1);
    tell("", "", 0);
  }
  // The environment belongs to the whole process, so the variables are removed before they can
  // reach a later test.
  void TearDown() override {
    for (const char* v : {"FAKE_LOG", "FAKE_OUT", "FAKE_ERR", "FAKE_STATUS"}) ::unsetenv(v);
    Plugins::TearDown();
  }
  // Holds until the next call, so several runs can share one setting. Removing the log makes log()
  // report "(not run)" until the script starts again.
  void tell(const std::string& out, const std::string& err, int status) {
    ::setenv("FAKE_OUT", out.c_str(), 1);
    ::setenv("FAKE_ERR", err.c_str(), 1);
    ::setenv("FAKE_STATUS", std::to_string(status).c_str(), 1);
    fs::remove(root_ / "log");
  }
  std::string log() { return fs::exists(root_ / "log") ? read_text(root_ / "log") : "(not run)"; }
  // Handed to each call as the program to start, so the tests do not depend on an installed
  // `claude`.
  fs::path program_;
};

TEST_F(ClaudeCommands, RunClaudeWithTheIdentifierAndScope) {
  // The scope "machine" becomes "user" on the command line, and without a project the script runs
  // in the test's own folder.
  auto done = install_plugin(program_, "a-tools", "fmt", "machine", std::nullopt);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(*done, "");
  EXPECT_EQ(log(), fs::current_path().string() + "\nplugin\ninstall\nfmt@a-tools\n--scope\nuser\n");

  // The folder has to exist, since the program is started inside it.
  fs::create_directories(root_ / "proj");
  tell("Installed", "", 0);
  done = install_plugin(program_, "a-tools", "fmt", "project", root_ / "proj");
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(*done, "Installed");
  EXPECT_EQ(log(),
            (root_ / "proj").string() + "\nplugin\ninstall\nfmt@a-tools\n--scope\nproject\n");

  tell("", "", 0);
  // Updating and switching pass no scope, so the log ends right after the identifier.
  ASSERT_TRUE(update_plugin(program_, "a-tools", "fmt"));
  EXPECT_TRUE(log().ends_with("\nplugin\nupdate\nfmt@a-tools\n"));
  ASSERT_TRUE(set_plugin_enabled(program_, "a-tools", "fmt", false));
  EXPECT_TRUE(log().ends_with("\nplugin\ndisable\nfmt@a-tools\n"));
  // With an empty marketplace the identifier is the bare name, without a trailing "@".
  ASSERT_TRUE(set_plugin_enabled(program_, "", "fmt", true));
  EXPECT_TRUE(log().ends_with("\nplugin\nenable\nfmt\n"));
}

TEST_F(ClaudeCommands, FailuresCarryClaudesWordsOrTheFallback) {
  struct Case {
    std::string out, err;
    std::string want;
  };
  // Output and error text are trimmed separately and then joined with nothing between: " out \n"
  // and "\nerr" give "outerr". The fallback sentence appears only when both are empty.
  const Case cases[] = {
      {"", "  not found in marketplace\n", "not found in marketplace"},
      {"", "", "Claude Code did not install it."},
      {" out \n", "\nerr", "outerr"},
  };
  for (const auto& c : cases) {
    tell(c.out, c.err, 1);
    auto done = install_plugin(program_, "a-tools", "fmt", "machine", std::nullopt);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), c.want);
  }
  // With both streams silent, each action names itself in its own fallback.
  tell("", "", 1);
  EXPECT_EQ(update_plugin(program_, "a-tools", "fmt").error(), "Claude Code did not update it.");
  EXPECT_EQ(set_plugin_enabled(program_, "a-tools", "fmt", true).error(),
            "Claude Code did not enable it.");
  EXPECT_EQ(set_plugin_enabled(program_, "a-tools", "fmt", false).error(),
            "Claude Code did not disable it.");
  // A program that cannot be started is reported differently from one that ran and failed.
  auto missing = update_plugin(root_ / "no-claude", "a-tools", "fmt");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("Claude Code could not be started: ")) << missing.error();
}

TEST_F(ClaudeCommands, RefusalsComeBeforeClaudeRuns) {
  const std::string workspace =
      "Install on this machine or in a project; for the workspace, Pelko installs it.";
  // Both names are bad as well, yet the scope's sentence comes back, so the scope is checked
  // before the names.
  EXPECT_EQ(install_plugin(program_, "-x", "f m", "workspace", std::nullopt).error(), workspace);
  EXPECT_EQ(install_plugin(program_, "a-tools", "fmt", "project", std::nullopt).error(),
            "Choose the project.");
  EXPECT_EQ(install_plugin(program_, "a-tools", "-fmt", "machine", std::nullopt).error(),
            kNotListed);
  // The project is missing too, but the bad marketplace name is reported first; "Choose the
  // project." needs valid names.
  EXPECT_EQ(install_plugin(program_, "a tools", "fmt", "project", std::nullopt).error(),
            kNotListed);
  EXPECT_EQ(update_plugin(program_, "-a", "fmt").error(), kNotListed);
  // One character over the limit of 120.
  EXPECT_EQ(set_plugin_enabled(program_, "a-tools", std::string(121, 'f'), true).error(),
            kNotListed);
  EXPECT_EQ(set_plugin_enabled(program_, "a/b", "fmt", true).error(), kNotListed);
  // The log was last cleared in SetUp, so this one check covers all the calls above.
  EXPECT_EQ(log(), "(not run)");
}

TEST_F(Plugins, ExtrasListPluginsAndMcpServersOfBothAgents) {
  EXPECT_EQ(pelko::dump(agent_extras_json()), "[]");
  write_text(root_ / "installed" / ".claude-plugin" / "plugin.json",
             R"({"description":"Formats"})");
  // Each record makes its own row, so "fmt" appears twice; the second has no description because
  // its folder is gone. "Lone" holds an object in place of an array and still counts as one
  // record. An empty array gives no row, and a missing or non-text scope reads as "user".
  write_text(
      plugins_dir() / "installed_plugins.json",
      R"({"plugins":{"fmt@a-tools":[{"scope":"user","installPath":")" +
          (root_ / "installed").string() +
          R"(","version":"1.0"},{"scope":"project","projectPath":"/w/p","installPath":"/gone"}],)"
          R"("Lone":{"version":"3"},"off@b":[],"str@c":[{}],"zed@d":[{"scope":7}]}})");
  // The setting goes by identifier and so switches off both "fmt" rows. Only false disables: "yes"
  // and a missing entry both leave the plug-in enabled.
  write_text(home() / ".claude" / "settings.json",
             R"({"enabledPlugins":{"fmt@a-tools":false,"str@c":"yes"}})");
  // A server without a type is shown as stdio. The query is dropped from the address and the
  // folder from the command, while empty and malformed entries keep a row with nothing after the
  // dot.
  write_text(home() / ".claude.json",
             R"({"mcpServers":{"web":{"type":"http","url":"https://mcp.example/x?token=1"},)"
             R"("node":{"command":"/usr/bin/node"},"empty":{},"odd":4}})");
  // Each [mcp_servers.name] header gives a row, so the repeated "docs" gives two. The deeper
  // docs.env table and the bare mcp_servers table give none, and spaces around a header and quotes
  // around a name are dropped.
  write_text(home() / ".codex" / "config.toml",
             "[mcp_servers.docs]\ncommand = \"x\"\n[mcp_servers.docs.env]\n[mcp_servers]\n"
             "  [mcp_servers.\"Quoted\"]  \n[mcp_servers.docs]\n[other]\n");
  // Rows are sorted by kind and then by name without regard to case, which puts "Quoted" between
  // "odd" and "web" and mixes the two agents.
  const std::string want =
      R"([{"kind":"mcp","name":"docs","description":"","version":"","agent":"codex","scope":"user","project":"","source":"config.toml","enabled":null},)"
      R"({"kind":"mcp","name":"docs","description":"","version":"","agent":"codex","scope":"user","project":"","source":"config.toml","enabled":null},)"
      R"({"kind":"mcp","name":"empty","description":"","version":"","agent":"claude","scope":"user","project":"","source":"stdio · ","enabled":null},)"
      R"({"kind":"mcp","name":"node","description":"","version":"","agent":"claude","scope":"user","project":"","source":"stdio · node","enabled":null},)"
      R"({"kind":"mcp","name":"odd","description":"","version":"","agent":"claude","scope":"user","project":"","source":"stdio · ","enabled":null},)"
      R"({"kind":"mcp","name":"Quoted","description":"","version":"","agent":"codex","scope":"user","project":"","source":"config.toml","enabled":null},)"
      R"({"kind":"mcp","name":"web","description":"","version":"","agent":"claude","scope":"user","project":"","source":"http · https://mcp.example/x","enabled":null},)"
      R"({"kind":"plugin","name":"fmt","description":"Formats","version":"1.0","agent":"claude","scope":"user","project":"","source":"a-tools","enabled":false},)"
      R"({"kind":"plugin","name":"fmt","description":"","version":"","agent":"claude","scope":"project","project":"/w/p","source":"a-tools","enabled":false},)"
      R"({"kind":"plugin","name":"Lone","description":"","version":"3","agent":"claude","scope":"user","project":"","source":"","enabled":true},)"
      R"({"kind":"plugin","name":"str","description":"","version":"","agent":"claude","scope":"user","project":"","source":"c","enabled":true},)"
      R"({"kind":"plugin","name":"zed","description":"","version":"","agent":"claude","scope":"user","project":"","source":"d","enabled":true}])";
  EXPECT_EQ(pelko::dump(agent_extras_json()), want);

  // A user configuration named by its variable is the only one read, even when missing.
  ::setenv("PELKO_DESKTOP_CLAUDE_JSON", (root_ / "missing.json").c_str(), 1);
  // The home's .claude.json from above still lists servers, so falling back to it would show up
  // here.
  for (const auto& e : agent_extras_inventory())
    EXPECT_FALSE(e.agent == "claude" && e.kind == "mcp") << e.name;
}

}  // namespace
