/*
 * Turns the JSON text of the speech model's configuration into a WhisperConfig, or into a sentence
 * saying what is wrong with it. The counts are read through a table of names and destinations,
 * then the suppressed tokens, and last the values are checked against each other. The first
 * failure ends the parse, so no half-filled configuration gets out.
 */
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "voice/whisper_network.h"

namespace pelko::voice {

namespace {

std::expected<std::size_t, std::string> field(const nlohmann::json& doc, const char* name) {
  auto it = doc.find(name);
  if (it == doc.end())
    return std::unexpected(fmt::format("The voice model's configuration has no field `{}`.", name));
  // Refuses negative numbers, strings and also 3.0, which the parser holds as a floating-point
  // value.
  if (!it->is_number_unsigned())
    return std::unexpected(
        fmt::format("The voice model's configuration field `{}` is not a whole number.", name));
  return it->get<std::size_t>();
}

}  // namespace

std::expected<WhisperConfig, std::string> parse_whisper_config(std::string_view json_text) {
  // With exceptions turned off, malformed text comes back as a discarded value, tested next.
  auto doc = nlohmann::json::parse(json_text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object())
    return std::unexpected(std::string("The voice model's configuration is not a JSON object."));
  WhisperConfig c;
  std::pair<const char*, std::size_t*> fields[] = {
      {"num_mel_bins", &c.num_mel_bins},
      {"max_source_positions", &c.max_source_positions},
      {"d_model", &c.d_model},
      {"encoder_attention_heads", &c.encoder_attention_heads},
      {"encoder_layers", &c.encoder_layers},
      {"vocab_size", &c.vocab_size},
      {"max_target_positions", &c.max_target_positions},
      {"decoder_attention_heads", &c.decoder_attention_heads},
      {"decoder_layers", &c.decoder_layers},
  };
  for (auto [name, slot] : fields) {
    auto v = field(doc, name);
    if (!v) return std::unexpected(v.error());
    *slot = *v;
  }
  auto suppress = doc.find("suppress_tokens");
  if (suppress == doc.end())
    return std::unexpected(
        std::string("The voice model's configuration has no field `suppress_tokens`."));
  if (!suppress->is_array())
    return std::unexpected(
        std::string("The voice model's configuration field `suppress_tokens` is not a list."));
  for (const auto& id : *suppress) {
    // The type is tested first, since get throws on a non-number. Comparing at 64 bits refuses
    // 4294967296, which would otherwise wrap to 0.
    if (!id.is_number_unsigned() || id.get<std::uint64_t>() > 0xFFFFFFFFu)
      return std::unexpected(std::string(
          "The voice model's configuration field `suppress_tokens` holds a bad token id."));
    c.suppress_tokens.push_back(id.get<std::uint32_t>());
  }
  constexpr std::size_t kLimit = 1u << 20;
  if (c.num_mel_bins == 0 || c.d_model == 0 || c.vocab_size == 0 || c.max_source_positions == 0 ||
      c.max_target_positions == 0)
    return std::unexpected(std::string(
        "The voice model's configuration has no mel bands, width, vocabulary or positions."));
  // The zero tests must precede the remainders, which would divide by zero. A width of 512 with 8
  // heads passes, 64 values to each.
  if (c.encoder_attention_heads == 0 || c.decoder_attention_heads == 0 ||
      c.d_model % c.encoder_attention_heads != 0 || c.d_model % c.decoder_attention_heads != 0)
    return std::unexpected(
        std::string("The voice model's attention heads do not divide its width."));
  // Head counts need no limit of their own: they divide a non-zero width, so they cannot exceed
  // it. Zero layers are accepted.
  for (std::size_t v : {c.num_mel_bins, c.d_model, c.vocab_size, c.max_source_positions,
                        c.max_target_positions, c.encoder_layers, c.decoder_layers})
    if (v > kLimit)
      return std::unexpected(std::string("The voice model's configuration is too large."));
  return c;
}

}  // namespace pelko::voice
