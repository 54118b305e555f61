#pragma once
// Base64 of the standard alphabet (RFC 4648, section 4), done by GLib.
#include <optional>
#include <string>
#include <string_view>

namespace pelko::base64 {

// With padding and no line breaks.
std::string encode(std::string_view bytes);

// Forgiving, for pictures and files other programs hand over: ASCII white space and '=' are
// skipped wherever they stand, and a last short group gives the whole bytes it holds. Nothing when
// any other byte is outside the alphabet.
std::optional<std::string> decode(std::string_view text);

// Exact, for keys and signatures: space, tab, CR and LF may stand anywhere, but a last short group
// needs its padding, its unused bits must be zero and nothing may follow. Nothing otherwise.
std::optional<std::string> decode_strict(std::string_view text);

}  // namespace pelko::base64
