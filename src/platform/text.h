#pragma once
// Text helpers that count in Unicode scalar values (characters), not bytes.
// Inputs are expected to be valid UTF-8; `utf8_lossy` makes any byte string so.
#include <cstddef>
#include <string>
#include <string_view>

namespace pelko::text {

// Number of characters.
std::size_t char_count(std::string_view s);

// Byte offset of the character at index `chars` (the size of `s` when past the end).
std::size_t byte_offset(std::string_view s, std::size_t chars);

// The first `chars` characters of `s`.
std::string_view take_chars(std::string_view s, std::size_t chars);

// The characters of `s` from index `start`, `count` of them (or to the end).
std::string_view char_slice(std::string_view s, std::size_t start,
                            std::size_t count = std::string_view::npos);

// Whether the character is Unicode White_Space.
bool is_white_space(char32_t c);

// `s` without leading and trailing Unicode White_Space.
std::string_view trim(std::string_view s);

// Full Unicode lower-casing (one character may become several).
std::string to_lower(std::string_view s);

// Decodes bytes as UTF-8, replacing each maximal invalid subpart with U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Whether the bytes are valid UTF-8.
bool is_valid_utf8(std::string_view bytes);

// Decodes one character at `pos` of valid UTF-8 and advances `pos`.
char32_t next_char(std::string_view s, std::size_t& pos);

// ASCII case only, for protocol words, schemes, host names and file suffixes, where the Unicode
// mapping of `to_lower` must not apply: bytes outside A-Z stay as they are.
constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string ascii_lowered(std::string_view s);
bool ascii_iequals(std::string_view a, std::string_view b);
bool ascii_istarts_with(std::string_view s, std::string_view prefix);

}  // namespace pelko::text
