// The page's command table (ui/src/bridge/commands.ts) against the core's: every command the page
// names exists, takes the same argument keys in the same order, and a key the page fills in when
// left out takes the value the page fills in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <expected>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/dispatcher.h"

namespace pelko::testing {
namespace {

// Reads the page's command table out of its TypeScript source with a small hand-written parser and
// compares it with the core's command specs. The text goes through read_table to TableReader,
// which moves one position forward and returns either the commands or a message with a line
// number. page_table feeds it the real source file and turns an error into a test failure plus an
// empty table. The first test checks the parser on short texts; the other three compare keys,
// fallback values and command names with the core.
struct UiArg {
  std::string key;
  std::optional<std::string> fallback;  // the literal sent when the caller leaves it out
  bool operator==(const UiArg&) const = default;
};

struct UiCommand {
  std::string method;
  std::string name;
  std::vector<UiArg> args;
  bool operator==(const UiCommand&) const = default;
};

// Reads `const TABLE = { method: ["command", [key | [key, fallback], ...]], ... }` out of the
// TypeScript text: strings, identifiers, literals, comments and trailing commas.
class TableReader {
 public:
  // Keeps a view, so the text must outlive the reader. The commands it returns own their strings
  // and may outlive both.
  explicit TableReader(std::string_view text) : text_(text) {}

  // Stops at the brace that closes the table, so a tail such as `as const` is not read. After a
  // comma the loop starts over, where a closing brace is accepted too: that covers both the
  // trailing comma and the empty table.
  std::expected<std::vector<UiCommand>, std::string> read() {
    constexpr std::string_view kStart = "const TABLE = {";
    const size_t start = text_.find(kStart);
    if (start == std::string_view::npos) return std::unexpected("no `const TABLE = {` in the text");
    pos_ = start + kStart.size();
    std::vector<UiCommand> commands;
    while (true) {
      skip_space();
      if (eat('}')) return commands;
      auto command = entry();
      if (!command) return std::unexpected(command.error());
      commands.push_back(std::move(*command));
      skip_space();
      if (eat(',')) continue;
      skip_space();
      if (eat('}')) return commands;
      return fail("`,` or `}` after an entry");
    }
  }

 private:
  // Expects the position to be on the method name, with space already skipped. The argument list
  // is required even when empty, as in `quit: ["desktop_quit", []]`.
  std::expected<UiCommand, std::string> entry() {
    UiCommand command;
    auto method = peek() == '"' || peek() == '\'' ? string_literal() : word();
    if (!method) return std::unexpected(method.error());
    command.method = *method;
    if (!expect(':') || !expect('[')) return fail("`: [` after a method name");
    skip_space();
    auto name = string_literal();
    if (!name) return std::unexpected(name.error());
    command.name = *name;
    if (!expect(',') || !expect('[')) return fail("`, [` after a command name");
    while (true) {
      skip_space();
      // Tested before each argument, so `[]` and a list ending in a comma, such as `["id",
      // 'text',]`, both end here.
      if (eat(']')) break;
      auto arg = argument();
      if (!arg) return std::unexpected(arg.error());
      command.args.push_back(std::move(*arg));
      skip_space();
      if (eat(',')) continue;
      if (!expect(']')) return fail("`,` or `]` after an argument");
      break;
    }
    skip_space();
    // The result is ignored because the comma after the argument list is optional.
    eat(',');
    if (!expect(']')) return fail("`]` closing an entry");
    return command;
  }

  // A plain string is a key without a fallback; a pair such as `["repository", null]` carries one.
  std::expected<UiArg, std::string> argument() {
    if (peek() == '"' || peek() == '\'') {
      auto key = string_literal();
      if (!key) return std::unexpected(key.error());
      return UiArg{*key, std::nullopt};
    }
    if (!eat('[')) return fail("an argument key or `[key, fallback]`");
    skip_space();
    auto key = string_literal();
    if (!key) return std::unexpected(key.error());
    if (!expect(',')) return fail("`,` after an argument key");
    skip_space();
    auto fallback = value();
    if (!fallback) return std::unexpected(fallback.error());
    skip_space();
    eat(',');
    if (!expect(']')) return fail("`]` after a fallback");
    return UiArg{*key, *fallback};
  }

  // The raw text of a literal, array or object.
  std::expected<std::string, std::string> value() {
    // Returns the slice of source from here, quotes included, because takes_fallback tells text
    // from other literals by its first character. string_literal is called just to find the end.
    const size_t begin = pos_;
    if (peek() == '"' || peek() == '\'') {
      auto text = string_literal();
      if (!text) return std::unexpected(text.error());
      return std::string(text_.substr(begin, pos_ - begin));
    }
    if (peek() == '[' || peek() == '{') {
      int depth = 0;
      // For `[1, "a]"]` the first bracket makes the depth 1, the string is passed over whole so
      // the bracket inside it does not count, and the last one brings the depth to 0. `continue`
      // still goes through the loop condition.
      do {
        if (peek() == '"' || peek() == '\'') {
          if (!string_literal()) return fail("a closed string");
          continue;
        }
        if (peek() == '[' || peek() == '{') ++depth;
        if (peek() == ']' || peek() == '}') --depth;
        ++pos_;
      } while (depth > 0 && pos_ < text_.size());
      if (depth > 0) return fail("a closed array or object");
      return std::string(text_.substr(begin, pos_ - begin));
    }
    return word();
  }

  // Returns the contents without quotes and leaves the position after the closing quote. A line
  // break ends it with an error while the position is still on that break, so the message names
  // the line the string is on.
  std::expected<std::string, std::string> string_literal() {
    const char quote = peek();
    if (quote != '"' && quote != '\'') return fail("a string");
    std::string out;
    for (++pos_; pos_ < text_.size(); ++pos_) {
      char c = text_[pos_];
      if (c == quote) {
        ++pos_;
        return out;
      }
      // Steps over the backslash and takes the next character as it stands, so an escaped quote
      // never reaches the test for the closing one.
      if (c == '\\' && pos_ + 1 < text_.size()) c = text_[++pos_];
      if (c == '\n') break;
      out.push_back(c);
    }
    return fail("a closed string");
  }

  // Covers bare method names as well as `null`, `true` and numbers such as `-1.5`. An empty run is
  // an error, which is also how a table cut off after a comma is reported.
  std::expected<std::string, std::string> word() {
    const size_t begin = pos_;
    while (pos_ < text_.size() &&
           (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '_' ||
            text_[pos_] == '$' || text_[pos_] == '.' || text_[pos_] == '-')) {
      ++pos_;
    }
    if (pos_ == begin) return fail("a name or literal");
    return std::string(text_.substr(begin, pos_ - begin));
  }

  void skip_space() {
    while (pos_ < text_.size()) {
      // The cast matters because isspace is undefined for negative char values, which bytes
      // outside ASCII can have.
      if (std::isspace(static_cast<unsigned char>(text_[pos_]))) {
        ++pos_;
      } else if (text_.substr(pos_).starts_with("//")) {
        // Stops on the line break, which the next round skips as space. Without one, find returns
        // npos and min brings it back to the end of the text.
        pos_ = std::min(text_.find('\n', pos_), text_.size());
      } else if (text_.substr(pos_).starts_with("/*")) {
        const size_t end = text_.find("*/", pos_ + 2);
        pos_ = end == std::string_view::npos ? text_.size() : end + 2;
      } else {
        return;
      }
    }
  }

  // The zero returned at the end matches none of the characters the parser asks for, so running
  // out of text ends in an ordinary error.
  char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  bool eat(char c) {
    if (peek() != c) return false;
    ++pos_;
    return true;
  }
  // Unlike eat, skips space and comments first, and does so even when the character then differs.
  // The error therefore names the line of the unexpected token.
  bool expect(char c) {
    skip_space();
    return eat(c);
  }

  // The line is one plus the breaks before the position: after `const TABLE = {` and one break, it
  // is 2. The result converts to the return type of any parsing method here.
  std::unexpected<std::string> fail(std::string_view wanted) const {
    const auto line =
        1 + std::count(text_.begin(), text_.begin() + std::min(pos_, text_.size()), '\n');
    return std::unexpected(fmt::format("line {}: expected {}", line, wanted));
  }

  std::string_view text_;
  size_t pos_ = 0;
};

std::expected<std::vector<UiCommand>, std::string> read_table(std::string_view text) {
  return TableReader(text).read();
}

std::vector<UiCommand> page_table() {
  const std::string path = std::string(PELKO_SOURCE_DIR) + "/ui/src/bridge/commands.ts";
  std::ifstream in(path);
  std::ostringstream text;
  // A file that cannot be opened leaves the text empty, so it is reported as a missing table.
  text << in.rdbuf();
  auto table = read_table(text.str());
  if (!table) ADD_FAILURE() << path << ": " << table.error();
  return table.value_or(std::vector<UiCommand>{});
}

// Whether the core's argument takes the literal the page sends for a key left out.
bool takes_fallback(app::ArgKind kind, std::string_view literal) {
  using app::ArgKind;
  // An argument of this kind accepts every literal; the others must match the literal's form.
  const bool any = kind == ArgKind::value;
  if (literal == "null")
    return any || kind == ArgKind::optional_text || kind == ArgKind::optional_flag ||
           kind == ArgKind::optional_record;
  if (literal == "true" || literal == "false") {
    return any || kind == ArgKind::flag || kind == ArgKind::optional_flag;
  }
  if (literal.starts_with('"') || literal.starts_with('\'')) {
    return any || kind == ArgKind::text || kind == ArgKind::optional_text;
  }
  if (literal.starts_with('[')) return any || kind == ArgKind::texts;
  if (literal.starts_with('{'))
    return any || kind == ArgKind::record || kind == ArgKind::optional_record;
  // What is left after the tests above is a bare word, such as a number.
  return any || kind == ArgKind::whole;
}

// The read table as one line per command, `method: name(key, key = fallback)`, or the error.
std::string shown(const std::expected<std::vector<UiCommand>, std::string>& table) {
  if (!table) return "error: " + table.error();
  std::string out;
  for (const UiCommand& c : *table) {
    std::vector<std::string> args;
    for (const UiArg& a : c.args) args.push_back(a.fallback ? a.key + " = " + *a.fallback : a.key);
    out += fmt::format("{}: {}({})\n", c.method, c.name, fmt::join(args, ", "));
  }
  return out;
}

TEST(UiCommandTable, ReadsTheTableLiteral) {
  struct Case {
    std::string text;
    std::string read;
  };
  const std::vector<Case> cases = {
      {R"ts(
import x from "y";
const OTHER = { no: ["thing", []] };
const TABLE = {
  // a comment, and an entry across lines
  quit: ["desktop_quit", []],
  "send": [
    "thread_send", ["id", 'text',],
  ],
  /* fallbacks */ push: ["thread_push", ["id", ["repository", null], ["range", [1, "a]"]],]],
} as const;
)ts",
       "quit: desktop_quit()\n"
       "send: thread_send(id, text)\n"
       "push: thread_push(id, repository = null, range = [1, \"a]\"])\n"},
      {"const TABLE = {};", ""},
      {"const X = {};", "error: no `const TABLE = {` in the text"},
      {"const TABLE = {\n  quit: [\"desktop_quit\" []],\n};",
       "error: line 2: expected `, [` after a command name"},
      {"const TABLE = {\n  a: [\"open_url\", [\"url]],\n};",
       "error: line 2: expected a closed string"},
      {"const TABLE = {\n  a: [\"open_url\", [[\"url\", [1]]]],\n",
       "error: line 3: expected a name or literal"},
  };
  for (const Case& c : cases) EXPECT_EQ(shown(read_table(c.text)), c.read) << c.text;
}

TEST(UiCommandTable, EveryPageCommandTakesTheCoresKeysInOrder) {
  const std::vector<UiCommand> page = page_table();
  // With an empty table the loop below would compare nothing and pass.
  ASSERT_FALSE(page.empty());
  std::set<std::string> methods;
  for (const UiCommand& command : page) {
    EXPECT_TRUE(methods.insert(command.method).second) << "method twice: " << command.method;
    const app::CommandSpec* spec = app::find_command(command.name);
    if (!spec) {
      ADD_FAILURE() << command.method << " calls " << command.name << ", which the core lacks";
      continue;
    }
    std::vector<std::string> page_keys;
    for (const UiArg& arg : command.args) page_keys.push_back(arg.key);
    std::vector<std::string> core_keys;
    for (const app::ArgSpec& arg : spec->args) core_keys.emplace_back(arg.key);
    // Compares whole vectors, so a missing key, an extra one or a different order each fails.
    EXPECT_EQ(page_keys, core_keys) << command.name;
  }
}

TEST(UiCommandTable, TheCoreTakesEveryValueThePageFillsIn) {
  // Empty, so no mismatch is accepted. Collecting them first lets one failure list every command
  // and key at once.
  const std::set<std::string> refused;
  std::set<std::string> found;
  for (const UiCommand& command : page_table()) {
    const app::CommandSpec* spec = app::find_command(command.name);
    // Arguments are paired by index, which needs equal counts. Commands left out here already fail
    // the key comparison in the test above.
    if (!spec || spec->args.size() != command.args.size()) continue;
    for (size_t i = 0; i < command.args.size(); ++i) {
      const auto& fallback = command.args[i].fallback;
      if (!fallback || takes_fallback(spec->args[i].kind, *fallback)) continue;
      found.insert(fmt::format("{} {}", command.name, command.args[i].key));
    }
  }
  EXPECT_EQ(found, refused);
}

TEST(UiCommandTable, NamesEveryCoreCommandButTheFewThePageNeverCalls) {
  // Commands no page code calls today; a page method for one takes it off this list.
  const std::set<std::string> unnamed_by_page = {"docs_versions", "e2e_report", "pip_windows"};
  std::set<std::string> page_names;
  for (const UiCommand& command : page_table()) page_names.insert(command.name);
  std::set<std::string> unnamed;
  for (const app::CommandSpec& spec : app::command_table()) {
    if (!page_names.contains(std::string(spec.name))) unnamed.emplace(spec.name);
  }
  // Equality works both ways: it fails for a core command that the page newly lacks, and for a
  // listed one that the page now names or the core has dropped.
  EXPECT_EQ(unnamed, unnamed_by_page);
}

}  // namespace
}  // namespace pelko::testing
