#pragma once
// Speech to text: the external transcriber a person names, or the built-in speech model run on
// this machine over a recording's samples.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/lock.h"
#include "voice/tokenizer.h"
#include "voice/whisper_network.h"

namespace pelko::voice {

inline constexpr std::size_t kMinSamples = 4000;
inline constexpr std::size_t kDecodingWindow = 3000;
inline constexpr std::size_t kMaxWindowTokens = 224;
inline constexpr const char* kMissingToken = "The voice model has no token {}.";

inline constexpr const char* kLanguages[] = {"en", "fr", "de", "es", "it", "pt",
                                             "nl", "ar", "zh", "ja", "ru", "pl"};

struct LoadedVoiceModel {
  WhisperNetwork network;
  Tokenizer tokenizer;
  WhisperConfig config;
  std::vector<float> mel_filters;
};

using ModelCache = PoisonMutex<std::optional<LoadedVoiceModel>>;

// PELKO_DESKTOP_TRANSCRIBER when set and not empty.
std::optional<std::string> external_transcriber();

// Runs the program on the WAV file; the text is its standard output, trimmed. A program that ends
// with a failure fails with the first line of its standard error (or a fixed sentence).
std::expected<std::string, std::string> run_external_transcriber(const std::string& program,
                                                                 const std::filesystem::path& wav);

// Reads config.json, tokenizer.json and model.safetensors from the folder. A file that is there
// but cannot be used is deleted, so that the next fetch replaces it; when both read well and do
// not fit each other, only the one at fault (configuration_is_at_fault) goes.
std::expected<LoadedVoiceModel, std::string> load_voice_model(const std::filesystem::path& dir);

// Whether a readable checkpoint that does not fit the configuration is the configuration's fault:
// the checkpoint's own sizes (model width, mel bands, vocabulary, positions, layers) differ from
// those the configuration names. A file without those tensors is no such checkpoint, and one whose
// sizes agree yet does not fit is damaged: the weights are at fault then.
bool configuration_is_at_fault(const SafeTensors& weights, const WhisperConfig& config);

std::expected<std::uint32_t, std::string> special_token_id(const Tokenizer& tokenizer,
                                                           std::string_view text);
std::optional<std::uint32_t> language_token_id(const Tokenizer& tokenizer, std::string_view code);
std::vector<std::uint32_t> language_token_ids(const Tokenizer& tokenizer);

// The candidate with the highest logit in IEEE 754 total order, a later one winning a tie; none
// without candidates.
std::optional<std::uint32_t> best_language_token(const std::vector<std::uint32_t>& candidates,
                                                 std::span<const float> logits);

// Windows decoded together: each holds some 40 MB of audio keys and values at the base model's
// size, and each decoder pass reads the weights once for all of them.
inline constexpr std::size_t kWindowsTogether = 4;

// What a run did: the frames of each window it encoded, the decoder passes it ran (each over one
// or more windows, the language's included), the windows' steps in them (a token of one window
// each) and the audio positions those steps looked at, summed.
struct WhisperWork {
  std::vector<std::size_t> windows;
  std::size_t passes = 0, steps = 0, step_positions = 0;
};

std::expected<std::string, std::string> run_whisper(const LoadedVoiceModel& model,
                                                    const std::vector<float>& samples,
                                                    WhisperWork* work = nullptr);

// Reads the samples, loads the model into the cache when it is empty and runs it. Blocking.
std::expected<std::string, std::string> transcribe_recording(ModelCache& cache,
                                                             const std::filesystem::path& model_dir,
                                                             const std::filesystem::path& wav);

// White space removed at both ends.
std::string trim_text(std::string_view text);

}  // namespace pelko::voice
