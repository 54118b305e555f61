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
// between the quotes.
struct Member {
  enum class Kind { absent, string, object, other };
  Kind kind = Kind::absent;
  std::string_view raw;
  bool escaped = false;
};

// The members parse_claude_event reads from a "stream_event" line.
struct StreamFields {
  Member type;        // .type
  Member parent;      // .parent_tool_use_id
  Member event;       // .event
  Member event_type;  // .event.type
  Member delta;       // .event.delta
  Member delta_type;  // .event.delta.type
  Member text;        // .event.delta.text
};

// Which object is being read, so that its members land in the right fields.
enum class Level { top, event, delta, other };

// A strict one-pass checker of JSON text that keeps the members of StreamFields. Any doubt
// (an escape it does not decode, a real number, a repeated key it reads) makes it give up.
class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}

  bool read_line(StreamFields& out) {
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

  // A string's raw text; `escaped` tells whether it holds any escape.
  bool string(std::string_view& raw, bool& escaped) {
    ++at_;  // the opening quote
    const std::size_t start = at_;
    escaped = false;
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
          case '"':
          case '\\':
          case '/':
          case 'b':
          case 'f':
          case 'n':
          case 'r':
          case 't':
            break;
          default:
            return false;  // \u and anything else go to the full parser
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
    if (peek('-')) ++at_;
    const std::size_t start = at_;
    while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') ++at_;
    const std::size_t digits = at_ - start;
    if (digits == 0 || digits > kQuickDigits) return false;
    if (digits > 1 && s_[start] == '0') return false;
    return !(peek('.') || peek('e') || peek('E'));
  }

  bool array(StreamFields& out, int depth) {
    ++at_;
    skip_space();
    if (peek(']')) {
      ++at_;
      return true;
    }
    for (;;) {
      Member ignored;
      skip_space();
      if (!value(out, Level::other, depth + 1, ignored)) return false;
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
        return nullptr;
      case Level::event:
        if (is(key, "type")) return &out.event_type;
        if (is(key, "delta")) return &out.delta;
        return nullptr;
      case Level::delta:
        if (is(key, "type")) return &out.delta_type;
        if (is(key, "text")) return &out.text;
        return nullptr;
      case Level::other:
        return nullptr;
    }
    return nullptr;
  }

  static Level inner(Level level, std::string_view key) {
    if (level == Level::top && is(key, "event")) return Level::event;
    if (level == Level::event && is(key, "delta")) return Level::delta;
    return Level::other;
  }

  bool object(StreamFields& out, Level level, int depth) {
    ++at_;
    skip_space();
    if (peek('}')) {
      ++at_;
      return true;
    }
    for (;;) {
      skip_space();
      if (!peek('"')) return false;
      std::string_view key;
      bool escaped = false;
      if (!string(key, escaped)) return false;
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
      if (!value(out, slot ? inner(level, key) : Level::other, depth + 1, slot ? *slot : ignored))
        return false;
      skip_space();
      if (peek('}')) {
        ++at_;
        return true;
      }
      if (!peek(',')) return false;
      ++at_;
    }
  }

  bool value(StreamFields& out, Level level, int depth, Member& member) {
    if (depth > kQuickDepth || at_ >= s_.size()) return false;
    switch (s_[at_]) {
      case '"':
        member.kind = Member::Kind::string;
        return string(member.raw, member.escaped);
      case '{':
        member.kind = Member::Kind::object;
        return object(out, level, depth);
      case '[':
        member.kind = Member::Kind::other;
        return array(out, depth);
      case 't':
        member.kind = Member::Kind::other;
        return literal("true");
      case 'f':
        member.kind = Member::Kind::other;
        return literal("false");
      case 'n':
        member.kind = Member::Kind::other;
        return literal("null");
      default:
        member.kind = Member::Kind::other;
        return integer();
    }
  }

  std::string_view s_;
  std::size_t at_ = 0;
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

}  // namespace

QuickLine read_claude_stream_delta(std::string_view line, std::string& text) {
  StreamFields f;
  if (!Scanner(line).read_line(f)) return QuickLine::unread;
  if (!string_is(f.type, "stream_event")) return QuickLine::unread;
  // As parse_claude_event: a subagent's stream events and all but text deltas show nothing.
  if (f.parent.kind == Member::Kind::string) return QuickLine::nothing;
  if (f.event.kind != Member::Kind::object || !string_is(f.event_type, "content_block_delta"))
    return QuickLine::nothing;
  if (f.delta.kind != Member::Kind::object || !string_is(f.delta_type, "text_delta"))
    return QuickLine::nothing;
  // An empty text decodes from an empty raw text only, so nothing is appended for it.
  if (f.text.kind != Member::Kind::string || f.text.raw.empty()) return QuickLine::nothing;
  append_text(f.text, text);
  return QuickLine::delta;
}

std::optional<AgentEvents> read_claude_stream_line(std::string_view line) {
  std::string text;
  switch (read_claude_stream_delta(line, text)) {
    case QuickLine::unread:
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
