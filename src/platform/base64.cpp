/*
 * Encodes and decodes base64 through GLib, with two decoders that differ in what they let through.
 * Both gather the alphabet bytes of the text into a string of digits and hand it to decode_digits;
 * the strict one first checks the end of the text, which decode_digits would repair without a
 * word.
 */
#include "platform/base64.h"

#include <glib.h>

namespace pelko::base64 {

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value of an alphabet byte, or -1.
int digit(char c) {
  const auto at = kAlphabet.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

// Decodes alphabet bytes alone; a last group of one byte holds no whole byte and is dropped.
std::string decode_digits(std::string digits) {
  // GLib's step function gives bytes only for full groups of four, so a short group is padded
  // first: "QUI" becomes "QUI=" and yields two bytes.
  if (digits.size() % 4 == 1) digits.pop_back();
  while (digits.size() % 4 != 0) digits.push_back('=');
  // Room for three bytes per group and three to spare; it is cut to the count really written
  // below.
  std::string out(digits.size() / 4 * 3 + 3, '\0');
  gint state = 0;
  guint save = 0;
  gsize n = g_base64_decode_step(digits.data(), digits.size(),
                                 reinterpret_cast<guchar*>(out.data()), &state, &save);
  out.resize(n);
  return out;
}

}  // namespace

std::string encode(std::string_view bytes) {
  // g_autofree releases GLib's buffer on return, so the text is copied into a string first.
  g_autofree gchar* text =
      g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  return text ? std::string(text) : std::string();
}

std::optional<std::string> decode(std::string_view text) {
  std::string digits;
  digits.reserve(text.size());
  for (char c : text) {
    if (digit(c) >= 0) {
      digits.push_back(c);
    } else if (c != '=' && c != ' ' && c != '\t' && c != '\n' && c != '\f' && c != '\r') {
      return std::nullopt;
    }
  }
  return decode_digits(std::move(digits));
}

std::optional<std::string> decode_strict(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  std::string digits;
  digits.reserve(text.size());
  std::size_t pos = 0;
  for (; pos < text.size(); ++pos) {
    if (digit(text[pos]) >= 0) {
      digits.push_back(text[pos]);
    } else if (!blank(text[pos])) {
      break;
    }
  }
  // A last group of two digits carries 4 unused bits and two '='; of three, 2 bits and one '='.
  const std::size_t tail = digits.size() % 4;
  // One digit carries 6 bits, which is less than a byte.
  if (tail == 1) return std::nullopt;
  if (tail != 0) {
    // "QQ==" passes, as Q is 16 and its low four bits are zero; "QR==" is refused, as R is 17 and
    // leaves a 1.
    const int unused = digit(digits.back()) & (tail == 2 ? 0xF : 0x3);
    if (unused != 0) return std::nullopt;
  }
  // Only '=' counts as padding, though blanks may stand between. A full last group expects none,
  // so in "QUJD=" the '=' is left over and refused at the end.
  for (std::size_t padding = tail == 0 ? 0 : 4 - tail; padding > 0; ++pos) {
    if (pos == text.size()) return std::nullopt;
    if (text[pos] == '=') {
      --padding;
    } else if (!blank(text[pos])) {
      return std::nullopt;
    }
  }
  while (pos < text.size() && blank(text[pos])) ++pos;
  if (pos != text.size()) return std::nullopt;
  return decode_digits(std::move(digits));
}

}  // namespace pelko::base64
