/*
 * Checks the rules for storing a persona against a SQLite store: which input is refused and with
 * what message, how accepted text is trimmed and cut, and which SQL runs. Most of the tests start
 * from a valid input made by persona(), change a few fields, call save_persona and look at the
 * returned row or the error. An id in the input turns a save into an update, so later steps reuse
 * ids that earlier saves returned. The cases of a table share one store within their test, so rows
 * saved by one case are still there for the next. The effort and JSON tests need no store.
 */
#include "personas/personas.h"

#include <functional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "db/db_fixture.h"
#include "db/store.h"
#include "persona_support.h"

namespace pelko::personas {
namespace {

// The effort lists differ by provider: codex takes "none", "minimal" and "ultra", which claude
// refuses, while both take "max". An empty effort passes for both, and the match is
// case-sensitive, so "High" fails. A provider that is neither is not an error here: "other" passes
// with "low" and fails with "bogus", so save_persona has to catch a wrong provider by a check of
// its own.
TEST(CheckEffortLevel, PerProvider) {
  struct Case {
    const char* provider;
    const char* effort;
    bool ok;
  } cases[] = {
      {"codex", "", true},       {"codex", "none", true},      {"codex", "minimal", true},
      {"codex", "ultra", true},  {"codex", "max", true},       {"codex", "High", false},
      {"claude", "", true},      {"claude", "xhigh", true},    {"claude", "max", true},
      {"claude", "none", false}, {"claude", "minimal", false}, {"claude", "ultra", false},
      {"other", "low", true},    {"other", "bogus", false},
  };
  for (const auto& c : cases) {
    auto r = check_effort_level(c.provider, c.effort);
    EXPECT_EQ(r.has_value(), c.ok) << c.provider << "/" << c.effort;
    // The message is the same for each provider. It is read only on failure, because a successful
    // result holds no error.
    if (!r) EXPECT_EQ(r.error(), "Unknown effort level for this provider.");
  }
}

using LoadAgent = db::testing::StoreTest;

// Writes the row with plain SQL, so that reading is tested apart from save_persona. Columns left
// out, such as role and avatar, take what the schema gives them, and load_agent must still
// succeed. The suggestions column holds a JSON array as text, which comes back as a vector of
// strings.
TEST_F(LoadAgent, FindsPersonaOrSaysItIsGone) {
  sql("INSERT INTO personas (id, name, provider, access, created_at, suggestions, effort) "
      "VALUES ('a', 'Ann', 'claude', 'edit', 4, '[\"go\"]', 'high')");
  auto p = load_agent(*db_, "a");
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->name, "Ann");
  EXPECT_EQ(p->effort, "high");
  EXPECT_EQ(p->suggestions, std::vector<std::string>{"go"});
  // An id without a row gives an error, not an empty persona.
  auto gone = load_agent(*db_, "b");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "This agent no longer exists.");
}

}  // namespace
}  // namespace pelko::personas

namespace pelko::personas {
namespace {

using testing::PersonaStore;
using Save = PersonaStore;

// The prefix is 22 bytes long. The size case below subtracts it, so 399,979 letters follow and the
// whole text is 400,001 bytes, one over the limit.
const std::string kPng = "data:image/png;base64,";

// Each case breaks one or more rules; the first refusal in the order of the checks is answered.
TEST_F(Save, RefusesInTheOrderOfItsChecks) {
  // Each change is applied to a fresh valid input, so the faults it adds are the whole cause of
  // the refusal. Where a case adds several, the expected text shows which check runs first.
  struct Case {
    const char* what;
    std::function<void(PersonaInput&)> change;
    const char* refusal;
  } cases[] = {
      {"effort before everything",
       [](PersonaInput& p) {
         p.effort = "ultra";
         p.name = std::string(41, 'n');
         p.provider = "gemini";
       },
       "Unknown effort level for this provider."},
      {"a provider not known with an effort of the other list",
       [](PersonaInput& p) {
         // codex would accept "ultra", so this refusal shows that an unknown provider is not
         // measured by codex's list.
         p.provider = "gemini";
         p.effort = "ultra";
       },
       "Unknown effort level for this provider."},
      {"the name before the provider",
       [](PersonaInput& p) {
         p.name = std::string(41, 'n');
         p.provider = "gemini";
       },
       "A name of at most 40 characters, please."},
      {"41 characters of two bytes each",
       [](PersonaInput& p) {
         // The name starts as "Ann", so it is emptied first. The loop makes 41 characters in 82
         // bytes. The next test accepts 40 such characters in 80 bytes, so the limit counts
         // characters, not bytes.
         p.name.clear();
         for (int i = 0; i < 41; ++i) p.name += "\xc3\xa9";
       },
       "A name of at most 40 characters, please."},
      {"an unknown provider", [](PersonaInput& p) { p.provider = "gemini"; },
       "Choose Claude Code or Codex behind this agent."},
      {"the provider before the access",
       [](PersonaInput& p) {
         // Provider names are matched exactly: "Claude" is as unknown as "gemini".
         p.provider = "Claude";
         p.access = "all";
       },
       "Choose Claude Code or Codex behind this agent."},
      {"the access before the picture",
       [](PersonaInput& p) {
         p.access = "Edit";
         p.avatar = "data:image/gif;base64,R0";
       },
       "Unknown access level."},
      {"access \"ux\" is a subagent's only", [](PersonaInput& p) { p.access = "ux"; },
       "Unknown access level."},
      {"a picture of another type", [](PersonaInput& p) { p.avatar = "data:image/gif;base64,R0"; },
       "The picture must be a PNG, JPEG or WebP image."},
      {"a prefix in capitals", [](PersonaInput& p) { p.avatar = "DATA:IMAGE/PNG;BASE64,AA"; },
       "The picture must be a PNG, JPEG or WebP image."},
      {"the kind of picture before its size",
       [](PersonaInput& p) { p.avatar = "data:text/plain," + std::string(400'001, 'A'); },
       "The picture must be a PNG, JPEG or WebP image."},
      {"a picture of 400,001 bytes",
       [](PersonaInput& p) { p.avatar = kPng + std::string(400'001 - kPng.size(), 'A'); },
       "The picture is too large: choose one under about 300 KB."},
      {"the picture before the instructions",
       [](PersonaInput& p) {
         p.avatar = "data:image/bmp;base64,";
         p.instructions = std::string(8001, 'i');
       },
       "The picture must be a PNG, JPEG or WebP image."},
      {"8001 characters of instructions",
       [](PersonaInput& p) { p.instructions = std::string(8001, 'i'); },
       "The instructions are too long: at most 8000 characters."},
      {"the white space around the instructions counts",
       [](PersonaInput& p) { p.instructions = "  " + std::string(7999, 'i'); },
       "The instructions are too long: at most 8000 characters."},
      {"an effort with a capital letter for codex",
       [](PersonaInput& p) {
         // The base input has provider claude, so it is switched here to try the capital letter
         // against codex's list.
         p.provider = "codex";
         p.effort = "High";
       },
       "Unknown effort level for this provider."},
      {"ultra for claude", [](PersonaInput& p) { p.effort = "ultra"; },
       "Unknown effort level for this provider."},
      {"an id no persona has", [](PersonaInput& p) { p.id = "missing"; },
       "This agent no longer exists."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PersonaInput in = persona("Ann");
    c.change(in);
    auto r = save_persona(*db_, in);
    // Ends the test at the first case that is accepted, since error() may be read only from a
    // failed result.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.refusal);
  }
  // No case may leave a row behind, not even the one with an unknown id: it is refused and not
  // turned into a new persona.
  auto all = db::list_personas(*db_);
  ASSERT_TRUE(all);
  EXPECT_TRUE(all->empty());
}

// Each value sits on a limit or needs cleaning. The checks look at the persona that save_persona
// returns, which it reads back from the table after writing, so they see what was stored.
TEST_F(Save, AcceptsTheEdgesOfEachLimit) {
  struct Case {
    const char* what;
    std::function<void(PersonaInput&)> change;
    std::function<void(const db::Persona&)> check;
  } cases[] = {
      {"40 characters of several bytes each",
       [](PersonaInput& p) {
         p.name.clear();
         for (int i = 0; i < 40; ++i) p.name += "\xc3\xa9";  // é
         // Trimming comes before counting and knows Unicode white space: the blank, the tab and
         // the three-byte ideographic space go, leaving 40 characters in 80 bytes.
         p.name = " \t" + p.name + "\xe3\x80\x80";           // ideographic space
       },
       [](const db::Persona& p) { EXPECT_EQ(p.name.size(), 80u); }},
      {"a blank name is stored empty", [](PersonaInput& p) { p.name = " \n "; },
       [](const db::Persona& p) { EXPECT_EQ(p.name, ""); }},
      {"role and description cut after trimming",
       [](PersonaInput& p) {
         // Trimming has to come before cutting. If the 72 characters sent were cut to 60 first,
         // the trim would leave 58 letters instead of the 60 expected below. Overlong text is
         // shortened here, whereas an overlong name or overlong instructions are refused.
         p.role = "  " + std::string(70, 'r');
         p.description = "\n" + std::string(200, 'd') + " ";
       },
       [](const db::Persona& p) {
         EXPECT_EQ(p.role, std::string(60, 'r'));
         EXPECT_EQ(p.description, std::string(160, 'd'));
       }},
      {"an unknown colour becomes accent, a known one stays",
       [](PersonaInput& p) { p.color = "Cat-A"; },
       [](const db::Persona& p) { EXPECT_EQ(p.color, "accent"); }},
      {"a listed colour", [](PersonaInput& p) { p.color = "cat-d"; },
       [](const db::Persona& p) { EXPECT_EQ(p.color, "cat-d"); }},
      {"a picture of exactly 400,000 bytes after trimming",
       [](PersonaInput& p) {
         // The limit applies to the trimmed text: with two blanks and a newline around it the
         // value is 400,003 bytes as sent, and still passes.
         p.avatar = "  data:image/webp;base64," +
                    std::string(400'000 - std::string("data:image/webp;base64,").size(), 'A') +
                    "\n";
       },
       [](const db::Persona& p) { EXPECT_EQ(p.avatar.size(), 400'000u); }},
      {"a picture of blanks is none", [](PersonaInput& p) { p.avatar = "   "; },
       [](const db::Persona& p) { EXPECT_EQ(p.avatar, ""); }},
      {"8000 characters of instructions, trimmed when stored",
       [](PersonaInput& p) { p.instructions = " " + std::string(7998, 'i') + " "; },
       [](const db::Persona& p) { EXPECT_EQ(p.instructions, std::string(7998, 'i')); }},
      {"model trimmed; provider, effort and access as sent",
       [](PersonaInput& p) {
         // "ultra" passes only together with the change to codex, as claude has no such effort.
         p.model = " gpt-5 ";
         p.provider = "codex";
         p.effort = "ultra";
         p.access = "full";
       },
       [](const db::Persona& p) {
         EXPECT_EQ(p.model, "gpt-5");
         EXPECT_EQ(p.provider, "codex");
         EXPECT_EQ(p.effort, "ultra");
         EXPECT_EQ(p.access, "full");
       }},
      {"seven suggestions, the second blank, keep six",
       [](PersonaInput& p) { p.suggestions = {" one ", "  ", "three", "four", "5", "6", "7"}; },
       [](const db::Persona& p) {
         // Blanks are dropped before the list is held to six. In the other order the first six
         // entries would be taken, the blank removed, and five would remain without "7".
         EXPECT_EQ(p.suggestions,
                   (std::vector<std::string>{"one", "three", "four", "5", "6", "7"}));
       }},
      {"an eighth suggestion is dropped, long ones cut",
       [](PersonaInput& p) {
         p.suggestions = {std::string(130, 's'), "b", "c", "d", "e", "f", "g"};
       },
       [](const db::Persona& p) {
         // The size is asserted first because indexes 0 and 5 are read next. The first entry shows
         // the cut from 130 letters to 120.
         ASSERT_EQ(p.suggestions.size(), 6u);
         EXPECT_EQ(p.suggestions[0], std::string(120, 's'));
         EXPECT_EQ(p.suggestions[5], "f");
       }},
  };
  // The cases share one store and mostly the name "Ann", so the loop also relies on several
  // personas being allowed the same name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PersonaInput in = persona("Ann");
    c.change(in);
    auto r = save_persona(*db_, in);
    ASSERT_TRUE(r) << r.error();
    c.check(*r);
  }
}

// Pins the exact SQL and its order, so a change in wording, spacing or number of statements fails
// here. Each take_statements() empties the record and so marks where the statements of the next
// step begin.
TEST_F(Save, StatementsAreTheStoresOwnTextByteForByte) {
  PersonaInput in = persona(" Ann ");
  in.role = "Reviewer";
  in.suggestions = {"Go"};
  in.effort = "high";
  take_statements();
  db::Persona first = saved(in);
  const std::string columns =
      "id, name, role, color, avatar, provider, model, access, instructions, suggestions, "
      "is_default, created_at, description, effort";
  // A new persona takes three statements: list, insert, read back. No UPDATE follows to mark the
  // first persona as the default, so is_default is already settled when the row is inserted.
  EXPECT_EQ(
      take_statements(),
      (std::vector<std::string>{
          "SELECT " + columns + " FROM personas ORDER BY is_default DESC, name COLLATE NOCASE",
          "INSERT INTO personas (" + columns +
              ") VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14)",
          "SELECT " + columns + " FROM personas WHERE id = ?1"}));
  EXPECT_EQ(one_text("SELECT suggestions FROM personas"), "[\"Go\"]");
  // one_text runs a SELECT that is recorded too; this throws it away before the next step.
  take_statements();

  in.id = first.id;
  in.name = "Ann B";
  saved(in);
  // is_default and created_at are missing from the SET list, which is why an edit leaves them as
  // they were. Adding either one would let an edit overwrite it.
  EXPECT_EQ(take_statements(),
            (std::vector<std::string>{
                "UPDATE personas SET name = ?2, role = ?3, color = ?4, avatar = ?5, provider = "
                "?6, model = ?7, access = ?8,\n                       instructions = ?9, "
                "suggestions = ?10, description = ?11, effort = ?12 WHERE id = ?1",
                "SELECT " + columns + " FROM personas WHERE id = ?1"}));

  // The row is read before a flag is cleared, so a missing id can be refused with the present
  // default intact. Clearing has to come before setting, or it would wipe the flag just written.
  ASSERT_TRUE(set_default_persona(*db_, first.id));
  EXPECT_EQ(take_statements(),
            (std::vector<std::string>{"SELECT " + columns + " FROM personas WHERE id = ?1",
                                      "UPDATE personas SET is_default = 0",
                                      "UPDATE personas SET is_default = 1 WHERE id = ?1"}));
  // Threads are detached by a statement of their own before the row goes. The persona's subagents
  // need none: they go by the cascade inside the DELETE, which the recorder does not list.
  ASSERT_TRUE(delete_persona(*db_, first.id));
  EXPECT_EQ(take_statements(),
            (std::vector<std::string>{"UPDATE threads SET persona_id = NULL WHERE persona_id = ?1",
                                      "DELETE FROM personas WHERE id = ?1"}));
}

TEST_F(Save, TheFirstPersonaIsTheDefaultUntilTheDefaultIsChanged) {
  db::Persona ann = saved(persona("Ann"));
  db::Persona bob = saved(persona("bob"));
  EXPECT_TRUE(ann.is_default);
  EXPECT_FALSE(bob.is_default);

  // Changing the default keeps it the default and keeps its creation time.
  PersonaInput change = persona("Ann");
  // The id makes this save an update of Ann instead of a second Ann.
  change.id = ann.id;
  change.role = "Lead";
  db::Persona changed = saved(change);
  EXPECT_TRUE(changed.is_default);
  EXPECT_EQ(changed.created_at, ann.created_at);
  EXPECT_EQ(changed.role, "Lead");

  // Gives names and default flags in the store's order: the default first, then by name without
  // regard to case. If listing fails, the EXPECT records it and value_or supplies an empty list,
  // so the loop never reads a missing value.
  auto names = [&] {
    std::vector<std::pair<std::string, bool>> out;
    auto listed = db::list_personas(*db_);
    EXPECT_TRUE(listed) << listed.error();
    for (const auto& p : listed.value_or(std::vector<db::Persona>{}))
      out.emplace_back(p.name, p.is_default);
    return out;
  };
  using List = std::vector<std::pair<std::string, bool>>;
  ASSERT_TRUE(set_default_persona(*db_, bob.id));
  EXPECT_EQ(names(), (List{{"bob", true}, {"Ann", false}}));

  auto gone = set_default_persona(*db_, "missing");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "This agent no longer exists.");
  // The refused call must not have cleared bob's flag on its way.
  EXPECT_EQ(names(), (List{{"bob", true}, {"Ann", false}}));

  // An empty id asks for no default at all and succeeds, unlike an id that matches no row.
  ASSERT_TRUE(set_default_persona(*db_, ""));
  EXPECT_EQ(names(), (List{{"Ann", false}, {"bob", false}}));

  // A persona made while others exist is not the default, even when none is.
  EXPECT_FALSE(saved(persona("Cy")).is_default);
  ASSERT_TRUE(set_default_persona(*db_, ann.id));
  ASSERT_TRUE(delete_persona(*db_, ann.id));
  // Deleting the default promotes nobody, so both flags stay false. bob precedes Cy because the
  // order ignores case; by bytes, 'C' would come before 'b'.
  EXPECT_EQ(names(), (List{{"bob", false}, {"Cy", false}}));
  // A missing id counts as deleted, whereas set_default_persona refuses one.
  EXPECT_TRUE(delete_persona(*db_, "missing"));
}

TEST_F(Save, DeletingDetachesThreadsAndTakesTheSubagents) {
  db::Persona ann = saved(persona("Ann"));
  db::Persona bob = saved(persona("Bob"));
  // Both personas get a subagent of the same name, so the counts at the end show that the deletion
  // is limited to Ann's.
  ASSERT_TRUE(save_subagent(*db_, subagent(ann.id, "Tester")));
  ASSERT_TRUE(save_subagent(*db_, subagent(bob.id, "Tester")));
  sql("INSERT INTO projects (id, name, path, created_at) VALUES ('p', 'p', '/p', 1)");
  for (auto [id, persona] : {std::pair{"t1", ann.id}, std::pair{"t2", bob.id}}) {
    sql(fmt::format(
        "INSERT INTO threads (id, project_id, title, provider, model, access, cwd, status, "
        "created_at, updated_at, persona_id) VALUES ('{}', 'p', 't', 'claude', '', 'edit', '/p', "
        "'idle', 1, 1, '{}')",
        id, persona));
  }
  ASSERT_TRUE(delete_persona(*db_, ann.id));
  // Thread t1 itself stays and loses only its link, while t2 still points to Bob.
  EXPECT_FALSE(db::load_thread(*db_, "t1")->persona_id.has_value());
  EXPECT_EQ(db::load_thread(*db_, "t2")->persona_id, bob.id);
  EXPECT_TRUE(db::list_subagents(*db_, ann.id)->empty());
  EXPECT_EQ(db::list_subagents(*db_, bob.id)->size(), 1u);
}

// Only name, provider and access must be present. An unknown key such as "extra" is skipped, but a
// known optional key must have the right type if it is there: role may be left out, yet not be
// null. A bad element inside suggestions is reported by its own type, not the list's.
TEST(PersonaInputFromJson, RequiredKeysAndTypes) {
  struct Case {
    const char* json;
    const char* error;  // empty when read
  } cases[] = {
      {R"({"name":"A","provider":"claude","access":"edit"})", ""},
      {R"({"name":"A","provider":"claude","access":"edit","extra":5,"suggestions":["x"]})", ""},
      {R"({"provider":"claude","access":"edit"})", "missing field `name`"},
      {R"({"name":"A","access":"edit"})", "missing field `provider`"},
      {R"({"name":"A","provider":"claude"})", "missing field `access`"},
      {R"({"name":5,"provider":"claude","access":"edit"})",
       "invalid type: integer `5`, expected a string"},
      {R"({"name":"A","provider":"claude","access":"edit","role":null})",
       "invalid type: null, expected a string"},
      {R"({"name":"A","provider":"claude","access":"edit","suggestions":"x"})",
       "invalid type: string \"x\", expected a sequence"},
      {R"({"name":"A","provider":"claude","access":"edit","suggestions":["x",1.5]})",
       "invalid type: floating point `1.5`, expected a string"},
      {R"(["A"])", "invalid type: sequence, expected struct PersonaInput"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto r = persona_input_from_json(Json::parse(c.json));
    // The expected error is a char pointer, so it is wrapped in a string to test its content and
    // not its address.
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(r) << r.error();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace pelko::personas
