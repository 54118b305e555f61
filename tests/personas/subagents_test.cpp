/*
 * Checks how subagents are validated, stored, kept apart by persona and counted by use. The
 * fixture saves two personas, and the tests pass their ids to save_subagent, then read the result,
 * the table or the recorded SQL. A save is an upsert by id that takes effect only within the
 * persona owning the row, and names are compared by slug among that persona's subagents. The call
 * counts come from the items of threads linked to a persona, within a window that ends at a time
 * passed in by the caller.
 */
#include "personas/subagents.h"

#include <functional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "db/store.h"
#include "persona_support.h"
#include "platform/clock.h"
#include "platform/text.h"

namespace pelko::personas {
namespace {

using testing::PersonaStore;

// Gives each test two owners: Ann on codex and Bob on claude, the helper's default. The base SetUp
// has to run first because it prepares the store that saved() writes to. It also starts the
// recording, so these two saves are already in the record when a test begins.
class Subagents : public PersonaStore {
 protected:
  void SetUp() override {
    PersonaStore::SetUp();
    ann_ = saved(persona("Ann", "codex")).id;
    bob_ = saved(persona("Bob")).id;
  }
  std::string ann_, bob_;
};

TEST_F(Subagents, RefusesInTheOrderOfItsChecks) {
  struct Case {
    const char* what;
    std::function<void(SubAgentInput&)> change;
    const char* refusal;
  } cases[] = {
      {"claude's efforts even for a codex persona, first of all",
       [](SubAgentInput& s) {
         // codex accepts "minimal" for a persona and Ann is on codex, so the refusal shows that a
         // subagent's effort is not measured by its persona's provider.
         s.effort = "minimal";
         s.name = "--";
       },
       "Unknown effort level for this provider."},
      {"a name of punctuation and spaces", [](SubAgentInput& s) { s.name = " -- ! "; },
       "A sub-agent needs a name with letters or digits."},
      {"the name before the description",
       [](SubAgentInput& s) {
         s.name = "";
         s.description = " ";
       },
       "A sub-agent needs a name with letters or digits."},
      {"a blank description", [](SubAgentInput& s) { s.description = " \n\t"; },
       "Say when it is called: the agent reads this to decide."},
      {"\"Me\" with a capital", [](SubAgentInput& s) { s.played_by = "Me"; },
       "A sub-agent is played by an agent, by you or by a teammate."},
      {"a teammate of blanks",
       [](SubAgentInput& s) {
         // The id is tested for blanks here, although an accepted one is stored with its white
         // space, as the test of stored fields shows.
         s.played_by = "teammate";
         s.teammate_id = "  ";
       },
       "Choose the teammate who plays it."},
      {"the player before the access",
       [](SubAgentInput& s) {
         s.played_by = "person";
         s.access = "full";
       },
       "A sub-agent is played by an agent, by you or by a teammate."},
      {"access full is a persona's only", [](SubAgentInput& s) { s.access = "full"; },
       "A sub-agent reads only, edits files, or works in Pelko UX."},
      {"4001 bytes of description",
       [](SubAgentInput& s) { s.description = std::string(4001, 'd'); },
       "This text is too long for a sub-agent."},
      {"2001 two-byte characters of instructions are 4002 bytes",
       [](SubAgentInput& s) {
         // The limit is 4000 bytes, not characters: 2001 characters would fit, but at two bytes
         // each they make 4002. A persona's name is counted in characters instead.
         s.instructions.clear();
         for (int i = 0; i < 2001; ++i) s.instructions += "\xc3\xa9";
       },
       "This text is too long for a sub-agent."},
      {"the length before the cap",
       [](SubAgentInput& s) {
         s.instructions = std::string(4001, 'i');
         s.cap_cents = -1;
       },
       "This text is too long for a sub-agent."},
      {"a cap of 100001", [](SubAgentInput& s) { s.cap_cents = 100'001; },
       "A cap per call is between $0 and $1,000."},
      {"a negative cap", [](SubAgentInput& s) { s.cap_cents = -1; },
       "A cap per call is between $0 and $1,000."},
      {"the cap before the parallel count",
       [](SubAgentInput& s) {
         // Both numbers are out of range, so the message tells which one is checked first.
         s.cap_cents = -5;
         s.max_parallel = 21;
       },
       "A cap per call is between $0 and $1,000."},
      {"21 at once", [](SubAgentInput& s) { s.max_parallel = 21; },
       "At most at once is between 0 and 20."},
      {"-1 at once", [](SubAgentInput& s) { s.max_parallel = -1; },
       "At most at once is between 0 and 20."},
      {"a persona that does not exist", [](SubAgentInput& s) { s.persona_id = "gone"; },
       "This agent no longer exists."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh valid input for each case keeps one case's changes out of the next.
    SubAgentInput in = subagent(ann_, "Tester");
    c.change(in);
    auto r = save_subagent(*db_, in);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.refusal);
  }
  // Nothing may have been written under Ann by a refused save.
  EXPECT_TRUE(db::list_subagents(*db_, ann_)->empty());
}

// Separates the fields that are trimmed (name, role, description, model, skills) from those stored
// as sent (instructions, color, teammate id and name). Numbers are set to the highest value still
// accepted.
TEST_F(Subagents, StoresTrimmedAndAsSentFieldsWithTheEdgesOfEachLimit) {
  SubAgentInput in = subagent(ann_, "  Tester ");
  in.role = " Writes tests ";
  // The length is measured before trimming: 3990 letters and 10 blanks just fit, and 3990 letters
  // are stored.
  in.description = std::string(3990, 'd') + "          ";  // 4000 bytes as sent
  in.model = " claude-sonnet-4-5 ";
  in.instructions = "  Run them.  ";
  in.effort = "max";
  in.access = "ux";
  in.cap_cents = 100'000;
  in.max_parallel = 20;
  // Unlike a persona's color, this one is neither trimmed nor replaced by "accent".
  in.color = " cat-b ";
  in.teammate_id = " u-1 ";
  in.teammate_name = " Tea ";
  // Of the 25 entries three are blank and one has 81 characters; these four are dropped, the long
  // one whole and not cut. That leaves 21 for a limit of 20, so skill-24 falls off the end.
  for (int i = 0; i < 25; ++i) {
    if (i == 2 || i == 5 || i == 9) {
      in.skills.push_back("  ");
    } else if (i == 12) {
      in.skills.push_back(std::string(81, 'x'));
    } else {
      in.skills.push_back(fmt::format(" skill-{} ", i));
    }
  }
  auto r = save_subagent(*db_, in);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->name, "Tester");
  EXPECT_EQ(r->role, "Writes tests");
  EXPECT_EQ(r->description, std::string(3990, 'd'));
  EXPECT_EQ(r->model, "claude-sonnet-4-5");
  // A persona's instructions are trimmed when stored; a subagent's keep their blanks.
  EXPECT_EQ(r->instructions, "  Run them.  ");
  EXPECT_EQ(r->color, " cat-b ");
  EXPECT_EQ(r->teammate_id, " u-1 ");
  EXPECT_EQ(r->teammate_name, " Tea ");
  // Neither the helper nor this test sets played_by, so this is the default.
  EXPECT_EQ(r->played_by, "agent");
  EXPECT_EQ(r->cap_cents, 100'000);
  EXPECT_EQ(r->max_parallel, 20);
  EXPECT_EQ(r->effort, "max");
  std::vector<std::string> kept;
  // Rebuilds the expected list by skipping the four dropped indexes. The count ends the loop, not
  // the index: 0 to 23 without those four makes 20.
  for (int i = 0; kept.size() < 20; ++i) {
    if (i != 2 && i != 5 && i != 9 && i != 12) kept.push_back(fmt::format("skill-{}", i));
  }
  EXPECT_EQ(r->skills, kept);
  EXPECT_EQ(r->skills.back(), "skill-23");
  // The id is a fresh UUID version 4.
  EXPECT_EQ(r->id.size(), 36u);
  // In the form 8-4-4-4-12 the third group starts at index 8 + 1 + 4 + 1 = 14, and its first digit
  // is the version.
  EXPECT_EQ(r->id[14], '4');
}

// Case, runs of blanks, underscores and punctuation do not make a name different: the three
// spellings below all clash with "Code Reviewer", as each comes down to code-reviewer.
TEST_F(Subagents, NamesClashBySlugWithinOnePersonaOnly) {
  auto tester = save_subagent(*db_, subagent(ann_, "Code Reviewer"));
  ASSERT_TRUE(tester) << tester.error();
  for (const char* clash : {"code-reviewer", " CODE  reviewer!", "Code_Reviewer"}) {
    SCOPED_TRACE(clash);
    auto r = save_subagent(*db_, subagent(ann_, clash));
    ASSERT_FALSE(r);
    // The message quotes the name as typed, trimmed but not turned into a slug: " CODE  reviewer!"
    // is reported as "CODE  reviewer!".
    EXPECT_EQ(r.error(), fmt::format("This agent already has a sub-agent called {}.",
                                     std::string(text::trim(clash))));
  }
  // The same slug is free under another persona.
  EXPECT_TRUE(save_subagent(*db_, subagent(bob_, "code-reviewer")));
  // Saved again under its own id with the same name: not compared with itself.
  SubAgentInput again = subagent(ann_, "Code Reviewer");
  again.id = tester->id;
  again.role = "Reads diffs";
  auto changed = save_subagent(*db_, again);
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_EQ(changed->role, "Reads diffs");
  // The creation time survives because the upsert leaves created_at out of its SET list. The
  // single row counted next shows that the save changed the row and added none.
  EXPECT_EQ(changed->created_at, tester->created_at);
  EXPECT_EQ(db::list_subagents(*db_, ann_)->size(), 1u);
}

TEST_F(Subagents, AnUnknownIdCreatesAndAnotherPersonasIdIsRefused) {
  SubAgentInput named = subagent(ann_, "Tester");
  // An id without a row is used for the new subagent, whereas save_persona refuses an unknown id.
  named.id = "chosen-id";
  auto created = save_subagent(*db_, named);
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ(created->id, "chosen-id");

  // Bob's save naming Ann's subagent leaves Ann's row as it was.
  SubAgentInput takeover = subagent(bob_, "Intruder");
  // The id already exists, so the insert runs into a conflict. The upsert's WHERE compares the
  // owners, Ann and Bob, and leaves the row alone.
  takeover.id = "chosen-id";
  takeover.instructions = "Do something else.";
  auto refused = save_subagent(*db_, takeover);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "This sub-agent belongs to another agent.");
  auto ann = db::list_subagents(*db_, ann_);
  // Asserted before the row is indexed below.
  ASSERT_EQ(ann->size(), 1u);
  EXPECT_EQ((*ann)[0].name, "Tester");
  EXPECT_EQ((*ann)[0].instructions, "");
  EXPECT_TRUE(db::list_subagents(*db_, bob_)->empty());
}

TEST_F(Subagents, StatementsAreTheStoresOwnTextByteForByte) {
  const std::string columns =
      "id, persona_id, name, role, description, model, access, instructions, created_at, "
      "played_by, cap_cents, max_parallel, skills, color, teammate_id, teammate_name, effort";
  SubAgentInput in = subagent(ann_, "Tester");
  in.skills = {"tdd"};
  // Drops the statements of the two saves made in SetUp.
  take_statements();
  auto r = save_subagent(*db_, in);
  ASSERT_TRUE(r) << r.error();
  auto statements = take_statements();
  // An assertion, not an expectation, because indexes 1 to 3 are read next.
  ASSERT_EQ(statements.size(), 4u);
  // Loads the persona's other subagents before the write; their names are what the new slug has to
  // be compared with.
  EXPECT_EQ(statements[1],
            "SELECT " + columns + " FROM subagents WHERE persona_id = ?1 ORDER BY created_at");
  // On a conflict persona_id and created_at are not in the SET list, so an edit can change neither
  // owner nor creation time. The final WHERE is what keeps one persona from overwriting another's
  // row; without it the takeover tried in the test above would go through.
  EXPECT_EQ(
      statements[2],
      "INSERT INTO subagents (" + columns +
          ") VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17)\n"
          "                  ON CONFLICT(id) DO UPDATE SET name=excluded.name, "
          "role=excluded.role, description=excluded.description,\n"
          "                  model=excluded.model, access=excluded.access, "
          "instructions=excluded.instructions, played_by=excluded.played_by,\n"
          "                  cap_cents=excluded.cap_cents, max_parallel=excluded.max_parallel, "
          "skills=excluded.skills, color=excluded.color,\n"
          "                  teammate_id=excluded.teammate_id, "
          "teammate_name=excluded.teammate_name, effort=excluded.effort\n"
          "                  WHERE subagents.persona_id = excluded.persona_id");
  EXPECT_EQ(statements[3], "SELECT " + columns + " FROM subagents WHERE id = ?1");
  EXPECT_EQ(one_text("SELECT skills FROM subagents"), "[\"tdd\"]");
  take_statements();
  ASSERT_TRUE(delete_subagent(*db_, r->id));
  EXPECT_EQ(take_statements(), std::vector<std::string>{"DELETE FROM subagents WHERE id = ?1"});
  // Deleting an id that has no row succeeds.
  EXPECT_TRUE(delete_subagent(*db_, "missing"));
}

// Counts calls from two sources: "tool" items named Task or Agent, keyed by subagent_type, and
// "approval" items for ask_person, keyed by role. Both must belong to a thread of the given
// persona.
TEST_F(Subagents, CallsOfTheLastWeekCountByKey) {
  sql("INSERT INTO projects (id, name, path, created_at) VALUES ('p', 'p', '/p', 1)");
  // The last placeholder has no quotes, so that NULL can be passed as well as an id; callers add
  // the quotes for an id. fmt::runtime is needed because this format string is not a compile-time
  // constant.
  const std::string thread_sql =
      "INSERT INTO threads (id, project_id, title, provider, model, access, cwd, status, "
      "created_at, updated_at, persona_id) VALUES ('{}', 'p', 't', 'claude', '', 'edit', '/p', "
      "'idle', 1, 1, {})";
  sql(fmt::format(fmt::runtime(thread_sql), "mine", "'" + ann_ + "'"));
  sql(fmt::format(fmt::runtime(thread_sql), "other", "'" + bob_ + "'"));
  sql(fmt::format(fmt::runtime(thread_sql), "none", "NULL"));
  // A fixed time in milliseconds, passed to the call, keeps the result independent of the real
  // clock.
  const std::int64_t now = 2'000'000'000'000;
  // 7 * 24 * 3600 * 1000 milliseconds.
  const std::int64_t week = 604'800'000;
  // The values are bound, so the quotes inside the JSON need no escaping. The lock is released
  // when the lambda returns, before subagent_calls needs the store.
  auto item = [&](const char* thread, const char* kind, const std::string& data, std::int64_t at) {
    auto c = db_->lock();
    ASSERT_TRUE(c);
    auto stmt = (*c)->prepare(
        "INSERT INTO items (thread_id, kind, data, created_at) VALUES (?1, ?2, ?3, ?4)");
    ASSERT_TRUE(stmt) << stmt.error();
    stmt->bind(1, thread).bind(2, kind).bind(3, data).bind(4, at);
    ASSERT_TRUE(stmt->run());
  };
  item("mine", "tool", R"({"name":"Task","input":{"subagent_type":"Code Reviewer"}})", now);
  // Exactly one week old still counts; the item one millisecond older, further down, does not.
  item("mine", "tool", R"({"name":"Agent","input":{"subagent_type":"code-reviewer"}})", now - week);
  item("mine", "approval", R"({"tool":"ask_person","input":{"role":"Code  Reviewer!"}})", now - 5);
  item("mine", "approval", R"({"tool":"ask_person","input":{"role":"Designer"}})", now);
  // Not counted: too old, another persona's thread, no persona, not JSON, other tools, no key.
  item("mine", "tool", R"({"name":"Task","input":{"subagent_type":"code-reviewer"}})",
       now - week - 1);
  item("other", "tool", R"({"name":"Task","input":{"subagent_type":"code-reviewer"}})", now);
  item("none", "tool", R"({"name":"Task","input":{"subagent_type":"code-reviewer"}})", now);
  // Data that cannot be parsed is passed over and must not make the whole count fail.
  item("mine", "tool", "not json", now);
  item("mine", "tool", R"({"name":"Bash","input":{"subagent_type":"code-reviewer"}})", now);
  item("mine", "tool", R"({"name":"Task","input":{"subagent_type":7}})", now);
  item("mine", "approval", R"({"tool":"approve","input":{"role":"code-reviewer"}})", now);
  item("mine", "assistant", R"({"name":"Task","input":{"subagent_type":"code-reviewer"}})", now);

  auto counts = subagent_calls(*db_, ann_, now);
  ASSERT_TRUE(counts) << counts.error();
  // A subagent_type is kept as written, so "Code Reviewer" has a key of its own. A role is turned
  // into a slug: "Code  Reviewer!" joins the Agent call under code-reviewer, making 2, and
  // "Designer" becomes designer.
  EXPECT_EQ(*counts, Json::parse(R"({"Code Reviewer":1,"code-reviewer":2,"designer":1})"));
  auto empty = subagent_calls(*db_, "nobody", now);
  ASSERT_TRUE(empty);
  // Without matches the result is an empty object, neither null nor an error.
  EXPECT_EQ(dump(*empty), "{}");
}

// Integers are read strictly: 1.5 is not rounded, "5" is not converted, and 18446744073709551615,
// which is 2^64 - 1, is refused because it does not fit a signed 64-bit integer.
TEST(SubAgentInputFromJson, RequiredKeysTypesAndDefaults) {
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"persona_id":"p","name":"n","description":"d","access":"read"})", ""},
      {R"({"name":"n","description":"d","access":"read"})", "missing field `persona_id`"},
      {R"({"persona_id":"p","name":"n","access":"read"})", "missing field `description`"},
      {R"({"persona_id":"p","name":"n","description":"d"})", "missing field `access`"},
      {R"({"persona_id":"p","name":"n","description":"d","access":"read","cap_cents":1.5})",
       "invalid type: floating point `1.5`, expected i64"},
      {R"({"persona_id":"p","name":"n","description":"d","access":"read","cap_cents":"5"})",
       "invalid type: string \"5\", expected i64"},
      {R"({"persona_id":"p","name":"n","description":"d","access":"read","max_parallel":18446744073709551615})",
       "invalid value: integer `18446744073709551615`, expected i64"},
      {R"({"persona_id":"p","name":"n","description":"d","access":"read","skills":[1]})",
       "invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto r = subagent_input_from_json(Json::parse(c.json));
    if (std::string(c.error).empty()) {
      ASSERT_TRUE(r) << r.error();
      // These three keys are absent from the JSON that is read, so the values are the defaults.
      EXPECT_EQ(r->played_by, "agent");
      EXPECT_EQ(r->cap_cents, 0);
      EXPECT_EQ(r->max_parallel, 0);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace pelko::personas
