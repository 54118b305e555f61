#include "structure/layers_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

namespace pelko::testing {
namespace {

using structure::check_file_lengths;
using structure::check_page_calls;
using structure::code_only;
using Findings = std::vector<std::string>;

std::string listed(const Findings& findings) {
  return fmt::format("{}", fmt::join(findings, "\n"));
}

const std::string kFixture = std::string(PELKO_FIXTURES) + "/layers";

TEST(Structure, OnlyTheDataHooksAndTheStoreCallTheCore) {
  const Findings findings = check_page_calls(PELKO_SOURCE_DIR);
  EXPECT_TRUE(findings.empty()) << "The page calls the core outside its data hooks:\n"
                                << listed(findings);
}

TEST(Structure, NoFileIsOverItsLength) {
  const Findings findings = check_file_lengths(PELKO_SOURCE_DIR);
  EXPECT_TRUE(findings.empty()) << "Files over their length:\n" << listed(findings);
}

TEST(Structure, FindsEachCallOfTheCoreOutsideTheHooksOfAFixtureTree) {
  // A hook, the store and the bridge may call; comments, strings, a longer name and a file that is
  // not a script do not count; a call inside a template's `${...}`, after a regular expression
  // holding `//`, after a division and after a nested template does.
  const std::string kRule =
      ": only the data hooks (use<Name>.ts), ui/src/store and ui/src/bridge call api";
  const Findings expected = {
      "ui/src/components/Panel.tsx:4: const list = store.api.threads();" + kRule,
      "ui/src/components/Panel.tsx:9: const link = `${store.api.host()}/x and api.y`;" + kRule,
      R"(ui/src/components/Panel.tsx:10: if (/^https?:\/\//.test(href)) store.api.openUrl(href);)" +
          kRule,
      "ui/src/components/Panel.tsx:11: const rate = total / api.count / 2, ask = api?.ping();" +
          kRule,
      "ui/src/components/Panel.tsx:12: return "
      "<p>{`a${`b${list}`}c`}{link}{rate}{ask}{api.last(text)}"
      "</p>;" +
          kRule,
      "ui/src/screens/user.ts:2: export const users = (api: { users(): string[] }) => "
      "api.users();" +
          kRule,
  };
  const Findings found = check_page_calls(kFixture);
  EXPECT_EQ(found, expected) << listed(found);
}

TEST(Structure, FindsEachFileOverItsLengthInAFixtureTree) {
  // Every file of the page counts, only C++ files of src/ do; a file at its limit is fine.
  const Findings found = check_file_lengths(kFixture, {.page_lines = 12, .cpp_lines = 3});
  EXPECT_EQ(found,
            (Findings{
                "ui/src/components/Panel.tsx: 13 lines, over the 12 a file of ui/src may have",
                "src/db/big.cpp: 4 lines, over the 3 a file of src may have",
            }))
      << listed(found);
  EXPECT_EQ(check_file_lengths(kFixture, {.page_lines = 13, .cpp_lines = 4}), Findings{});
}

TEST(Structure, CodeOnlyKeepsTheCodeAtItsPlace) {
  struct Case {
    const char* text;
    const char* code;
  };
  const std::vector<Case> cases = {
      {"a; // b\nc", "a;     \nc"},
      {"a /* b\nc */ d", "a     \n     d"},
      {R"(x = "a\"b" + 'c';)", R"(x = "    " + ' ';)"},
      // A string ends at its line even when its quote is missing.
      {"x = 'a\ny", "x = ' \ny"},
      {"`a${b + `c${d}`}e` + f", "` ${b + ` ${d}`} ` + f"},
      {"`a${ {k: 1}.k }b`", "` ${ {k: 1}.k } `"},
      {"if (/[/]x/.test(s)) y", "if (/    /.test(s)) y"},
      {"return /a/g", "return / /g"},
      {"n = a / b / c", "n = a / b / c"},
      {"x = (a) / b; // c", "x = (a) / b;     "},
  };
  for (const Case& c : cases) EXPECT_EQ(code_only(c.text), c.code) << c.text;
}

}  // namespace
}  // namespace pelko::testing
