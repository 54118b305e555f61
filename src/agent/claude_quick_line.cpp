#include "agent/claude_quick_line.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace pelko::agent {

namespace {

// Containers around a value past which the quick reader leaves the line to the full parser.
constexpr int kQuickDepth = 32;
// Digits of an integer past which the quick reader leaves the line to the full parser.
constexpr std::size_t kQuickDigits = 18;

// Whether `s` is the literal `word`, compared eight bytes at a time at a length known when
// compiled, without a call.
template <std::size_t N>
bool is(std::string_view s, const char (&word)[N]) {
  constexpr std::size_t kSize = N - 1;
  if (s.size() != kSize) return false;
  std::size_t at = 0;
  for (; at + 8 <= kSize; at += 8) {
    std::uint64_t a;
    std::uint64_t b;
    std::memcpy(&a, s.data() + at, 8);
    std::memcpy(&b, word + at, 8);
    if (a != b) return false;
  }
  for (; at < kSize; ++at) {
    if (s[at] != word[at]) return false;
  }
  return true;
}

// Whether any of the eight bytes of `word` ends or escapes a string's text, or may not stand in
// it: a quote, a backslash or a control character.
bool has_special_byte(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHighs = 0x8080808080808080;
  auto has_zero = [](std::uint64_t x) { return (x - kOnes) & ~x & kHighs; };
  const std::uint64_t below_space = (word - kOnes * 0x20) & ~word & kHighs;
  return (has_zero(word ^ (kOnes * '"')) | has_zero(word ^ (kOnes * '\\')) | below_space) != 0;
}

// One member the reader looks at: what kind of value it held and, for a string, its raw text
// between the quotes; for any other value, its whole text.
struct Member {
  enum class Kind { absent, string, object, array, true_value, other };
  Kind kind = Kind::absent;
  std::string_view raw;
  bool escaped = false;
  bool unicode = false;     // a string holding a \u escape
  std::size_t members = 0;  // an array's elements
  // Its text (a string's with its quotes) is the text dump writes for the value it parses to:
  // compact, keys once each in ascending order, escapes as dump writes them, no -0.
  bool canonical = false;
};

// The members parse_claude_event reads from a "stream_event" line, and from an "assistant" or
// "user" line whose one content block starts or ends a tool.
struct StreamFields {
  Member type;               // .type
  Member parent;             // .parent_tool_use_id
  Member event;              // .event
  Member event_type;         // .event.type
  Member delta;              // .event.delta
  Member delta_type;         // .event.delta.type
  Member text;               // .event.delta.text
  Member message;            // .message
  Member content;            // .message.content
  Member block_type;         // .message.content[0].type
  Member block_id;           // .message.content[0].id
  Member block_name;         // .message.content[0].name
  Member block_input;        // .message.content[0].input
  Member block_tool_use;     // .message.content[0].tool_use_id
  Member block_content;      // .message.content[0].content
  Member block_is_error;     // .message.content[0].is_error
  Member tool_use_result;    // .tool_use_result
  Member tool_result_usage;  // .tool_use_result.usage
};

// Which object is being read, so that its members land in the right fields.
enum class Level { top, event, delta, message, content, block, tool_use_result, other };

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

unsigned hex_value(std::string_view four) {
  unsigned v = 0;
  for (char c : four) {
    v <<= 4;
    if (c >= '0' && c <= '9') {
      v |= static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      v |= static_cast<unsigned>(c - 'a' + 10);
    } else {
      v |= static_cast<unsigned>(c - 'A' + 10);
    }
  }
  return v;
}

// Whether dump writes the code point as a \u escape: a control character without a short one.
bool dumped_as_unicode(unsigned cp) {
  return cp < 0x20 && cp != '\b' && cp != '\t' && cp != '\n' && cp != '\f' && cp != '\r';
}

// Whether `four` are the four lower-case hex digits dump writes for `cp`.
bool is_dumped_hex(std::string_view four, unsigned cp) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  for (int i = 3; i >= 0; --i, cp >>= 4) {
    if (four[static_cast<std::size_t>(i)] != kDigits[cp & 0xF]) return false;
  }
  return true;
}

// A code point of the Basic Multilingual Plane outside the surrogates, as UTF-8.
void append_utf8(unsigned cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// A strict one-pass checker of JSON text that keeps the members of StreamFields. Any doubt
// (an escape it does not decode, a real number, a repeated key it reads) makes it give up.
class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}

  bool read_line(StreamFields& out) {
    switch (delta_line(out)) {
      case Head::read:
        skip_space();
        return at_ == s_.size();
      case Head::failed:
        return false;
      case Head::other:
        break;
    }
    skip_space();
    if (!peek('{')) return false;
    Member top;
    if (!value(out, Level::top, 0, top)) return false;
    skip_space();
    return at_ == s_.size();
  }

 private:
  bool peek(char c) const { return at_ < s_.size() && s_[at_] == c; }

  void skip_space() {
    while (at_ < s_.size()) {
      char c = s_[at_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++at_;
      canonical_ = false;
    }
  }

  template <std::size_t N>
  bool literal(const char (&word)[N]) {
    if (!is(s_.substr(at_, N - 1), word)) return false;
    at_ += N - 1;
    return true;
  }

  // Past the bytes of a string's text that need no look, eight at a time.
  void skip_plain() {
    while (at_ + 8 <= s_.size()) {
      std::uint64_t word;
      std::memcpy(&word, s_.data() + at_, 8);
      if (has_special_byte(word)) return;
      at_ += 8;
    }
  }

  // A string's raw text; `escaped` tells whether it holds any escape, `unicode` whether a \u one.
  // A \u escape of a surrogate is left to the full parser, which pairs them.
  bool string(std::string_view& raw, bool& escaped, bool& unicode) {
    ++at_;  // the opening quote
    const std::size_t start = at_;
    escaped = false;
    unicode = false;
    skip_plain();
    while (at_ < s_.size()) {
      const auto c = static_cast<unsigned char>(s_[at_]);
      if (c == '"') {
        raw = s_.substr(start, at_ - start);
        ++at_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        if (at_ + 1 >= s_.size()) return false;
        switch (s_[at_ + 1]) {
          case '/':
            canonical_ = false;  // dump writes it plain
            break;
          case '"':
          case '\\':
          case 'b':
          case 'f':
          case 'n':
          case 'r':
          case 't':
            break;
          case 'u': {
            if (at_ + 6 > s_.size()) return false;
            const std::string_view four = s_.substr(at_ + 2, 4);
            for (char h : four) {
              if (!is_hex(h)) return false;
            }
            const unsigned cp = hex_value(four);
            if (cp >= 0xD800 && cp <= 0xDFFF) return false;
            // dump writes \u only for a control character without a short escape, in lower case.
            if (!dumped_as_unicode(cp) || !is_dumped_hex(four, cp)) canonical_ = false;
            unicode = true;
            escaped = true;
            at_ += 6;
            skip_plain();
            continue;
          }
          default:
            return false;
        }
        escaped = true;
        at_ += 2;
        skip_plain();
        continue;
      }
      ++at_;
    }
    return false;
  }

  // An integer of a few digits: -?(0|[1-9][0-9]*), not followed by a fraction or exponent.
  bool integer() {
    const bool negative = peek('-');
    if (negative) ++at_;
    const std::size_t start = at_;
    while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') ++at_;
    const std::size_t digits = at_ - start;
    if (digits == 0 || digits > kQuickDigits) return false;
    if (digits > 1 && s_[start] == '0') return false;
    if (negative && s_[start] == '0') canonical_ = false;  // -0 is dumped as 0
    return !(peek('.') || peek('e') || peek('E'));
  }

  // An array's elements; of the message's content, the first is read as a block.
  bool array(StreamFields& out, Level level, int depth, Member& member) {
    ++at_;
    skip_space();
    if (peek(']')) {
      ++at_;
      return true;
    }
    for (;;) {
      Member ignored;
      skip_space();
      const Level element =
          level == Level::content && member.members == 0 ? Level::block : Level::other;
      if (!value(out, element, depth + 1, ignored)) return false;
      ++member.members;
      skip_space();
      if (peek(']')) {
        ++at_;
        return true;
      }
      if (!peek(',')) return false;
      ++at_;
    }
  }

  // The field of `out` that the member `key` of an object at `level` fills, if any.
  static Member* field(StreamFields& out, Level level, std::string_view key) {
    switch (level) {
      case Level::top:
        if (is(key, "type")) return &out.type;
        if (is(key, "parent_tool_use_id")) return &out.parent;
        if (is(key, "event")) return &out.event;
        if (is(key, "message")) return &out.message;
        if (is(key, "tool_use_result")) return &out.tool_use_result;
        return nullptr;
      case Level::event:
        if (is(key, "type")) return &out.event_type;
        if (is(key, "delta")) return &out.delta;
        return nullptr;
      case Level::delta:
        if (is(key, "type")) return &out.delta_type;
        if (is(key, "text")) return &out.text;
        return nullptr;
      case Level::message:
        if (is(key, "content")) return &out.content;
        return nullptr;
      case Level::block:
        if (is(key, "type")) return &out.block_type;
        if (is(key, "id")) return &out.block_id;
        if (is(key, "name")) return &out.block_name;
        if (is(key, "input")) return &out.block_input;
        if (is(key, "tool_use_id")) return &out.block_tool_use;
        if (is(key, "content")) return &out.block_content;
        if (is(key, "is_error")) return &out.block_is_error;
        return nullptr;
      case Level::tool_use_result:
        if (is(key, "usage")) return &out.tool_result_usage;
        return nullptr;
      case Level::content:
      case Level::other:
        return nullptr;
    }
    return nullptr;
  }

  static Level inner(Level level, std::string_view key) {
    if (level == Level::top) {
      if (is(key, "event")) return Level::event;
      if (is(key, "message")) return Level::message;
      if (is(key, "tool_use_result")) return Level::tool_use_result;
    }
    if (level == Level::event && is(key, "delta")) return Level::delta;
    if (level == Level::message && is(key, "content")) return Level::content;
    return Level::other;
  }

  bool object(StreamFields& out, Level level, int depth) {
    ++at_;
    skip_space();
    if (peek('}')) {
      ++at_;
      return true;
    }
    skip_space();
    std::string_view last_key;
    if (!member(out, level, depth, last_key)) return false;
    return rest_of_object(out, level, depth, last_key);
  }

  // The members of an object after one was read, up to its closing brace; `last_key` is the
  // key read last.
  bool rest_of_object(StreamFields& out, Level level, int depth, std::string_view last_key) {
    for (;;) {
      skip_space();
      if (peek('}')) {
        ++at_;
        return true;
      }
      if (!peek(',')) return false;
      ++at_;
      skip_space();
      if (!member(out, level, depth, last_key)) return false;
    }
  }

  // One key and its value, of an object at `level`; `last_key` is the key before it (none for
  // the first), and becomes this one.
  bool member(StreamFields& out, Level level, int depth, std::string_view& last_key) {
    if (!peek('"')) return false;
    std::string_view key;
    bool escaped = false;
    bool unicode = false;
    if (!string(key, escaped, unicode)) return false;
    // dump writes the keys in ascending byte order, each once.
    if (escaped || (last_key.data() && key <= last_key)) canonical_ = false;
    last_key = key;
    // A key with an escape might name a member read here in another spelling.
    if (escaped && level != Level::other) return false;
    skip_space();
    if (!peek(':')) return false;
    ++at_;
    skip_space();
    Member* slot = field(out, level, key);
    // Of a key named twice the last value counts; rather than undo the first, give up.
    if (slot && slot->kind != Member::Kind::absent) return false;
    Member ignored;
    Member& m = slot ? *slot : ignored;
    // Whether a value is written as dump would write it is followed from its start to its end.
    const bool outer_canonical = canonical_;
    canonical_ = true;
    if (!value(out, slot ? inner(level, key) : Level::other, depth + 1, m)) return false;
    m.canonical = canonical_;
    canonical_ = outer_canonical && m.canonical;
    return true;
  }

  // A text delta line as `claude` writes it begins with these bytes, its index between them: such
  // a start is read by comparing them, with the fields set as reading it member by member would.
  static constexpr std::string_view kDeltaHead =
      R"({"type":"stream_event","event":{"type":"content_block_delta","index":)";
  static constexpr std::string_view kDeltaMiddle = R"(,"delta":{"type":"text_delta","text":)";

  enum class Head { other, read, failed };

  // The members of a line that begins as a text delta; `other` (and nothing read) for a line
  // that begins otherwise.
  Head delta_line(StreamFields& out) {
    if (!s_.starts_with(kDeltaHead)) return Head::other;
    at_ = kDeltaHead.size();
    // What fails here fails the member-by-member reading at the same byte.
    if (!integer()) return Head::failed;
    if (s_.substr(at_, kDeltaMiddle.size()) != kDeltaMiddle) {
      at_ = 0;
      return Head::other;
    }
    at_ += kDeltaMiddle.size();
    out.type = Member{.kind = Member::Kind::string, .raw = "stream_event"};
    out.event.kind = Member::Kind::object;
    out.event_type = Member{.kind = Member::Kind::string, .raw = "content_block_delta"};
    out.delta.kind = Member::Kind::object;
    out.delta_type = Member{.kind = Member::Kind::string, .raw = "text_delta"};
    // The text's value, then the rest of the delta, of the event and of the line.
    if (!value(out, Level::other, 3, out.text) || !rest_of_object(out, Level::delta, 2, "text") ||
        !rest_of_object(out, Level::event, 1, "delta") ||
        !rest_of_object(out, Level::top, 0, "event"))
      return Head::failed;
    return Head::read;
  }

  bool value(StreamFields& out, Level level, int depth, Member& member) {
    if (depth > kQuickDepth || at_ >= s_.size()) return false;
    const std::size_t start = at_;
    bool read = false;
    switch (s_[at_]) {
      case '"':
        member.kind = Member::Kind::string;
        return string(member.raw, member.escaped, member.unicode);
      case '{':
        member.kind = Member::Kind::object;
        read = object(out, level, depth);
        break;
      case '[':
        member.kind = Member::Kind::array;
        read = array(out, level, depth, member);
        break;
      case 't':
        member.kind = Member::Kind::true_value;
        read = literal("true");
        break;
      case 'f':
        member.kind = Member::Kind::other;
        read = literal("false");
        break;
      case 'n':
        member.kind = Member::Kind::other;
        read = literal("null");
        break;
      default:
        member.kind = Member::Kind::other;
        read = integer();
        break;
    }
    if (read) member.raw = s_.substr(start, at_ - start);
    return read;
  }

  std::string_view s_;
  std::size_t at_ = 0;
  bool canonical_ = true;  // of the value being read, so far
};

// Appends the text of a string member, its escapes decoded; nothing for any other member.
void append_text(const Member& m, std::string& out) {
  if (m.kind != Member::Kind::string) return;
  if (!m.escaped) {
    out.append(m.raw);
    return;
  }
  for (std::size_t i = 0; i < m.raw.size(); ++i) {
    char c = m.raw[i];
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    switch (m.raw[++i]) {
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'u':
        append_utf8(hex_value(m.raw.substr(i + 1, 4)), out);
        i += 4;
        break;
      default:  // '"', '\\' and '/' stand for themselves
        out.push_back(m.raw[i]);
        break;
    }
  }
}

template <std::size_t N>
bool string_is(const Member& m, const char (&want)[N]) {
  if (m.kind != Member::Kind::string) return false;
  if (!m.escaped) return is(m.raw, want);
  std::string text;
  append_text(m, text);
  return is(text, want);
}

// A string member's decoded text, or none for any other member.
std::optional<std::string> text_of(const Member& m) {
  if (m.kind != Member::Kind::string) return std::nullopt;
  std::string out;
  append_text(m, out);
  return out;
}

// An "assistant" line whose one content block starts a tool, outside a subagent.
bool read_tool_use(const StreamFields& f, AgentEvent& tool, std::string_view* input_json) {
  if (f.parent.kind == Member::Kind::string) return false;
  if (f.block_input.kind == Member::Kind::absent) return false;
  auto id = text_of(f.block_id);
  auto name = text_of(f.block_name);
  if (!id || !name) return false;
  // Only the input, a small part of the line, is parsed as a value (a string's raw text is
  // its text between the quotes), and not even that when its text is the one dump would give.
  Json input;
  const bool as_written =
      input_json && f.block_input.canonical && f.block_input.kind != Member::Kind::string;
  if (as_written) {
    *input_json = f.block_input.raw;
  } else if (auto text = text_of(f.block_input)) {
    input = std::move(*text);
  } else if (auto parsed = parse_json(f.block_input.raw)) {
    input = std::move(*parsed);
  } else {
    return false;
  }
  tool = ToolCall{.tool_id = std::move(*id),
                  .name = std::move(*name),
                  .output = std::nullopt,
                  .input = std::move(input),
                  .is_error = false,
                  .finished = false};
  return true;
}

// A "user" line whose one content block is a tool's text result, without usage.
bool read_tool_result(const StreamFields& f, AgentEvent& tool) {
  if (f.tool_use_result.kind == Member::Kind::object &&
      f.tool_result_usage.kind == Member::Kind::object)
    return false;
  auto id = text_of(f.block_tool_use);
  auto output = text_of(f.block_content);
  if (!id || !output) return false;
  tool = ToolResult{.tool_id = std::move(*id),
                    .output = std::move(*output),
                    .usage = std::nullopt,
                    .is_error = f.block_is_error.kind == Member::Kind::true_value};
  return true;
}

QuickLine read_stream_event(const StreamFields& f, std::string& text) {
  // As parse_claude_event: a subagent's stream events and all but text deltas show nothing.
  if (f.parent.kind == Member::Kind::string) return QuickLine::nothing;
  if (f.event.kind != Member::Kind::object || !string_is(f.event_type, "content_block_delta"))
    return QuickLine::nothing;
  if (f.delta.kind != Member::Kind::object || !string_is(f.delta_type, "text_delta"))
    return QuickLine::nothing;
  // A text with a \u escape is left to the full parser.
  if (f.text.kind == Member::Kind::string && f.text.unicode) return QuickLine::unread;
  // An empty text decodes from an empty raw text only, so nothing is appended for it.
  if (f.text.kind != Member::Kind::string || f.text.raw.empty()) return QuickLine::nothing;
  append_text(f.text, text);
  return QuickLine::delta;
}

}  // namespace

QuickLine read_claude_line(std::string_view line, std::string& text, AgentEvent& tool,
                           std::string_view* input_json) {
  if (input_json) *input_json = {};
  StreamFields f;
  if (!Scanner(line).read_line(f)) return QuickLine::unread;
  if (string_is(f.type, "stream_event")) return read_stream_event(f, text);
  const bool assistant = string_is(f.type, "assistant");
  if (!assistant && !string_is(f.type, "user")) return QuickLine::unread;
  // One content block, the kind a tool's start or end comes in.
  if (f.message.kind != Member::Kind::object || f.content.kind != Member::Kind::array ||
      f.content.members != 1)
    return QuickLine::unread;
  if (assistant) {
    if (!string_is(f.block_type, "tool_use") || !read_tool_use(f, tool, input_json))
      return QuickLine::unread;
  } else if (!string_is(f.block_type, "tool_result") || !read_tool_result(f, tool)) {
    return QuickLine::unread;
  }
  return QuickLine::tool;
}

QuickLine read_claude_stream_delta(std::string_view line, std::string& text) {
  AgentEvent tool;
  const QuickLine read = read_claude_line(line, text, tool);
  return read == QuickLine::tool ? QuickLine::unread : read;
}

std::optional<AgentEvents> read_claude_quick_line(std::string_view line) {
  std::string text;
  AgentEvent tool;
  switch (read_claude_line(line, text, tool)) {
    case QuickLine::unread:
      return std::nullopt;
    case QuickLine::nothing:
      return AgentEvents{};
    case QuickLine::delta:
      return AgentEvents{TextDelta{std::move(text)}};
    case QuickLine::tool:
      return AgentEvents{std::move(tool)};
  }
  return std::nullopt;
}

std::optional<AgentEvents> read_claude_stream_line(std::string_view line) {
  std::string text;
  switch (read_claude_stream_delta(line, text)) {
    case QuickLine::unread:
    case QuickLine::tool:
      return std::nullopt;
    case QuickLine::nothing:
      return AgentEvents{};
    case QuickLine::delta:
      break;
  }
  AgentEvents out;
  out.push_back(TextDelta{std::move(text)});
  return out;
}

}  // namespace pelko::agent
