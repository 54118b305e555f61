#pragma once
// The byte-level BPE tokenizer of "tokenizer.json", as far as transcription needs it: the id of a
// token's text, and decoding ids back to text with special tokens skipped.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pelko::voice {

class Tokenizer {
 public:
  static std::expected<Tokenizer, std::string> load(const std::filesystem::path& path);
  static std::expected<Tokenizer, std::string> parse(std::string_view json_text);

  std::optional<std::uint32_t> token_id(std::string_view text) const;

  // The text of the ids, special tokens skipped, as UTF-8 (invalid bytes become U+FFFD).
  std::expected<std::string, std::string> decode(const std::vector<std::uint32_t>& ids) const;

 private:
  struct Token {
    std::string bytes;  // the token's bytes, once decoded from the byte-level alphabet
    bool special = false;
    bool known = false;
  };
  std::unordered_map<std::string, std::uint32_t> ids_;
  std::vector<Token> tokens_;  // by id
};

}  // namespace pelko::voice
