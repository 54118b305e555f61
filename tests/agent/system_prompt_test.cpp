/*
 * Pins the text and JSON from which an agent's system prompt is built: the persona's introduction,
 * the team paragraphs, the subagent definitions, the readings of an origin, and the design and
 * namespace paragraphs. Many expectations compare whole strings, so punctuation and blank lines
 * count as much as the wording. Most tests build personas and subagents in memory with two small
 * helpers; the last one loads them from database rows.
 */
#include "agent/system_prompt.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "db/db_fixture.h"

namespace pelko::agent {
namespace {

db::Persona persona(std::string name, std::string role, std::string instructions) {
  db::Persona p;
  p.id = "p";
  p.name = std::move(name);
  p.role = std::move(role);
  p.instructions = std::move(instructions);
  return p;
}

// Fields not set here keep their defaults, and the tests rely on that: a subagent straight from
// this helper has no role, cap or parallel limit.
db::Subagent sub(std::string name, std::string played_by) {
  db::Subagent s;
  s.name = std::move(name);
  s.played_by = std::move(played_by);
  s.description = "desc";
  return s;
}

// A missing name with a role falls back to "the person's agent", while with both missing there is
// no introduction at all and the instructions stand alone, without a leading blank line.
// Instructions are not trimmed: " Be kind. " keeps both its spaces.
TEST(PersonaIntro, NameRoleAndInstructions) {
  struct Case {
    db::Persona p;
    std::string intro;
  } cases[] = {
      {persona("Ada", "reviewer", ""), "You are Ada, reviewer."},
      {persona("Ada", "", ""), "You are Ada."},
      {persona("", "reviewer", ""), "You are the person's agent, reviewer."},
      {persona("", "", ""), ""},
      {persona("Ada", "", " Be kind. "), "You are Ada.\n\n Be kind. "},
      {persona("", "", "Only this."), "Only this."},
  };
  for (const auto& c : cases) EXPECT_EQ(persona_intro(c.p), c.intro);
}

// The value of played_by decides where a subagent shows up. "me" and "teammate" give a role line,
// and "agent" gives a limit line, but only when a cap or a parallel limit is set.
TEST(TeamParagraphs, RolesAndLimits) {
  db::Subagent me = sub("Designer", "me");
  me.role = "UX";
  db::Subagent mate = sub("Tester", "teammate");
  mate.teammate_name = "Bo";
  db::Subagent reviewer = sub("reviewer", "agent");
  reviewer.max_parallel = 2;
  // Cents are printed as dollars with two decimals: 150 reads $1.50, and the 5 below reads $0.05.
  reviewer.cap_cents = 150;
  db::Subagent only_cap = sub("cheap", "agent");
  only_cap.cap_cents = 5;
  db::Subagent only_parallel = sub("wide", "agent");
  only_parallel.max_parallel = 3;
  db::Subagent free = sub("free", "agent");
  // The match on played_by is case sensitive. "Me" gives no role line, and no limit line either,
  // although a parallel limit is set.
  db::Subagent odd = sub("odd", "Me");
  odd.max_parallel = 4;
  std::vector<db::Subagent> team = {me, mate, reviewer, only_cap, only_parallel, free, odd};

  EXPECT_EQ(team_role_lines(team),
            (std::vector<std::string>{
                "- Designer (UX) — desc",
                "- Tester, played by Bo, a teammate — their answer may take a while — desc"}));
  EXPECT_EQ(team_limit_lines(team),
            (std::vector<std::string>{"- reviewer: call it at most 2 at once; a call should "
                                      "stay under $1.50",
                                      "- cheap: a call should stay under $0.05",
                                      "- wide: call it at most 3 at once"}));
  EXPECT_THAT(team_roles_paragraph(team),
              ::testing::StartsWith("Your team also has roles the person at this machine plays:\n- "
                                    "Designer (UX) — desc\n- Tester"));
  // With no lines to show, the paragraph is empty and not a bare heading, so an unlimited team
  // adds nothing to the prompt.
  EXPECT_EQ(team_limits_paragraph({free}), "");
  EXPECT_EQ(team_roles_paragraph({free}), "");
  // The blank line before the limits stays even when the introduction is empty, so this prompt
  // starts with two newlines.
  EXPECT_EQ(persona_prompt(persona("", "", ""), {reviewer}),
            "\n\nLimits of your team:\n- reviewer: call it at most 2 at once; a call should stay "
            "under $1.50");
  EXPECT_EQ(persona_prompt(persona("Ada", "", ""), {free}), "You are Ada.");
  EXPECT_EQ(collect_prompt_parts({"", "a", "", "b"}), (std::vector<std::string>{"a", "b"}));
}

// Definitions are keyed by a slug of the name: "Code Reader" and "code reader" both become
// "code-reader". Four subagents therefore give two definitions, since one replaces another and the
// one played by "me" is left out.
TEST(SubagentDefinitions, AgentPlayedOnlyBySlug) {
  db::Subagent reader = sub("Code Reader", "agent");
  reader.access = "read";
  // Here the surrounding spaces are trimmed, unlike in persona_intro.
  reader.instructions = "  Read carefully.  ";
  reader.skills = {"grep", "docs"};
  reader.effort = "low";
  db::Subagent designer = sub("Designer", "agent");
  designer.access = "ux";
  designer.role = "draws";
  designer.cap_cents = 250;
  // The replacement is complete: the effort, skills and instructions of `reader` do not leak into
  // this definition. With "edit" access the definition has no tools key at all.
  db::Subagent editor = sub("code reader", "agent");
  editor.access = "edit";
  editor.model = "opus";
  db::Subagent person = sub("Person", "me");

  Json defs = subagent_definitions({reader, designer, editor, person});
  ASSERT_EQ(defs.size(), 2u);
  // A later subagent with the same slug replaces the earlier one.
  EXPECT_EQ(dump(defs["code-reader"]),
            R"({"description":"desc","model":"opus","prompt":"You are code reader."})");
  EXPECT_EQ(defs["designer"]["prompt"],
            "You are Designer: draws.\n\nKeep each task under $2.50 of model use: when it would "
            "cost more, stop and return what you have, saying what is left.");
  // The size and two positions pin the order of the list without spelling it out; index 23 is the
  // last of the 24.
  ASSERT_EQ(defs["designer"]["tools"].size(), 24u);
  EXPECT_EQ(defs["designer"]["tools"][4], "mcp__pelko__list_ux");
  EXPECT_EQ(defs["designer"]["tools"][23], "mcp__pelko__create_ux_transition");

  // Without `editor` in the list the reader's own definition survives, with the skills sentence
  // added after the instructions and "read" access turned into four tools.
  Json only_reader = subagent_definitions({reader});
  EXPECT_EQ(
      dump(only_reader),
      R"({"code-reader":{"description":"desc","effort":"low","prompt":"Read carefully.\n\nUse these skills when they fit: grep, docs.","tools":["Read","Grep","Glob","LS"]}})");
  EXPECT_EQ(dump(subagent_definitions({person})), "{}");
}

// The page kind must match exactly, and an origin that is a plain string or absent is no UX page.
// A cap counts only when it is a JSON integer: 150.0 is a floating point value and gives none,
// while -2 is passed on unchanged.
TEST(Origin, UxPageAndCap) {
  EXPECT_TRUE(origin_is_ux_page(Json{{"pageKind", "ux"}}));
  EXPECT_FALSE(origin_is_ux_page(Json{{"pageKind", "UX"}}));
  EXPECT_FALSE(origin_is_ux_page(Json("ux")));
  EXPECT_FALSE(origin_is_ux_page(std::nullopt));
  EXPECT_EQ(origin_cap_cents(Json{{"capCents", 150}}), 150);
  EXPECT_EQ(origin_cap_cents(Json{{"capCents", -2}}), -2);
  EXPECT_EQ(origin_cap_cents(Json{{"capCents", 150.0}}), std::nullopt);
  EXPECT_EQ(origin_cap_cents(std::nullopt), std::nullopt);
}

TEST(Paragraphs, DesignAndNamespace) {
  EXPECT_THAT(design_paragraph(persona("  Ada  ", "", "")),
              ::testing::HasSubstr("Your agent name is Ada. "));
  // A name of spaces only is empty once trimmed, so it gets the same "Default" as having no
  // persona.
  EXPECT_THAT(design_paragraph(persona("   ", "", "")),
              ::testing::HasSubstr("Your agent name is Default. "));
  EXPECT_THAT(design_paragraph(std::nullopt), ::testing::HasSubstr("Your agent name is Default. "));
  // An empty namespace name selects the wording "this machine"; a real name, as in the acme case
  // below, takes its place in the sentence.
  std::string local = namespace_paragraph("", "/data/namespace", "[]");
  EXPECT_THAT(local,
              ::testing::StartsWith("This conversation works across the entire namespace this "
                                    "machine, not a single Git repository. Namespace root: "
                                    "/data/namespace. Use namespace_repositories"));
  EXPECT_THAT(
      local, ::testing::EndsWith("The selected access level still applies. Existing folders: []."));
  EXPECT_THAT(namespace_paragraph("acme", "/w/acme", R"([{"dir":"/w/acme/a"}])"),
              ::testing::HasSubstr("namespace acme, not a single"));
  EXPECT_THAT(kBrowserParagraph, ::testing::StartsWith("Use the pelko-desktop browser MCP tools"));
  EXPECT_THAT(kBrowserParagraph, ::testing::EndsWith("wait until they give it back."));
}

using LoadPersona = db::testing::StoreTest;

TEST_F(LoadPersona, PersonaWithItsSubagentsOrNothing) {
  sql("INSERT INTO personas (id, name, provider, access, created_at, suggestions) "
      "VALUES ('a', 'Ann', 'claude', 'edit', 1, '[]')");
  // 's2' is inserted first but has the later created_at, so the check on subagents[0] fails if
  // rows come back in insertion order.
  sql("INSERT INTO subagents (id, persona_id, name, description, access, created_at, played_by, "
      "skills) VALUES ('s2', 'a', 'Second', 'd', 'read', 2, 'agent', '[]'), "
      "('s1', 'a', 'First', 'd', 'edit', 1, 'me', '[]')");
  auto loaded = load_turn_persona(*db_, std::string("a"));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->persona.name, "Ann");
  ASSERT_EQ(loaded->subagents.size(), 2u);
  EXPECT_EQ(loaded->subagents[0].name, "First");
  // No id and an id without a row both mean no persona.
  EXPECT_FALSE(load_turn_persona(*db_, std::nullopt));
  EXPECT_FALSE(load_turn_persona(*db_, std::string("gone")));
  EXPECT_FALSE(load_thread_persona(*db_, std::string("gone")));
}

}  // namespace
}  // namespace pelko::agent
