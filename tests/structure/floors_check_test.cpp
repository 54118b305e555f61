/*
 * Runs check_floors on the real source tree, which must give no findings, and on small fixture
 * trees whose findings are written out in full. The lists are compared as whole vectors, so
 * wording, line numbers and order all count, and a change to a message in the checker has to be
 * made here as well.
 */
#include "structure/floors_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

namespace pelko::testing {
namespace {

using structure::check_floors;
using Findings = std::vector<std::string>;

// One finding per line, so a failed test prints a list that can be read and copied.
std::string listed(const Findings& findings) {
  return fmt::format("{}", fmt::join(findings, "\n"));
}

// This is where the rules are enforced: an include or link that src/floors.txt does not allow
// makes the test fail.
TEST(Floors, TheSourceTreeStandsOnItsFloors) {
  const Findings findings = check_floors(PELKO_SOURCE_DIR);
  EXPECT_TRUE(findings.empty()) << "The tree does not match src/floors.txt:\n" << listed(findings);
}

TEST(Floors, FindsEachFaultOfAFixtureTree) {
  const std::string kLower = "a row lists only folders on lower floors";
  const std::string kDisplay = "only src/shell includes GTK, GDK or WebKit headers";
  struct Case {
    const char* tree;
    Findings expected;
  };
  const std::vector<Case> cases = {
      // Comments, strings, angle includes, nested folders, folders that are not in src/ and
      // links to the folder's own targets are all fine.
      {"good", {}},
      {"upward",
       {
           R"(src/db/store.cpp:3: #include "../app/app.h": includes name a folder of src/, not a relative path)",
           R"(src/db/store.cpp:4: #include "app/app.h": db may use only: platform)",
           R"(src/db/store.cpp:6: #include "app/app.h": db may use only: platform)",
           "src/db/CMakeLists.txt:4: links pelko_app (from app): db may use only: platform",
           "src/db/CMakeLists.txt:5: links pelko_missing, which no folder of src/ defines",
           R"(src/platform/text.h:3: #include "db/store.h": platform may use no other folder)",
       }},
      {"table",
       {
           "src/floors.txt:7: a row reads `<folder> <floor>: <folders>`",
           "src/floors.txt:6: a second row for db (the first is line 2)",
           "src/floors.txt:1: platform (floor 0) lists app (floor 3); " + kLower,
           "src/floors.txt:2: db (floor 2) lists store (floor 2); " + kLower,
           "src/floors.txt:3: store (floor 2) lists db (floor 2); " + kLower,
           "src/floors.txt:4: app lists nowhere, which has no row",
           "src/extra: the folder has no row in src/floors.txt",
           "src/floors.txt:5: the row ghost has no folder src/ghost",
       }},
      {"display",
       {
           "src/db/view.cpp:1: #include <webkit/webkit.h>: " + kDisplay,
           R"(src/db/view.cpp:2: #include "jsc/jsc.h": )" + kDisplay,
           "src/main/main.cpp:1: #include <gdk/gdk.h>: " + kDisplay,
           "src/platform/text.h:2: #include <gtk/gtk.h>: " + kDisplay,
           "src/shell/window.cpp:3: #include <app/app.h>: the shell never includes app",
           R"(src/shell/window.cpp:4: #include "app/app.h": the shell never includes app)",
       }},
  };
  for (const Case& c : cases) {
    // Each tree is a root of its own with a src folder inside, so the paths in the findings start
    // at src/ just as for the real tree.
    const Findings found = check_floors(std::string(PELKO_FIXTURES) + "/floors/" + c.tree);
    EXPECT_EQ(found, c.expected) << c.tree << " found:\n" << listed(found);
  }
}

// Also proves that the check stops there and adds no findings about folders.
TEST(Floors, AMissingTableIsOneFinding) {
  EXPECT_EQ(check_floors(std::string(PELKO_FIXTURES) + "/floors/none"),
            Findings{"src/floors.txt: cannot be read"});
}

}  // namespace
}  // namespace pelko::testing
