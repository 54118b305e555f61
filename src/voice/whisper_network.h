#pragma once
// The speech model's network: a convolutional front, a transformer encoder over the log-mel
// spectrogram and a transformer decoder over tokens with attention to the audio features. Weights
// come from a safetensors checkpoint (tensor names under "model.encoder" and "model.decoder"),
// memory-mapped; products run through BLAS.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "voice/safetensors.h"

namespace pelko::voice {

struct WhisperConfig {
  std::size_t num_mel_bins = 0;
  std::size_t max_source_positions = 0;
  std::size_t d_model = 0;
  std::size_t encoder_attention_heads = 0;
  std::size_t encoder_layers = 0;
  std::size_t vocab_size = 0;
  std::size_t max_target_positions = 0;
  std::size_t decoder_attention_heads = 0;
  std::size_t decoder_layers = 0;
  std::vector<std::uint32_t> suppress_tokens;
};

// Every field is required; other keys are ignored. A configuration the network cannot be built
// with (no mel bands, a model width the heads do not divide) is refused here.
std::expected<WhisperConfig, std::string> parse_whisper_config(std::string_view json_text);

// Audio features: one row of d_model values per encoder position.
struct AudioFeatures {
  std::size_t positions = 0;
  std::size_t width = 0;
  std::vector<float> values;
};

class WhisperNetwork;
struct ScreenProjection;

// The decoder's cached keys and values: the audio features' (fixed for a window) and the tokens'
// seen so far.
class DecoderState {
 public:
  std::size_t length() const { return length_; }
  // Forgets the tokens; the audio features' keys and values stay, for another run over the same
  // window that is not fresh.
  void restart() {
    length_ = 0;
    for (auto& layer : layers_) layer.self_k.clear(), layer.self_v.clear();
  }

 private:
  friend class WhisperNetwork;
  friend struct DecoderRun;
  struct Layer {
    // Rows of positions, but cross_k: each head's block of columns (head, column, position).
    std::vector<float> self_k, self_v, cross_k, cross_v;
  };
  std::vector<Layer> layers_;
  std::size_t length_ = 0;
  std::size_t audio_positions_ = 0;
};

// One window's part of a decoder run over several windows at once.
struct DecoderInput {
  std::span<const std::uint32_t> tokens;
  const AudioFeatures* features = nullptr;
  bool fresh = false;
  DecoderState* state = nullptr;
};

class WhisperNetwork {
 public:
  // Checks every tensor's shape against the configuration.
  static std::expected<WhisperNetwork, std::string> build(SafeTensors weights,
                                                          const WhisperConfig& config);
  static std::expected<WhisperNetwork, std::string> load(const std::filesystem::path& safetensors,
                                                         const WhisperConfig& config);

  WhisperNetwork(WhisperNetwork&&) noexcept = default;
  WhisperNetwork& operator=(WhisperNetwork&&) noexcept = default;

  // Encodes frames [first, first + count) of a band-major spectrogram with `total_frames` frames.
  std::expected<AudioFeatures, std::string> encode(const std::vector<float>& mel,
                                                   std::size_t total_frames, std::size_t first,
                                                   std::size_t count) const;

  // Runs the decoder over `tokens`: with `fresh`, from the start (the state is reset to these
  // features); otherwise only over the tokens past the state's length. Answers the hidden states
  // of the tokens it ran over, one row of d_model values each.
  std::expected<std::vector<float>, std::string> decode(const std::vector<std::uint32_t>& tokens,
                                                        const AudioFeatures& features, bool fresh,
                                                        DecoderState& state) const;

  // decode() over several windows at once, each with a state of its own: every weight is read
  // once for all of them. Each window's answer is the one decode() gives it alone, to the bit,
  // and so is one run over a window's tokens and runs over them a few at a time.
  std::expected<std::vector<std::vector<float>>, std::string> decode(
      std::span<const DecoderInput> inputs) const;

  // The logits over the vocabulary of one hidden state.
  std::vector<float> logits(std::span<const float> hidden) const;

  // The token whose logit plus `bias` (one value per token: 0, or minus infinity for a token that
  // may not be chosen) is highest, the first one winning a tie: the answer the full logits give.
  // A copy of the output projection in bytes and a bound on its error screen out the tokens that
  // cannot win; only the few that may are computed in full.
  std::uint32_t best_token(std::span<const float> hidden, std::span<const float> bias) const;
  // best_token() for each of several hidden states (rows of d_model values), every row of the
  // copy in bytes read once for all of them.
  std::vector<std::uint32_t> best_tokens(std::span<const float> hiddens,
                                         std::span<const float> bias) const;

  const WhisperConfig& config() const { return config_; }

 private:
  struct Linear {
    std::span<const float> w, b;  // w: out x in; b may be empty
    std::size_t out = 0, in = 0;
  };
  struct Norm {
    std::span<const float> w, b;
  };
  struct Attention {
    Linear q, k, v, o;
  };
  struct EncoderLayer {
    Norm attn_norm, ffn_norm;
    Attention attn;
    Linear fc1, fc2;
  };
  struct DecoderLayer {
    Norm attn_norm, cross_norm, ffn_norm;
    Attention attn, cross;
    Linear fc1, fc2;
  };

  static constexpr std::size_t kMostCandidates = 64;

  WhisperNetwork() = default;
  std::uint32_t best_of_all(std::span<const float> hidden, std::span<const float> bias) const;

  WhisperConfig config_;
  std::shared_ptr<SafeTensors> weights_;
  std::shared_ptr<std::list<std::vector<float>>> converted_;  // tensors that could not be mapped
  Linear conv1_, conv2_;                                      // w: out x (in * 3)
  std::span<const float> encoder_positions_;
  std::vector<EncoderLayer> encoder_;
  Norm encoder_norm_;
  std::span<const float> token_embedding_, decoder_positions_, output_projection_;
  // None without AVX2, or when a weight is not finite.
  std::shared_ptr<const ScreenProjection> screen_;
  std::vector<DecoderLayer> decoder_;
  Norm decoder_norm_;

  friend struct NetworkBuilder;
  friend struct DecoderRun;
};

}  // namespace pelko::voice
