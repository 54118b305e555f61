/*
 * Turns a WAV recording into text, through an external program or a Whisper model.
 * transcribe_recording reads the samples, loads the model into a shared cache if it is empty and
 * calls run_whisper, which encodes the sound in windows, detects the language once and decodes
 * groups of windows together, token by token. Loading checks the configuration, tokenizer and
 * weights in turn and deletes a file whose contents prove unusable, while a file that merely
 * cannot be read stays.
 */
#include "voice/transcribe.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "platform/fd.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/text.h"
#include "voice/audio.h"
#include "voice/blas.h"
#include "voice/safetensors.h"

namespace pelko::voice {

namespace fs = std::filesystem;

namespace {

// A file that is there but cannot be used goes, so that the next fetch replaces it.
template <typename T>
std::expected<T, std::string> drop_when_bad(std::expected<T, std::string> outcome,
                                            const fs::path& file) {
  // The outcome passes through unchanged, and a failed deletion is ignored so that it cannot hide
  // the first error.
  if (!outcome) {
    std::error_code ec;
    fs::remove(file, ec);
  }
  return outcome;
}

// The pointer leads into the weights' own table, so it must not be used after they are moved or
// destroyed.
const std::vector<std::size_t>* shape_of(const SafeTensors& weights, const std::string& name) {
  auto it = weights.tensors().find(name);
  return it == weights.tensors().end() ? nullptr : &it->second.shape;
}

// The number of layers under `prefix` ("model.encoder.layers."): one past the highest index.
std::size_t layer_count(const SafeTensors& weights, std::string_view prefix) {
  // The names are sorted, so those sharing the prefix lie together from lower_bound on. They sort
  // as text, with "10" before "2", which is why the highest index is sought rather than the last.
  // "model.encoder.layers.3.fc1.weight" has index 3 and makes the count at least 4; names without
  // digits and a dot after the prefix are passed over.
  std::size_t count = 0;
  for (auto it = weights.tensors().lower_bound(std::string(prefix));
       it != weights.tensors().end() && it->first.starts_with(prefix); ++it) {
    std::string_view rest = std::string_view(it->first).substr(prefix.size());
    std::size_t index = 0;
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9')
      index = index * 10 + static_cast<std::size_t>(rest[digits++] - '0');
    if (digits > 0 && digits < rest.size() && rest[digits] == '.')
      count = std::max(count, index + 1);
  }
  return count;
}

}  // namespace

bool configuration_is_at_fault(const SafeTensors& weights, const WhisperConfig& c) {
  const auto* conv1 = shape_of(weights, "model.encoder.conv1.weight");
  const auto* tokens = shape_of(weights, "model.decoder.embed_tokens.weight");
  const auto* audio = shape_of(weights, "model.encoder.embed_positions.weight");
  const auto* text = shape_of(weights, "model.decoder.embed_positions.weight");
  // Without these the file is no checkpoint of this kind: the weights are at fault.
  if (!conv1 || conv1->size() != 3 || !tokens || tokens->size() != 2 || !audio ||
      audio->size() != 2 || !text || text->size() != 2)
    return false;
  // One mismatch is enough to blame the configuration. The other dimensions are not compared, so a
  // fault in those is put down to the weights.
  return (*conv1)[0] != c.d_model || (*conv1)[1] != c.num_mel_bins ||
         (*tokens)[0] != c.vocab_size || (*audio)[0] != c.max_source_positions ||
         (*text)[0] != c.max_target_positions ||
         layer_count(weights, "model.encoder.layers.") != c.encoder_layers ||
         layer_count(weights, "model.decoder.layers.") != c.decoder_layers;
}

namespace {

// A key of the IEEE 754 total order: larger floats give larger keys.
std::int32_t total_order_key(float f) {
  // Positive floats already order like their bits read as integers. Among negatives the larger
  // magnitude has the larger bits, so the lower 31 are flipped: -1.0 gives 0xC07FFFFF and -2.0
  // gives 0xBFFFFFFF, which is smaller as a signed number. NaNs get a definite place as well.
  auto bits = std::bit_cast<std::int32_t>(f);
  return bits < 0 ? bits ^ std::numeric_limits<std::int32_t>::max() : bits;
}

}  // namespace

std::string trim_text(std::string_view text) {
  return std::string(text::trim(text));
}

std::optional<std::string> external_transcriber() {
  const char* v = std::getenv("PELKO_DESKTOP_TRANSCRIBER");
  // A variable set to the empty string counts as unset.
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

std::expected<std::string, std::string> run_external_transcriber(const std::string& program,
                                                                 const fs::path& wav) {
  process::Command c;
  c.argv = {program, wav.string()};
  c.in = process::Stdio::Inherit;
  auto out = process::run(c);
  if (!out) return std::unexpected(out.error());
  if (!out->status.success()) {
    std::string_view err = out->err;
    // Only the first line of the error output becomes the message; without a newline, find gives
    // npos and the whole output is taken. If that line is blank, the general sentence below is
    // used even when later lines say more.
    std::string first(text::trim(err.substr(0, err.find('\n'))));
    if (!first.empty()) return std::unexpected(text::utf8_lossy(first));
    return std::unexpected(std::string("The transcriber program failed without saying why."));
  }
  return trim_text(text::utf8_lossy(out->out));
}

std::expected<LoadedVoiceModel, std::string> load_voice_model(const fs::path& dir) {
  auto config_text = files::read_file(dir / "config.json");
  if (!config_text) return std::unexpected(config_text.error());
  auto config = drop_when_bad(parse_whisper_config(*config_text), dir / "config.json");
  if (!config) return std::unexpected(config.error());

  auto tokenizer_text = files::read_file(dir / "tokenizer.json");
  if (!tokenizer_text) return std::unexpected(tokenizer_text.error());
  auto tokenizer = drop_when_bad(Tokenizer::parse(*tokenizer_text), dir / "tokenizer.json");
  if (!tokenizer) return std::unexpected(tokenizer.error());

  const fs::path weights = dir / "model.safetensors";
  std::error_code ec;
  // A missing file is answered as ENOENT; so is one whose existence cannot be determined, since
  // exists then gives false.
  if (!fs::exists(weights, ec)) return std::unexpected(fd::errno_text(ENOENT));
  auto checkpoint = drop_when_bad(SafeTensors::open(weights), weights);
  if (!checkpoint) return std::unexpected(checkpoint.error());
  // A library that will not open is no fault of a file: nothing goes.
  if (auto opened = blas::open(); !opened) return std::unexpected(opened.error());
  if (auto opened = open_frame_transform(); !opened) return std::unexpected(opened.error());
  // A readable checkpoint that does not fit: only the file at fault goes, so that good weights
  // are not fetched again for a configuration that names other sizes.
  const fs::path at_fault =
      configuration_is_at_fault(*checkpoint, *config) ? dir / "config.json" : weights;
  // The file at fault is chosen before this call because build takes the checkpoint by move, after
  // which its shapes can no longer be consulted.
  auto network = drop_when_bad(WhisperNetwork::build(std::move(*checkpoint), *config), at_fault);
  if (!network) return std::unexpected(network.error());

  // Needs the configuration, so it comes before the move below.
  auto filters = mel_filter_bank(config->num_mel_bins);
  return LoadedVoiceModel{std::move(*network), std::move(*tokenizer), std::move(*config),
                          std::move(filters)};
}

std::expected<std::uint32_t, std::string> special_token_id(const Tokenizer& tokenizer,
                                                           std::string_view text) {
  if (auto id = tokenizer.token_id(text)) return *id;
  return std::unexpected(fmt::format(kMissingToken, text));
}

std::optional<std::uint32_t> language_token_id(const Tokenizer& tokenizer, std::string_view code) {
  // The code is wrapped in the tokenizer's marker form: "en" is looked up as "<|en|>".
  return tokenizer.token_id(fmt::format("<|{}|>", code));
}

std::vector<std::uint32_t> language_token_ids(const Tokenizer& tokenizer) {
  std::vector<std::uint32_t> ids;
  // Languages the tokenizer does not know are left out, so the list may be shorter than kLanguages
  // or empty.
  for (const char* code : kLanguages)
    if (auto id = language_token_id(tokenizer, code)) ids.push_back(*id);
  return ids;
}

std::optional<std::uint32_t> best_language_token(const std::vector<std::uint32_t>& candidates,
                                                 std::span<const float> logits) {
  std::optional<std::uint32_t> best;
  std::int32_t best_key = 0;
  for (std::uint32_t id : candidates) {
    if (id >= logits.size()) continue;
    const std::int32_t key = total_order_key(logits[id]);
    // With >=, the later of two equal candidates wins. Testing best first lets the first usable
    // candidate in whatever its key, so the result is empty only when no candidate has a logit.
    if (!best || key >= best_key) {
      best = id;
      best_key = key;
    }
  }
  return best;
}

std::expected<std::string, std::string> run_whisper(const LoadedVoiceModel& model,
                                                    const std::vector<float>& samples,
                                                    WhisperWork* work) {
  WhisperWork done;
  // A caller that wants no counts gets a local object, so the counting below needs no null checks.
  if (!work) work = &done;
  // Too short a recording is empty text, not an error, and costs no pass through the network.
  if (samples.size() < kMinSamples) return std::string();
  const WhisperConfig& config = model.config;
  const Spectrogram mel = log_mel_spectrogram(samples, model.mel_filters, config.num_mel_bins);

  std::uint32_t special[4];
  const char* names[] = {"<|startoftranscript|>", "<|endoftext|>", "<|transcribe|>",
                         "<|notimestamps|>"};
  // The order of names must match the structured binding below, which gives the four ids their
  // meaning by position.
  for (int i = 0; i < 4; ++i) {
    auto id = special_token_id(model.tokenizer, names[i]);
    if (!id) return std::unexpected(id.error());
    special[i] = *id;
  }
  const auto [sot, eot, transcribe, no_timestamps] = special;

  // A bias added to the logits: 0 leaves a token alone, minus infinity rules it out. best_tokens
  // can use its quick screen only with these two values and one entry for each vocabulary token;
  // otherwise it computes all logits.
  std::vector<float> suppress(config.vocab_size, 0.0f);
  const float minus_inf = -std::numeric_limits<float>::infinity();
  for (std::uint32_t id : config.suppress_tokens)
    if (id < suppress.size()) suppress[id] = minus_inf;
  // This token belongs in the prompt and must not be chosen as output.
  if (no_timestamps < suppress.size()) suppress[no_timestamps] = minus_inf;
  const std::vector<std::uint32_t> candidates = language_token_ids(model.tokenizer);

  std::string result;
  std::optional<std::uint32_t> language;
  std::vector<std::size_t> window_starts;
  // Windows do not overlap, and the last takes what is left: with W frames to a window, 2W + 5
  // frames start windows at 0, W and 2W, the last holding 5.
  for (std::size_t s = 0; s < mel.frames; s += kDecodingWindow) window_starts.push_back(s);
  for (std::size_t g = 0; g < window_starts.size(); g += kWindowsTogether) {
    const std::size_t n = std::min(kWindowsTogether, window_starts.size() - g);
    std::vector<AudioFeatures> features;
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t s = window_starts[g + i], size = std::min(kDecodingWindow, mel.frames - s);
      // A failure in one window fails the whole transcription; text from earlier groups is not
      // returned.
      auto f = model.network.encode(mel.values, mel.frames, s, size);
      if (!f) return std::unexpected(f.error());
      work->windows.push_back(size);
      features.push_back(std::move(*f));
    }
    std::vector<DecoderState> states(n);
    // Marks the windows whose state has not yet been through the decoder. Language detection
    // clears it for the first window, the loop below for the rest.
    std::vector<bool> fresh(n, true);

    // Runs for the first group only: one pass over the recording's first window with just the
    // start token, whose logits are compared among the language tokens alone. Every later window
    // uses the same answer.
    if (!language) {
      auto hidden = model.network.decode({sot}, features[0], true, states[0]);
      if (!hidden) return std::unexpected(hidden.error());
      ++work->passes;
      ++work->steps;
      work->step_positions += features[0].positions;
      auto logits = model.network.logits(*hidden);
      // Falling back to the start token when there is no candidate still sets the language, so
      // detection is not repeated for the next group.
      language = best_language_token(candidates, logits).value_or(sot);
      // The window's audio keys and values serve its transcription too.
      states[0].restart();
      fresh[0] = false;
    }

    // The windows are decoded together, each until its end of text or its cap.
    const std::vector<std::uint32_t> prompt = {sot, *language, transcribe, no_timestamps};
    // Each window starts from the bare prompt; no text is carried over from the window before it.
    std::vector<std::vector<std::uint32_t>> tokens(n, prompt);
    std::vector<bool> open(n, true);
    for (;;) {
      std::vector<DecoderInput> inputs;
      std::vector<std::size_t> which;
      for (std::size_t i = 0; i < n; ++i)
        if (open[i]) {
          // inputs and which are filled in step, so result k belongs to window which[k]. With
          // windows 0 and 2 still open, which is {0, 2} and next[1] is the token for window 2. The
          // feature and state vectors keep their size during the loop, so the pointers stay good.
          inputs.push_back({tokens[i], &features[i], fresh[i], &states[i]});
          which.push_back(i);
        }
      if (inputs.empty()) break;
      auto hidden = model.network.decode(inputs);
      if (!hidden) return std::unexpected(hidden.error());
      ++work->passes;
      // Each window's last hidden state, and the next token of each in one look at the weights.
      const std::size_t d = config.d_model;
      std::vector<float> last(which.size() * d);
      for (std::size_t k = 0; k < which.size(); ++k) {
        // Without this check the copy below would start before the beginning of a shorter result.
        if ((*hidden)[k].size() < d)
          return std::unexpected(std::string("The decoder's state does not match its tokens."));
        // The states are packed one after another, d floats each, which is how best_tokens splits
        // them up again.
        std::copy_n((*hidden)[k].end() - static_cast<std::ptrdiff_t>(d), d, &last[k * d]);
      }
      const std::vector<std::uint32_t> next = model.network.best_tokens(last, suppress);
      for (std::size_t k = 0; k < which.size(); ++k) {
        const std::size_t i = which[k];
        ++work->steps;
        work->step_positions += features[i].positions;
        fresh[i] = false;
        const std::uint32_t best = next[k];
        // The end token closes the window without being appended, so it never reaches the decoded
        // text.
        if (best == eot) {
          open[i] = false;
          continue;
        }
        tokens[i].push_back(best);
        // The prompt's four tokens do not count towards the cap. A window that reaches it keeps
        // the text it has.
        if (tokens[i].size() - prompt.size() >= kMaxWindowTokens) open[i] = false;
      }
    }

    // Windows may finish decoding in any order, but their text is joined in the order of the
    // recording. The prompt is cut off before decoding.
    for (std::size_t i = 0; i < n; ++i) {
      auto text = model.tokenizer.decode(
          {tokens[i].begin() + static_cast<std::ptrdiff_t>(prompt.size()), tokens[i].end()});
      if (!text) return std::unexpected(text.error());
      std::string window = trim_text(*text);
      // A window without text adds no separator, so silence leaves no double spaces.
      if (!window.empty()) {
        if (!result.empty()) result += ' ';
        result += window;
      }
    }
  }
  return result;
}

std::expected<std::string, std::string> transcribe_recording(ModelCache& cache,
                                                             const fs::path& model_dir,
                                                             const fs::path& wav) {
  // The recording is read before the cache is locked, so an unreadable file neither loads the
  // model nor holds up another transcription.
  auto samples = read_recording_samples(wav);
  if (!samples) return std::unexpected(samples.error());
  auto slot = cache.lock();
  if (!slot) return std::unexpected(slot.error());
  // The lock is held through both loading and transcribing, so calls sharing a cache run one at a
  // time and load the model once. A failed load leaves the slot empty, and the next call tries
  // again.
  if (!**slot) {
    auto model = load_voice_model(model_dir);
    if (!model) return std::unexpected(model.error());
    **slot = std::move(*model);
  }
  return run_whisper(***slot, *samples);
}

}  // namespace pelko::voice
