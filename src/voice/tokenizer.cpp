/*
 * Reads a tokenizer's JSON into two tables, one from a token's written text to its id and one from
 * an id to the bytes it stands for. parse fills both, first from the vocabulary, whose entries are
 * translated out of the byte-level alphabet, then from the added tokens, which are taken
 * literally. token_id uses the first table, and decode joins bytes from the second before making
 * text of them.
 */
#include "voice/tokenizer.h"

#include <fmt/format.h>
#include <glib.h>

#include <array>
#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "platform/text.h"

namespace pelko::voice {

namespace {

// The table is indexed by id, so one huge id would otherwise make it grow to match. The largest id
// accepted is 4194303.
constexpr std::uint32_t kMaxTokens = 1u << 22;

// The byte-level alphabet: printable bytes stand for themselves, the others are shifted to code
// points from 256 on, in byte order.
std::unordered_map<std::uint32_t, unsigned char> byte_alphabet() {
  std::unordered_map<std::uint32_t, unsigned char> map;
  auto printable = [](int b) {
    return (b >= '!' && b <= '~') || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE && b <= 0xFF);
  };
  std::uint32_t shifted = 256;
  for (int b = 0; b < 256; ++b) {
    // Bytes 0 to 32 are all shifted, so the space, byte 32, becomes 256 + 32 = 288, or U+0120. The
    // map is keyed by code point because only decoding is needed.
    const std::uint32_t cp = printable(b) ? static_cast<std::uint32_t>(b) : shifted++;
    map.emplace(cp, static_cast<unsigned char>(b));
  }
  return map;
}

// The bytes a vocabulary entry stands for; none when it uses a code point outside the alphabet.
std::optional<std::string> alphabet_bytes(std::string_view text) {
  static const auto alphabet = byte_alphabet();
  // The GLib macros that step through the text assume valid UTF-8, so this check has to come
  // first.
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return std::nullopt;
  std::string out;
  for (const char* p = text.data(); p < text.data() + text.size(); p = g_utf8_next_char(p)) {
    auto it = alphabet.find(g_utf8_get_char(p));
    if (it == alphabet.end()) return std::nullopt;
    out.push_back(static_cast<char>(it->second));
  }
  return out;
}

std::string bad(std::string_view what) {
  return fmt::format("The voice model's tokenizer is damaged: {}.", what);
}

}  // namespace

std::expected<Tokenizer, std::string> Tokenizer::load(const std::filesystem::path& path) {
  auto text = files::read_file(path);
  if (!text) return std::unexpected(std::move(text.error()));
  return parse(*text);
}

std::expected<Tokenizer, std::string> Tokenizer::parse(std::string_view json_text) {
  auto doc = nlohmann::json::parse(json_text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::unexpected(bad("it is not JSON"));
  auto model = doc.find("model");
  if (model == doc.end() || !model->is_object() || !model->contains("vocab") ||
      !(*model)["vocab"].is_object())
    return std::unexpected(bad("it has no vocabulary"));

  Tokenizer t;
  auto place = [&t](std::uint64_t id, std::string text, Token token) -> std::optional<std::string> {
    if (id >= kMaxTokens) return bad(fmt::format("the id {} is too large", id));
    // Ids may come in any order; slots skipped over stay unknown, and decode refuses them.
    if (t.tokens_.size() <= id) t.tokens_.resize(id + 1);
    token.known = true;
    t.tokens_[id] = std::move(token);
    // The key is the text as written in the file, not its decoded bytes. A text placed again takes
    // the newer id, so an added token wins over a vocabulary entry of the same text.
    t.ids_[std::move(text)] = static_cast<std::uint32_t>(id);
    return std::nullopt;
  };
  for (const auto& [text, id] : (*model)["vocab"].items()) {
    if (!id.is_number_unsigned()) return std::unexpected(bad(fmt::format("{} has no id", text)));
    auto bytes = alphabet_bytes(text);
    // A vocabulary entry outside the byte alphabet stands for its own text.
    if (auto e = place(id.get<std::uint64_t>(), text, {bytes.value_or(text), false}))
      return std::unexpected(*e);
  }
  // Added tokens are optional, but a malformed one fails the whole load. A missing special flag
  // counts as false, so that token's content shows up in decoded text.
  if (auto added = doc.find("added_tokens"); added != doc.end() && added->is_array()) {
    for (const auto& a : *added) {
      if (!a.is_object() || !a.contains("id") || !a["id"].is_number_unsigned() ||
          !a.contains("content") || !a["content"].is_string())
        return std::unexpected(bad("an added token lacks its id or content"));
      const bool special = a.value("special", false);
      std::string content = a["content"].get<std::string>();
      if (auto e = place(a["id"].get<std::uint64_t>(), content, {content, special}))
        return std::unexpected(*e);
    }
  }
  return t;
}

std::optional<std::uint32_t> Tokenizer::token_id(std::string_view text) const {
  auto it = ids_.find(std::string(text));
  if (it == ids_.end()) return std::nullopt;
  return it->second;
}

std::expected<std::string, std::string> Tokenizer::decode(
    const std::vector<std::uint32_t>& ids) const {
  std::string bytes;
  for (std::uint32_t id : ids) {
    if (id >= tokens_.size() || !tokens_[id].known)
      return std::unexpected(fmt::format("The voice model's tokenizer has no token {}.", id));
    if (tokens_[id].special) continue;
    bytes += tokens_[id].bytes;
  }
  // Converted only once all bytes are joined, since a character may be split between tokens: C3
  // from one and A9 from the next make "é", but apart each would be invalid.
  return text::utf8_lossy(bytes);
}

}  // namespace pelko::voice
