// The shared skill readers: front matter, file list (with links that lead out or loop), scripts,
// network hosts, folder names, the origin file and the agent homes.
#include <sys/stat.h>

#include "skill_support.h"
#include "skills/skill_files.h"
#include "skills/skill_homes.h"
#include "skills/skill_install.h"

namespace {

namespace fs = std::filesystem;
using namespace pelko::skills;
using pelko::testing::sh;
using pelko::testing::TempHome;
using pelko::testing::write_text;

// Runs the readers that skills share against tables of small texts and against folders built in a
// temporary home. The first tests need no files: they cover front matter, the summary made from
// it, network hosts and folder names. The SkillFiles tests write a skill folder first and then
// walk, copy or inspect it, with links, git repositories and environment variables set up as each
// needs. FrontCase pairs a text with the three values expected from it, an empty string standing
// for a key that was not found.
struct FrontCase {
  const char* text;
  const char* name;
  const char* description;
  const char* version;
};

TEST(SkillFrontMatter, ReadsTheThreeKeysByTheLineRules) {
  // A repeated key takes its last value, and reading stops at the closing line, so "after" is
  // ignored. The value starts after the first colon, which keeps "a: b" whole. Quotes of either
  // kind are removed, but the spaces inside them stay.
  const FrontCase cases[] = {
      {"---\nname: fmt\ndescription: Formats code\nversion: 1.2\n---\nbody", "fmt", "Formats code",
       "1.2"},
      {"---\nname: \"quoted\"\n---\n", "quoted", "", ""},
      {"---\nname: '  spaced  '\n---\n", "  spaced  ", "", ""},
      {"---   \nname: a\n---\n", "a", "", ""},
      {"---\nname: a\nname: b\n---\n", "b", "", ""},
      {"---\nname: a\n---\nname: after\n", "a", "", ""},
      {"---\nname: a\nversion: 3\n", "a", "", "3"},  // no closing line: every line is read
      {"no front matter\nname: x\n", "", "", ""},
      {"---\nline without colon\ndescription: a: b\n---\n", "", "a: b", ""},
      {"---\r\nname: crlf\r\n---\r\n", "crlf", "", ""},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    const auto fm = parse_skill_front_matter(c.text);
    EXPECT_EQ(fm.name, c.name) << c.text;
    EXPECT_EQ(fm.description, c.description) << c.text;
    EXPECT_EQ(fm.version, c.version) << c.text;
  }
}

// A skill whose front matter gives no name (or only white space kept as it is) is named by its
// folder, whichever reader (install list or review) looks at it.
TEST(SkillSummary, NamesTheSkillByItsFolderWhenTheFrontMatterDoesNot) {
  const struct {
    FrontMatter front;
    const char* name;
  } cases[] = {
      {{"fmt", "Formats", "1.2"}, "fmt"},
      {{"", "Formats", "1.2"}, "my-skill"},
      {{"  ", "", ""}, "  "},
  };
  for (const auto& c : cases) {
    // No such folder is created: the fallback name is simply the last component of the path.
    const auto summary = summarize_skill("/skills/my-skill", c.front);
    EXPECT_EQ(summary.dir, "/skills/my-skill") << c.name;
    EXPECT_EQ(summary.name, c.name);
    EXPECT_EQ(summary.description, c.front.description) << c.name;
    EXPECT_EQ(summary.version, c.front.version) << c.name;
  }
}

TEST(SkillNetworkHosts, TakesTheHostOfEachLongEnoughAddressOnce) {
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"see (https://api.example.com/v1/x?key=1) now", {"api.example.com"}},
      {"http://localhost:8080/path", {"localhost:8080"}},
      {"https://a.io https://a.io/other", {"a.io"}},
      {"https://a.b", {"a.b"}},  // 11 bytes
      {"http://a.b", {}},        // 10 bytes
      {"HTTPS://upper.example", {}},
      {"<https://x.example>`https://y.example`[https://z.example]",
       {"x.example", "y.example", "z.example"}},
      {"https://q.example?x=1", {"q.example"}},
      {"https:///nohost/path", {}},
      {"a\u00a0https://nbsp.example", {"nbsp.example"}},
  };
  for (const auto& [text, want] : cases) {
    // A fresh list for each text, so hosts found in one case cannot hide or add to those of the
    // next.
    std::vector<std::string> hosts;
    collect_network_hosts(text, hosts);
    EXPECT_EQ(hosts, want) << text;
  }
}

TEST(SkillFolderName, LowerCasesAndReplacesEachOtherCharacter) {
  // Each character outside the allowed set becomes one "-", and runs are not merged: the space and
  // "(" in the first name give "--", while the "-" signs from ")!" are stripped at the end. An
  // accented letter counts as one character, not as its two bytes. A name with nothing usable
  // comes out empty.
  const std::pair<const char*, const char*> cases[] = {
      {"My Skill (beta)!", "my-skill--beta"},
      {"  Trim_Me  ", "trim_me"},
      {"!!!", ""},
      {"", ""},
      {"\u00c9cole", "cole"},  // the accented letter becomes "-", then the "-" is stripped
      {"caf\u00e9 au lait", "caf--au-lait"},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(skill_folder_name(name), want) << name;
}

class SkillFiles : public TempHome {};

TEST_F(SkillFiles, ListsInByteOrderWithoutGitAndOriginFilesAtMost400) {
  const fs::path s = root_ / "skill";
  write_text(s / "SKILL.md", "x");
  write_text(s / "b.txt", "x");
  write_text(s / "a" / "z.txt", "x");
  // The origin file is left out in a subfolder too, not just at the top of the skill.
  write_text(s / "a" / ".pelko-source.json", "{}");
  write_text(s / ".git" / "config", "x");
  write_text(s / "B.txt", "x");
  // Capitals sort before small letters in byte order, so "SKILL.md" comes ahead of "a/z.txt".
  EXPECT_EQ(list_skill_files(s),
            (std::vector<std::string>{"B.txt", "SKILL.md", "a/z.txt", "b.txt"}));

  const fs::path many = root_ / "many";
  // Writes 100 files more than the limit, and the list is cut short without an error.
  for (int i = 0; i < 500; ++i) write_text(many / ("f" + std::to_string(i)), "x");
  EXPECT_EQ(list_skill_files(many).size(), 400u);
}

TEST_F(SkillFiles, LinksLeadingOutNowhereOrInALoopAreSkippedAndNamed) {
  const fs::path s = root_ / "skill";
  write_text(s / "SKILL.md", "---\nname: s\n---\n");
  // Carries an address of its own, so reading through the link that leads out would add
  // "leak.example" to the hosts below.
  write_text(root_ / "private.txt", "secret https://leak.example/x");
  write_text(s / "docs" / "inner.txt", "see https://inner.example/x");
  fs::create_symlink(root_ / "private.txt", s / "outside.txt");
  // A relative target counts from the link's own folder, so this one stays inside the skill and is
  // listed like a file.
  fs::create_symlink("docs/inner.txt", s / "inside.txt");
  // Points back at the skill folder itself; a walk that followed it would never end.
  fs::create_symlink("..", s / "docs" / "loop");
  fs::create_symlink(root_, s / "up");
  fs::create_symlink("missing", s / "dangling");
  fs::create_symlink("self", s / "self");
  const auto walked = walk_skill_files(s);
  EXPECT_EQ(walked.files, (std::vector<std::string>{"SKILL.md", "docs/inner.txt", "inside.txt"}));
  // Skipped links are named, not dropped silently, and a skipped folder link appears once, without
  // anything beneath it.
  EXPECT_EQ(walked.skipped,
            (std::vector<std::string>{"dangling", "docs/loop", "outside.txt", "self", "up"}));
  EXPECT_EQ(find_network_addresses(s).network, std::vector<std::string>{"inner.example"});

  // A copy leaves the links out and never turns one into the file it points to.
  const fs::path copy = root_ / "copy";
  ASSERT_TRUE(copy_skill_folder(s, copy));
  EXPECT_FALSE(fs::exists(copy / "outside.txt"));
  EXPECT_FALSE(fs::exists(copy / "up"));
  // symlink_status looks at the link itself. A plain exists() follows links, so it could not tell
  // a missing link from a dangling one.
  EXPECT_FALSE(fs::exists(fs::symlink_status(copy / "docs" / "loop")));
  EXPECT_EQ(pelko::testing::read_text(copy / "inside.txt"), "see https://inner.example/x");
}

TEST_F(SkillFiles, ScriptsByExtensionOrExecuteBit) {
  const fs::path s = root_ / "skill";
  for (const char* f : {"run.PY", "tool", "plain.txt", ".bash", "x.mjs", "y.ps1", "notes.md"})
    write_text(s / f, "x");
  // Only "tool" gets the execute bit, so it counts as a script without any extension.
  fs::permissions(s / "tool", fs::perms::owner_exec, fs::perm_options::add);
  // Extensions match in any case, as "run.PY" shows. ".bash" is a whole file name that starts with
  // a dot, which the filesystem library treats as having no extension. A file that does not exist
  // is simply no script.
  const std::pair<const char*, bool> cases[] = {
      {"run.PY", true}, {"tool", true},  {"plain.txt", false}, {".bash", false},
      {"x.mjs", true},  {"y.ps1", true}, {"notes.md", false},  {"gone.txt", false},
  };
  for (const auto& [file, want] : cases) EXPECT_EQ(is_script_file(s, file), want) << file;
}

TEST_F(SkillFiles, OriginFileNeedsTheThreeStringsOnce) {
  const fs::path s = root_ / "skill";
  // Extra keys are accepted, but a value that is not a string, a repeated key or text after the
  // object makes the whole file unreadable as an origin.
  const std::pair<const char*, bool> cases[] = {
      {R"({"from":"f","source":"s","version":"v","extra":1})", true},
      {R"({"from":"f","source":"s"})", false},
      {R"({"from":"f","source":"s","version":2})", false},
      {R"({"from":"f","from":"g","source":"s","version":"v"})", false},
      {R"({"from":"f","source":"s","version":"v"} trailing)", false},
      {"not json", false},
  };
  for (const auto& [text, ok] : cases) {
    write_text(s / ".pelko-source.json", text);
    EXPECT_EQ(read_skill_origin(s).has_value(), ok) << text;
  }
  // Fixes the exact layout: two-space indents, this key order and no newline at the end.
  EXPECT_EQ(origin_text({"a", "b", "c"}),
            "{\n  \"from\": \"a\",\n  \"source\": \"b\",\n  \"version\": \"c\"\n}");
}

TEST_F(SkillFiles, GitSourceLabelNeedsAnOriginRemote) {
  const fs::path repo = root_ / "repo";
  fs::create_directories(repo);
  EXPECT_EQ(git_source_label(repo), "");
  // The empty commit gives the repository a HEAD, so the missing remote is the only reason left
  // for an empty label.
  ASSERT_TRUE(sh(repo, "git init -q && git commit -q --allow-empty -m one"));
  EXPECT_EQ(git_source_label(repo), "");
  ASSERT_TRUE(sh(repo, "git remote add origin https://git.example/team/skills.git"));
  const std::string label = git_source_label(repo);
  EXPECT_TRUE(label.starts_with("https://git.example/team/skills.git @ ")) << label;
  // Checks that something follows "@ " without fixing what it is.
  EXPECT_GT(label.size(), std::string("https://git.example/team/skills.git @ ").size());
}

TEST_F(SkillFiles, AgentHomesFollowTheirVariables) {
  EXPECT_EQ(agent_skills_dir("claude"), home() / ".claude" / "skills");
  // Agent names match exactly: "Codex" with a capital is not "codex" and gets the Claude folder.
  EXPECT_EQ(agent_skills_dir("Codex"), home() / ".claude" / "skills");
  EXPECT_EQ(agent_skills_dir("codex"), home() / ".codex" / "skills");
  ::setenv("PELKO_DESKTOP_CODEX_HOME", (root_ / "cx").c_str(), 1);
  // The variable replaces the whole ".codex" folder, so only "skills" is added to it, and the
  // Claude folder does not move.
  EXPECT_EQ(agent_skills_dir("codex"), root_ / "cx" / "skills");
  EXPECT_EQ(agent_skills_dir("claude"), home() / ".claude" / "skills");
  ::unsetenv("PELKO_DESKTOP_CODEX_HOME");
  ::unsetenv("HOME");
  // With no home known the path becomes relative, so it depends on the working folder.
  EXPECT_EQ(agent_skills_dir("claude"), fs::path(".claude") / "skills");
  ::setenv("USERPROFILE", (root_ / "profile").c_str(), 1);
  // USERPROFILE stands in only once HOME is unset.
  EXPECT_EQ(agent_skills_dir("codex"), root_ / "profile" / ".codex" / "skills");
  ::setenv("HOME", "\xff", 1);  // not UTF-8: counts as unset
  EXPECT_EQ(home_dir(), root_ / "profile");
}

}  // namespace
