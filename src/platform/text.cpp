/*
 * Counts, cuts, trims, lower-cases and repairs UTF-8 text. Character positions come from counting
 * the bytes that are not continuation bytes, and the slicing functions all rest on that one scan.
 * Trimming and lower-casing decode with next_char, which does not validate, so bytes that may be
 * malformed must pass through utf8_lossy first. Functions that return a view point into the
 * caller's text, which has to outlive the result.
 */
#include "platform/text.h"

#include <glib.h>

#include <algorithm>

namespace pelko::text {

namespace {

// Continuation bytes have the bit form 10xxxxxx: in C3 A9 the second byte matches and the first
// does not.
inline bool is_continuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

// Length of a valid sequence starting at `i`, or 0 with `bad` set to the length of the maximal
// invalid subpart (at least 1), following the Unicode recommendation for U+FFFD substitution.
std::size_t valid_sequence(std::string_view s, std::size_t i, std::size_t& bad) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t n = s.size();
  unsigned char c = p[i];
  bad = 1;
  if (c < 0x80) return 1;
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 could only begin overlong forms of ASCII characters, so two-byte sequences start at
  // C2.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    // After E0, a second byte below A0 would be an overlong form; after ED, one above 9F would
    // encode a surrogate (D800 to DFFF).
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    // After F0, a second byte below 90 would be overlong; after F4, one above 8F would pass
    // U+10FFFF.
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < len; ++k) {
    if (i + k >= n) {
      bad = k;
      return 0;
    }
    unsigned char b = p[i + k];
    bool ok = (k == 1) ? (b >= lo && b <= hi) : is_continuation(b);
    if (!ok) {
      // The byte that broke the sequence is not counted, so it is read again as a possible start:
      // in E2 82 41, bad is 2 and 41 survives as the letter A.
      bad = k;
      return 0;
    }
  }
  return len;
}

}  // namespace

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += !is_continuation(c);
  return n;
}

// For the bytes 61 C3 A9 62, index 2 gives offset 3: 61 and C3 are counted, A9 is skipped, and 62
// is reached with seen at 2.
std::size_t byte_offset(std::string_view s, std::size_t chars) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (is_continuation(static_cast<unsigned char>(s[i]))) continue;
    if (seen == chars) return i;
    ++seen;
  }
  return s.size();
}

std::string_view take_chars(std::string_view s, std::size_t chars) {
  return s.substr(0, byte_offset(s, chars));
}

std::string_view char_slice(std::string_view s, std::size_t start, std::size_t count) {
  // A start past the end yields s.size(), which substr accepts, so the result is empty rather than
  // an exception.
  std::size_t b = byte_offset(s, start);
  std::string_view rest = s.substr(b);
  if (count == std::string_view::npos) return rest;
  return take_chars(rest, count);
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// `pos` must be below the size and on a character's first byte, as that byte alone decides the
// length. For C3 A9 the length is 2 and the mask 0x1F, leaving 3; shifting by 6 and adding 0x29
// gives U+00E9.
char32_t next_char(std::string_view s, std::size_t& pos) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  unsigned char c = p[pos];
  if (c < 0x80) {
    ++pos;
    return c;
  }
  int len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
  char32_t cp = c & (0x7F >> len);
  for (int k = 1; k < len && pos + k < s.size(); ++k) cp = (cp << 6) | (p[pos + k] & 0x3F);
  pos += len;
  return cp;
}

std::string_view trim(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t next = start;
    if (!is_white_space(next_char(s, next))) break;
    start = next;
  }
  std::size_t end = s.size();
  while (end > start) {
    // Steps back to the first byte of the last character, so that a trailing no-break space (C2
    // A0) is tested as one character.
    std::size_t b = end - 1;
    while (b > start && is_continuation(static_cast<unsigned char>(s[b]))) --b;
    std::size_t probe = b;
    if (!is_white_space(next_char(s, probe))) break;
    end = b;
  }
  return s.substr(start, end - start);
}

namespace {

bool is_cased(char32_t c) {
  return g_unichar_isupper(c) || g_unichar_islower(c) || g_unichar_istitle(c);
}

bool is_case_ignorable(char32_t c) {
  switch (g_unichar_type(c)) {
    case G_UNICODE_NON_SPACING_MARK:
    case G_UNICODE_ENCLOSING_MARK:
    case G_UNICODE_FORMAT:
    case G_UNICODE_MODIFIER_LETTER:
    case G_UNICODE_MODIFIER_SYMBOL:
      return true;
    default:
      return c == 0x27 || c == 0x2E || c == 0x3A || c == 0xB7 || c == 0x2019;
  }
}

// Unicode's Final_Sigma: a cased letter before (skipping case-ignorables), none after.
bool is_final_sigma(std::string_view s, std::size_t start, std::size_t end) {
  bool before = false;
  for (std::size_t b = start; b > 0;) {
    --b;
    while (b > 0 && is_continuation(static_cast<unsigned char>(s[b]))) --b;
    std::size_t p = b;
    char32_t c = next_char(s, p);
    if (is_case_ignorable(c)) continue;
    before = is_cased(c);
    break;
  }
  if (!before) return false;
  for (std::size_t p = end; p < s.size();) {
    char32_t c = next_char(s, p);
    if (is_case_ignorable(c)) continue;
    return !is_cased(c);
  }
  // Only case-ignorable characters follow, so the sigma ends its word. Of the two in "ΣΑΣ", the
  // first has already returned false for want of a letter before it, and the last arrives here.
  return true;
}

void append_lower(std::string& out, std::string_view part) {
  if (part.empty()) return;
  // The length is passed because a view need not end in a zero byte; g_autofree releases GLib's
  // copy on return.
  g_autofree char* lowered = g_utf8_strdown(part.data(), static_cast<gssize>(part.size()));
  if (lowered) out += lowered;
}

}  // namespace

// GLib's strdown does the full mapping, but takes every capital sigma at a word's end as final;
// the sigma is therefore decided here by the Unicode rule.
std::string to_lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // Start of the text not yet lowered. Everything between two capital sigmas (U+03A3) goes to GLib
  // in one piece, so GLib never sees a capital sigma.
  std::size_t run = 0;
  for (std::size_t pos = 0; pos < s.size();) {
    std::size_t start = pos;
    char32_t c = next_char(s, pos);
    if (c != 0x3A3) continue;
    append_lower(out, s.substr(run, start - run));
    // Writes U+03C2 for a final sigma, else U+03C3. The context is read from `s`, not from the
    // output, so the neighbours are still in their original form.
    out += is_final_sigma(s, start, pos) ? "\xCF\x82" : "\xCF\x83";
    run = pos;
  }
  append_lower(out, s.substr(run));
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  return g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr);
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t bad = 1;
    std::size_t len = valid_sequence(bytes, i, bad);
    if (len) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      // At least 1, so the loop moves on with each pass. C0 AF becomes two U+FFFD, as neither byte
      // can start a sequence, while a cut-off E2 82 becomes one.
      i += bad;
    }
  }
  return out;
}

std::string ascii_lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  // The sizes are compared first, as std::equal reads as many characters from `b` as `a` has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

bool ascii_istarts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && ascii_iequals(s.substr(0, prefix.size()), prefix);
}

}  // namespace pelko::text
