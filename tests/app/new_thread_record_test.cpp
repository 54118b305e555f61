/*
 * Feeds JSON values to the check of the `thread_start` record and compares the outcome as text.
 * The record may be an object with named fields or an array of 11 elements whose position decides
 * the field. Both forms report a wrong type in the same words.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/commands.h"

namespace pelko::app {
namespace {

// "ok", or the reason the `thread_start` record's check refuses the value.
template <typename Check>
std::string verdict(const Check& check) {
  // Supports two result shapes in which true means opposite things. With an error() member, true
  // means the value passed; otherwise the check returns something like an optional, where a value
  // is the reason for refusal.
  if constexpr (requires { check.error(); }) {
    return check ? std::string("ok") : check.error();
  } else {
    return check ? *check : std::string("ok");
  }
}

TEST(NewThreadRecord, ReadsTheObjectAndTheArrayFormAndNamesTheFirstFault) {
  const Json full = Json::array({"p", "ws", "claude", "m", "high", "full", true, nullptr,
                                 Json{{"kind", "schedule"}}, "hello", nullptr});
  struct Case {
    const char* what;
    Json value;
    std::string expected;
  };
  // A required text may be empty but not missing, and optional fields may be missing or null. The
  // first member of each case is printed when it fails.
  const std::vector<Case> cases = {
      {"the fewest fields",
       {{"provider", "claude"}, {"model", "m"}, {"access", "a"}, {"text", ""}},
       "ok"},
      {"null optionals",
       {{"provider", "c"},
        {"model", "m"},
        {"access", "a"},
        {"text", "t"},
        {"workspace", nullptr},
        {"base", nullptr},
        {"origin", nullptr},
        {"persona_id", nullptr}},
       "ok"},
      {"every field in order", full, "ok"},
      {"a required field missing",
       {{"provider", "c"}, {"model", "m"}, {"text", "t"}},
       "missing field `access`"},
      {"a text of the wrong type",
       {{"provider", 5}, {"model", "m"}, {"access", "a"}, {"text", "t"}},
       "invalid type: integer `5`, expected a string"},
      {"an optional text of the wrong type",
       {{"provider", "c"}, {"model", "m"}, {"access", "a"}, {"text", "t"}, {"workspace", false}},
       "invalid type: boolean `false`, expected a string"},
      {"a flag of the wrong type",
       {{"provider", "c"}, {"model", "m"}, {"access", "a"}, {"text", "t"}, {"worktree", "yes"}},
       "invalid type: string \"yes\", expected a boolean"},
      {"an array too short", Json::array({"p", "ws"}),
       "invalid length 2, expected struct NewThread with 11 elements"},
      {"an array field of the wrong type",
       [&] {
         // Starts from a copy of the valid array, so the flag at index 6 is the only fault to
         // find.
         Json v = full;
         v[6] = "no";
         return v;
       }(),
       "invalid type: string \"no\", expected a boolean"},
      {"neither object nor array", "text",
       "invalid type: string \"text\", expected struct NewThread"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(verdict(commands::check_new_thread(c.value)), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace pelko::app
