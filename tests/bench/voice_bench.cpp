// Speech to text at the base model's shapes (random weights from tests/voice/make_model.py): the
// seconds to transcribe 30 s of audio (its real-time factor), and the encoder's achieved GFLOP/s
// against what cblas_sgemm itself reaches on this machine in the same run.
#include <cblas.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "voice/audio.h"
#include "voice/model_files.h"
#include "voice/transcribe.h"

namespace {

using namespace pelko;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// The multiply-adds of one encoder window, counted two FLOPs each.
double encoder_flops(const voice::WhisperConfig& c, std::size_t frames, std::size_t ffn) {
  const double d = static_cast<double>(c.d_model);
  const double n1 = static_cast<double>(frames);
  const double n2 = std::floor((n1 - 1) / 2) + 1;
  double f = 2 * n1 * d * c.num_mel_bins * 3 + 2 * n2 * d * d * 3;
  const double per_layer = 2 * n2 * d * d * 4     // q, k, v and out projections
                           + 2 * 2 * n2 * n2 * d  // scores and their weighted sum
                           + 2 * 2 * n2 * d * static_cast<double>(ffn);  // fc1 and fc2
  f += per_layer * static_cast<double>(c.encoder_layers);
  return f;
}

// cblas_sgemm's own rate on a product of the encoder's largest shape (positions x ffn x width).
double sgemm_gflops(int m, int n, int k) {
  std::vector<float> a(static_cast<std::size_t>(m) * k, 0.01f),
      b(static_cast<std::size_t>(k) * n, 0.02f), out(static_cast<std::size_t>(m) * n);
  cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, m, n, k, 1, a.data(), k, b.data(), k, 0,
              out.data(), n);
  const int reps = 10;
  auto t = Clock::now();
  for (int i = 0; i < reps; ++i)
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, m, n, k, 1, a.data(), k, b.data(), k, 0,
                out.data(), n);
  return 2.0 * m * n * k * reps / seconds_since(t) / 1e9;
}

}  // namespace

int main() {
  const fs::path dir = PELKO_BENCH_VOICE_DIR;
  if (!voice::whisper_model_files_present(dir)) {
    const std::string make = fmt::format("/usr/bin/python3 '{}' '{}' --shape base",
                                         PELKO_BENCH_VOICE_GENERATOR, dir.string());
    std::printf("making a checkpoint of the base model's shapes in %s\n", dir.c_str());
    if (std::system(make.c_str()) != 0) {
      std::fprintf(stderr, "the generator failed: %s\n", make.c_str());
      return 1;
    }
  }
  auto t = Clock::now();
  auto model = voice::load_voice_model(dir);
  if (!model) {
    std::fprintf(stderr, "%s\n", model.error().c_str());
    return 1;
  }
  std::printf("load (mapped): %.3f s\n", seconds_since(t));

  std::mt19937 rng(7);
  std::normal_distribution<float> noise(0.0f, 0.1f);
  std::vector<float> samples(30 * voice::kSampleRate);
  for (float& s : samples) s = noise(rng);

  t = Clock::now();
  auto mel = voice::log_mel_spectrogram(samples, model->mel_filters, model->config.num_mel_bins);
  std::printf("log-mel of 30 s (%zu frames): %.3f s\n", mel.frames, seconds_since(t));

  const std::size_t ffn = 4 * model->config.d_model;
  // The first window pages the mapped weights in; the rate is taken from the second.
  t = Clock::now();
  auto features = model->network.encode(mel.values, mel.frames, 0, voice::kDecodingWindow);
  std::printf("encoder, first window (weights paged in): %.3f s\n", seconds_since(t));
  t = Clock::now();
  features = model->network.encode(mel.values, mel.frames, 0, voice::kDecodingWindow);
  const double encode_s = seconds_since(t);
  if (!features) {
    std::fprintf(stderr, "%s\n", features.error().c_str());
    return 1;
  }
  const double encoder_rate =
      encoder_flops(model->config, voice::kDecodingWindow, ffn) / encode_s / 1e9;
  const double blas_rate =
      sgemm_gflops(static_cast<int>(features->positions), static_cast<int>(ffn),
                   static_cast<int>(model->config.d_model));
  std::printf("encoder, one 30 s window: %.3f s, %.1f GFLOP/s\n", encode_s, encoder_rate);
  std::printf("cblas_sgemm %zux%zux%zu: %.1f GFLOP/s (encoder at %.0f%% of it)\n",
              features->positions, ffn, model->config.d_model, blas_rate,
              100.0 * encoder_rate / blas_rate);

  // Greedy steps on one window's features, as run_whisper makes them.
  {
    const std::uint32_t sot = model->tokenizer.token_id("<|startoftranscript|>").value_or(0);
    std::vector<std::uint32_t> tokens = {sot, sot, sot, sot};
    voice::DecoderState state;
    const int steps = 50;
    t = Clock::now();
    for (int i = 0; i < steps; ++i) {
      auto hidden = model->network.decode(tokens, *features, i == 0, state);
      if (!hidden) return 1;
      auto logits =
          model->network.logits(std::span<const float>(*hidden).last(model->config.d_model));
      tokens.push_back(static_cast<std::uint32_t>(i + 1000));
    }
    std::printf("decoder: %.1f ms a token (with the logits over %zu tokens)\n",
                1000 * seconds_since(t) / steps, model->config.vocab_size);
  }

  t = Clock::now();
  auto text = voice::run_whisper(*model, samples);
  const double total = seconds_since(t);
  if (!text) {
    std::fprintf(stderr, "%s\n", text.error().c_str());
    return 1;
  }
  std::printf(
      "transcribe 30 s of audio (two windows, up to %zu tokens each): %.2f s, "
      "real-time factor %.3f\n",
      voice::kMaxWindowTokens, total, total / 30.0);
  return 0;
}
