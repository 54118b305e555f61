// Speech to text at the base model's shapes (random weights from tests/voice/make_model.py), each
// figure beside a floor measured in the same run with the same thread count:
//   encoder      GFLOP/s of one 30 s window    floor: cblas_sgemm's GFLOP/s on the encoder's
//                                               largest product (positions x ffn x width)
//   decoder      ms a token (with its choice)   floor: one cblas_sgemv over as many floats as a
//                                               step reads in single precision (weights, audio
//                                               keys and values, output projection)
//   transcribe   real-time factor of 30 s       floor: the run's windows at the sgemm rate plus
//                                               the floats its decoder passes read (weights once
//                                               a pass, audio keys once a window's step) at the
//                                               sgemv floor's rate
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "voice/audio.h"
#include "voice/blas.h"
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

// The floats a decoder pass reads once whatever windows it runs over: every decoder weight and
// the output projection.
double pass_floats(const voice::WhisperConfig& c, std::size_t ffn) {
  const double d = static_cast<double>(c.d_model);
  const double per_layer = 6 * d * d + 2 * d * static_cast<double>(ffn);
  return per_layer * static_cast<double>(c.decoder_layers) + static_cast<double>(c.vocab_size) * d;
}

// The floats each window's step reads: the audio keys and values of every layer.
double audio_floats(const voice::WhisperConfig& c, std::size_t positions) {
  return 2.0 * static_cast<double>(positions * c.d_model * c.decoder_layers);
}

// OpenBLAS's own threads for the floors, as many as the network spreads its products over. They
// spin for a while after their last product; the pause lets them fall asleep before the next
// figure is taken.
struct FloorThreads {
  FloorThreads() { voice::blas::set_num_threads(voice::blas::threads()); }
  ~FloorThreads() {
    voice::blas::set_num_threads(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
};

// cblas_sgemm's own rate on one product shape.
double sgemm_gflops(int m, int n, int k) {
  FloorThreads threads;
  std::vector<float> a(static_cast<std::size_t>(m) * k, 0.01f),
      b(static_cast<std::size_t>(k) * n, 0.02f), out(static_cast<std::size_t>(m) * n);
  auto product = [&] {
    voice::blas::sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, m, n, k, 1, a.data(), k, b.data(),
                       k, 0, out.data(), n);
  };
  product();
  double best = 1e9;
  for (int i = 0; i < 10; ++i) {
    auto t = Clock::now();
    product();
    best = std::min(best, seconds_since(t));
  }
  return 2.0 * m * n * k / best / 1e9;
}

// Seconds of one cblas_sgemv over `floats` values (a matrix of rows of `width`), the best of a few.
double sgemv_seconds(double floats, int width) {
  FloorThreads threads;
  const int rows = static_cast<int>(floats / width);
  std::vector<float> a(static_cast<std::size_t>(rows) * width, 0.01f), x(width, 0.5f), y(rows);
  double best = 1e9;
  for (int i = 0; i < 6; ++i) {
    auto t = Clock::now();
    voice::blas::sgemv(CblasRowMajor, CblasNoTrans, rows, width, 1, a.data(), width, x.data(), 1, 0,
                       y.data(), 1);
    best = std::min(best, seconds_since(t));
  }
  return best;
}

double load_average() {
  double load = 0;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = 0;
    std::fclose(f);
  }
  return load;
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
  const voice::WhisperConfig& config = model->config;
  std::printf("load (mapped): %.3f s; %d threads; load average %.1f\n", seconds_since(t),
              voice::blas::threads(), load_average());

  std::mt19937 rng(7);
  std::normal_distribution<float> noise(0.0f, 0.1f);
  std::vector<float> samples(30 * voice::kSampleRate);
  for (float& s : samples) s = noise(rng);

  t = Clock::now();
  auto mel = voice::log_mel_spectrogram(samples, model->mel_filters, config.num_mel_bins);
  std::printf("log-mel of 30 s (%zu frames): %.3f s\n", mel.frames, seconds_since(t));

  const std::size_t ffn = 4 * config.d_model;
  // The first window pages the mapped weights in; the rate is the best of the next three. Each
  // figure is the best of a few tries and its floor is taken right after it.
  t = Clock::now();
  auto features = model->network.encode(mel.values, mel.frames, 0, voice::kDecodingWindow);
  std::printf("encoder, first window (weights paged in): %.3f s\n", seconds_since(t));
  double encode_s = 1e9;
  for (int i = 0; i < 3; ++i) {
    t = Clock::now();
    features = model->network.encode(mel.values, mel.frames, 0, voice::kDecodingWindow);
    encode_s = std::min(encode_s, seconds_since(t));
  }
  if (!features) {
    std::fprintf(stderr, "%s\n", features.error().c_str());
    return 1;
  }
  const double encoder_rate = encoder_flops(config, voice::kDecodingWindow, ffn) / encode_s / 1e9;
  const double blas_rate = sgemm_gflops(static_cast<int>(features->positions),
                                        static_cast<int>(ffn), static_cast<int>(config.d_model));
  std::printf("encoder, one 30 s window: %.3f s, %.1f GFLOP/s\n", encode_s, encoder_rate);
  std::printf("  floor: cblas_sgemm %zux%zux%zu %.1f GFLOP/s; encoder at %.0f%% of it\n",
              features->positions, ffn, config.d_model, blas_rate,
              100.0 * encoder_rate / blas_rate);

  // Greedy steps on one window's features, as run_whisper makes them, in batches of 25 (the best
  // batch counts); the first step (which also projects the audio keys and values) is left out.
  const int batch = 25;
  double step_s = 1e9;
  {
    const std::uint32_t sot = model->tokenizer.token_id("<|startoftranscript|>").value_or(0);
    std::vector<std::uint32_t> tokens = {sot, sot, sot, sot};
    voice::DecoderState state;
    const std::vector<float> bias(config.vocab_size, 0.0f);
    for (int i = 0; i <= 4 * batch; ++i) {
      if (i == 1) t = Clock::now();
      auto hidden = model->network.decode(tokens, *features, i == 0, state);
      if (!hidden) return 1;
      model->network.best_token(std::span<const float>(*hidden).last(config.d_model), bias);
      tokens.push_back(static_cast<std::uint32_t>(i + 1000));
      if (i > 0 && i % batch == 0) {
        step_s = std::min(step_s, seconds_since(t) / batch);
        t = Clock::now();
      }
    }
  }
  const double floats = pass_floats(config, ffn) + audio_floats(config, features->positions);
  const double step_floor_s = sgemv_seconds(floats, static_cast<int>(config.d_model));
  std::printf("decoder: %.2f ms a token (with the choice among %zu tokens)\n", 1000 * step_s,
              config.vocab_size);
  std::printf("  floor: cblas_sgemv over a step's %.1f MB %.2f ms; decoder at %.2fx of it\n",
              floats * 4 / 1e6, 1000 * step_floor_s, step_s / step_floor_s);

  // The best of two runs.
  voice::WhisperWork work;
  double total = 1e9;
  for (int i = 0; i < 2; ++i) {
    work = {};
    t = Clock::now();
    auto text = voice::run_whisper(*model, samples, &work);
    total = std::min(total, seconds_since(t));
    if (!text) {
      std::fprintf(stderr, "%s\n", text.error().c_str());
      return 1;
    }
  }
  // Each pass reads the weights once, and each window's step in it that window's audio keys.
  double floor_s = step_floor_s / floats *
                   (pass_floats(config, ffn) * static_cast<double>(work.passes) +
                    audio_floats(config, work.step_positions));
  for (std::size_t frames : work.windows)
    floor_s += encoder_flops(config, frames, ffn) / blas_rate / 1e9;
  std::printf(
      "transcribe 30 s of audio (%zu windows, %zu decoder passes over %zu window steps): %.2f "
      "s, real-time factor %.3f\n",
      work.windows.size(), work.passes, work.steps, total, total / 30.0);
  std::printf(
      "  floor: %.2f s (the windows at the sgemm rate, the floats the passes read at the sgemv "
      "floor's rate)\n",
      floor_s);
  std::printf("load average %.1f\n\n", load_average());

  std::printf("%-20s %10s %10s %7s\n", "figure", "value", "floor", "ratio");
  std::printf("%-20s %10.1f %10.1f %7.2f  (goal: ratio >= 0.50)\n", "encoder GFLOP/s", encoder_rate,
              blas_rate, encoder_rate / blas_rate);
  std::printf("%-20s %10.2f %10.2f %7.2f\n", "decoder ms a token", 1000 * step_s,
              1000 * step_floor_s, step_s / step_floor_s);
  std::printf("%-20s %10.3f %10.3f %7.2f  (goal: value <= 0.100)\n", "real-time factor",
              total / 30.0, floor_s / 30.0, total / floor_s);
  return 0;
}
