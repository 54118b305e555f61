/*
 * Follows an agent file on its way to a stored persona: reading one key of the front matter,
 * turning a whole text into persona fields, and importing a path into the store. The first two
 * work on strings alone, so their tests need no disk or database. The import tests write real
 * files into the fixture's directory and check the stored personas as well as the result, since a
 * refused file must leave nothing behind.
 */
#include "personas/agent_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "db/store.h"
#include "persona_support.h"

namespace pelko::personas {
namespace {

namespace fs = std::filesystem;
using testing::PersonaStore;

TEST(FrontMatterValue, FirstMatchingLineTrimmedAndUnquoted) {
  // Each line tries one rule. Spaces and the carriage return around keys and values are dropped,
  // the value starts after the first colon ("Reads: diffs" keeps its own), and the first of two
  // names wins. Double quotes come off before single ones: "'high'" loses both pairs, while '"x"'
  // loses only the outer single pair and keeps the double.
  const std::string front =
      "\nname: \"code-reviewer\"\r\n  model : 'opus'\ndescription: Reads: diffs\n"
      "tools:\nname: second\neffort: \"'high'\"\nquoted: '\"x\"'\nkey\n";
  struct Case {
    const char* key;
    const char* value;
  } cases[] = {
      {"name", "code-reviewer"},
      {"model", "opus"},
      {"description", "Reads: diffs"},
      {"tools", ""},
      {"effort", "high"},
      {"quoted", "\"x\""},
      {"Name", ""},
      {"key", ""},
      {"missing", ""},
  };
  // An absent key, a key with no value and a line without a colon all give an empty string, so a
  // caller cannot tell them apart.
  for (const auto& c : cases) EXPECT_EQ(front_matter_value(front, c.key), c.value) << c.key;
}

TEST(AgentFilePersona, MapsTheFrontMatter) {
  struct Case {
    const char* what;
    std::string text;
    // Access is "read" only if every listed tool is a read-only one. "Read, Grep," ends in an
    // empty entry, which is not, so it gives "edit", as does having no tools line. Lengths are
    // cut, not refused: 200 letters of description leave a role of 60, and a name of 50 leaves 40,
    // its first letter raised.
    std::string name, role, model, effort, access, instructions;
  } cases[] = {
      {"dashes become spaces, the first letter upper case",
       "---\nname: code-reviewer\ndescription: Reviews code\ntools: Read, Grep, Glob\nmodel: "
       "sonnet\n---\n\nYou review.\n\n",
       "Code reviewer", "Reviews code", "sonnet", "", "read", "You review."},
      {"underscores and quotes", "---\nname: 'test_writer'\n---\nBody", "Test writer", "", "", "",
       "edit", "Body"},
      {"a first letter that is not ASCII stays", "---\nname: \xc3\xa9lan-vital\n---\n",
       "\xc3\xa9lan vital", "", "", "", "edit", ""},
      {"another tool makes it edit", "---\nname: x\ntools: Read, Grep, Bash\n---\n", "X", "", "",
       "", "edit", ""},
      {"every read-only tool", "---\nname: x\ntools: LS,Read , Grep,Glob,WebFetch,WebSearch\n---\n",
       "X", "", "", "", "read", ""},
      {"a trailing comma makes it edit", "---\nname: x\ntools: Read, Grep,\n---\n", "X", "", "", "",
       "edit", ""},
      {"inherit is no model", "---\nname: x\nmodel: inherit\neffort: high\n---\n", "X", "", "",
       "high", "edit", ""},
      {"the role is the first 60 characters of the description",
       "---\nname: x\ndescription: " + std::string(200, 'd') + "\n---\n", "X", std::string(60, 'd'),
       "", "", "edit", ""},
      {"byte-order marks and CR LF lines",
       "\xEF\xBB\xBF\xEF\xBB\xBF---\r\nname: a-b\r\ntools: Read\r\n---\r\nLine one\r\n", "A b", "",
       "", "", "read", "Line one"},
      {"the rest of the closing line belongs to the body", "---\nname: x\n----- tail\nmore", "X",
       "", "", "", "edit", "-- tail\nmore"},
      {"names are cut to 40 characters", "---\nname: " + std::string(50, 'a') + "\n---\n",
       "A" + std::string(39, 'a'), "", "", "", "edit", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto in = agent_file_persona(c.text);
    // Has to stop the case on failure, because the lines below read through the result.
    ASSERT_TRUE(in) << in.error();
    EXPECT_EQ(in->name, c.name);
    EXPECT_EQ(in->role, c.role);
    EXPECT_EQ(in->model, c.model);
    EXPECT_EQ(in->effort, c.effort);
    EXPECT_EQ(in->access, c.access);
    EXPECT_EQ(in->instructions, c.instructions);
    EXPECT_EQ(in->provider, "claude");
    EXPECT_EQ(in->color, "accent");
    // The file's description has gone into the role, so this field stays empty; the id is empty
    // too, as nothing has been stored yet.
    EXPECT_EQ(in->description, "");
    EXPECT_TRUE(in->id.empty());
  }
  // In order: no front matter, a space before the opening dashes, no closing dashes, a blank name,
  // and no name at all. They share one message.
  for (const char* not_agent : {"no front matter", " ---\nname: x\n---\n", "---\nname: x\n",
                                "---\nname:  \n---\n", "---\nrole: x\n---\n"}) {
    auto in = agent_file_persona(not_agent);
    ASSERT_FALSE(in) << not_agent;
    EXPECT_EQ(in.error(), "This is not a Claude Code agent file (a front matter with a name).");
  }
}

class Import : public PersonaStore {
 protected:
  fs::path write(const std::string& name, const std::string& bytes) {
    fs::path p = dir_.path() / name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // bytes are on disk before the path is returned. Binary mode keeps line endings and invalid
    // bytes as given.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  // A valid agent file of exactly `size` bytes.
  static std::string sized_file(std::size_t size) {
    // The head is 4 + 10 + 4 = 18 bytes, so a size of 200,000 adds 199,982 spaces; a size below 18
    // would wrap around in the subtraction. Spaces are used because the instructions are trimmed,
    // which keeps the filler clear of their own limit of 8000 characters.
    std::string head = "---\nname: big\n---\n";
    return head + std::string(size - head.size(), ' ');
  }
};

TEST_F(Import, ReadsAFileIntoANewPersona) {
  fs::path file = write("reviewer.md",
                        "---\nname: code-reviewer\ndescription: Reviews\ntools: Read\nmodel: "
                        "inherit\neffort: low\n---\nCheck every diff.\n");
  auto first = import_persona(*db_, file);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->name, "Code reviewer");
  EXPECT_EQ(first->role, "Reviews");
  EXPECT_EQ(first->access, "read");
  EXPECT_EQ(first->model, "");
  EXPECT_EQ(first->effort, "low");
  EXPECT_EQ(first->instructions, "Check every diff.");
  // The store was empty before, and the first persona in it becomes the default.
  EXPECT_TRUE(first->is_default);
  // The same file again: a second persona of the same name, not the default.
  auto second = import_persona(*db_, file);
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE(second->id, first->id);
  EXPECT_FALSE(second->is_default);
  EXPECT_EQ(db::list_personas(*db_)->size(), 2u);
  EXPECT_TRUE(db::list_subagents(*db_, first->id)->empty());
}

TEST_F(Import, RefusesWhatIsNoAgentFile) {
  // Opening a pipe for reading normally waits for a writer, and none ever comes here, so an import
  // that simply opened the path would hang the test instead of failing it.
  fs::path fifo = dir_.path() / "pipe.md";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(dir_.path() / "folder.md");
  struct Case {
    const char* what;
    fs::path path;
    const char* refusal;
  } cases[] = {
      {"missing", dir_.path() / "missing.md", "This file cannot be read."},
      {"a folder", dir_.path() / "folder.md", "This file cannot be read."},
      {"a named pipe (not waited on)", fifo, "This file cannot be read."},
      {"not UTF-8", write("latin.md", "---\nname: caf\xe9\n---\n"), "This file cannot be read."},
      {"200,001 bytes", write("big.md", sized_file(200'001)),
       "This file is too large for an agent."},
      {"too large is told before it is read as text",
       write("big-latin.md", sized_file(200'001) + "\xe9"), "This file is too large for an agent."},
      {"no front matter", write("plain.md", "# Notes\n"),
       "This is not a Claude Code agent file (a front matter with a name)."},
      {"an effort claude does not have", write("ultra.md", "---\nname: x\neffort: ultra\n---\n"),
       "Unknown effort level for this provider."},
      {"instructions over 8000 characters",
       write("long.md", "---\nname: x\n---\n" + std::string(8001, 'i')),
       "The instructions are too long: at most 8000 characters."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = import_persona(*db_, c.path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.refusal);
  }
  // Checked before the import below, which does add a persona: none of the refusals may leave a
  // row behind.
  EXPECT_TRUE(db::list_personas(*db_)->empty());
  // Exactly 200,000 bytes is still accepted, one less than the refused size above, so the limit is
  // inclusive.
  auto exact = import_persona(*db_, write("exact.md", sized_file(200'000)));
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(exact->name, "Big");
}

TEST_F(Import, AFileWithoutReadPermissionCannotBeRead) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  fs::path file = write("secret.md", "---\nname: x\n---\n");
  // The file exists and its content is valid, so the lack of permission is the only thing left to
  // cause the refusal; the message is the same as for a missing file.
  fs::permissions(file, fs::perms::none);
  auto r = import_persona(*db_, file);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "This file cannot be read.");
}

}  // namespace
}  // namespace pelko::personas
