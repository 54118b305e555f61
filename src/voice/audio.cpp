/*
 * Turns the bytes of a recording into mono floats at 16 kHz, and such samples into a normalised
 * log-mel spectrogram. read_recording_samples drives the first half: parse_wav walks the chunks,
 * then mix_to_mono and resample_to_16k run in that order, since the resampler knows nothing of
 * channels. log_mel_spectrogram is the second half: it takes the weights from mel_filter_bank and
 * cuts the frames among threads. These share one FFTW plan, made on first use and kept for the
 * life of the process, as is the error if making it failed.
 */
#include "voice/audio.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/files.h"
#include "platform/shared_library.h"

namespace pelko::voice {

namespace {

// Reads without a bounds check, so callers make sure that four bytes lie at `at`. The cast through
// unsigned char keeps bytes from 0x80 up from being sign-extended over the higher ones.
std::uint32_t le32(std::string_view b, std::size_t at) {
  auto u = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + i]));
  };
  return u(0) | u(1) << 8 | u(2) << 16 | u(3) << 24;
}

std::uint16_t le16(std::string_view b, std::size_t at) {
  auto u = [&](std::size_t i) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at + i]));
  };
  return static_cast<std::uint16_t>(u(0) | u(1) << 8);
}

enum class SampleKind { integer, floating };

struct Format {
  SampleKind kind = SampleKind::integer;
  int channels = 0;
  int rate = 0;
  int bits = 0;
};

std::optional<Format> parse_format(std::string_view chunk) {
  if (chunk.size() < 16) return std::nullopt;
  std::uint16_t tag = le16(chunk, 0);
  // The extensible tag only says that the real one comes later: the first two bytes of the GUID at
  // byte 24 hold it, hence the need for 26 bytes.
  if (tag == 0xFFFE && chunk.size() >= 26) tag = le16(chunk, 24);  // the extensible form's GUID
  Format f;
  if (tag == 1) {
    f.kind = SampleKind::integer;
  } else if (tag == 3) {
    f.kind = SampleKind::floating;
  } else {
    return std::nullopt;
  }
  f.channels = le16(chunk, 2);
  f.rate = static_cast<int>(le32(chunk, 4));
  f.bits = le16(chunk, 14);
  // A rate of 2^31 or more turns negative in the cast and is refused here. Whole, non-zero bytes
  // per sample keep read_samples from dividing by zero.
  if (f.channels == 0 || f.rate <= 0 || f.bits == 0 || f.bits % 8 != 0) return std::nullopt;
  return f;
}

// Appends the samples that can be read; a wider integer or a cut-off last sample is skipped.
void read_samples(std::string_view data, const Format& f, std::vector<float>& out) {
  const std::size_t width = static_cast<std::size_t>(f.bits) / 8;
  const std::size_t count = data.size() / width;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = i * width;
    if (f.kind == SampleKind::floating) {
      if (width != 4) continue;
      std::uint32_t raw = le32(data, at);
      float v;
      std::memcpy(&v, &raw, sizeof v);
      out.push_back(v);
      continue;
    }
    if (width == 1) {
      // 8-bit samples are unsigned around 128. Scaled by 256 they share the 16-bit range: byte 0
      // gives -1.0, 128 gives 0 and 255 gives about 0.992.
      int v = static_cast<unsigned char>(data[at]) - 128;
      out.push_back(static_cast<float>(v * 256) / 32768.0f);
    } else if (width == 2) {
      out.push_back(static_cast<float>(static_cast<std::int16_t>(le16(data, at))) / 32768.0f);
    }
  }
}

}  // namespace

std::optional<WavAudio> parse_wav(std::string_view bytes) {
  if (bytes.size() < 12 || bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WAVE")
    return std::nullopt;
  std::optional<Format> format;
  std::size_t at = 12;
  // Eight bytes must be left for a chunk's id and size, which also keeps `bytes.size() - body`
  // from wrapping below zero.
  while (at + 8 <= bytes.size()) {
    std::string_view id = bytes.substr(at, 4);
    std::size_t size = le32(bytes, at + 4);
    std::size_t body = at + 8;
    // A chunk that claims more than the file holds is cut to what is there, so a recording that
    // was broken off still gives its samples.
    std::size_t available = std::min(size, bytes.size() - body);
    if (id == "fmt ") {
      format = parse_format(bytes.substr(body, available));
      if (!format) return std::nullopt;
    } else if (id == "data") {
      // The samples can't be read without their format, so a data chunk ahead of the format chunk
      // makes the file unreadable.
      if (!format) return std::nullopt;
      WavAudio audio{format->channels, format->rate, {}};
      read_samples(bytes.substr(body, available), *format, audio.interleaved);
      return audio;
    }
    if (size > bytes.size() - body) break;
    // Chunks start at even offsets: one of 5 bytes is followed by a pad byte that its size doesn't
    // count, so the next header is 6 bytes on.
    at = body + size + (size & 1);
  }
  return std::nullopt;
}

std::vector<float> mix_to_mono(const std::vector<float>& interleaved, int channels) {
  if (channels <= 1) return interleaved;
  const auto c = static_cast<std::size_t>(channels);
  std::vector<float> mono;
  mono.reserve(interleaved.size() / c + 1);
  for (std::size_t i = 0; i < interleaved.size(); i += c) {
    // Five stereo samples make runs of 2, 2 and 1; the last is divided by 1, not 2, so it isn't
    // made quieter.
    const std::size_t n = std::min(c, interleaved.size() - i);
    float sum = 0;
    for (std::size_t k = 0; k < n; ++k) sum += interleaved[i + k];
    mono.push_back(sum / static_cast<float>(n));
  }
  return mono;
}

std::vector<float> resample_to_16k(const std::vector<float>& s, int rate) {
  if (rate == kSampleRate || s.empty()) return s;
  // Input samples per output sample: 3 for 48 kHz, so 10 samples become 3, taken at positions 0, 3
  // and 6.
  const double r = static_cast<double>(rate) / kSampleRate;
  const std::size_t n = s.size();
  const auto out_len = static_cast<std::size_t>(std::floor(static_cast<double>(n) / r));
  std::vector<float> out(out_len);
  for (std::size_t k = 0; k < out_len; ++k) {
    const double p = static_cast<double>(k) * r;
    const double fl = std::floor(p);
    const auto base = static_cast<std::size_t>(fl);
    const std::size_t i0 = std::min(base, n - 1);
    // When the rate is below 16 kHz the last positions lie past the final sample. At 8 kHz, 4
    // samples become 8 and the last position is 3.5; both neighbours are then sample 3, which is
    // repeated.
    const std::size_t i1 = std::min(base + 1, n - 1);
    const auto frac = static_cast<float>(p - fl);
    out[k] = s[i0] + (s[i1] - s[i0]) * frac;
  }
  return out;
}

std::expected<std::vector<float>, std::string> read_recording_samples(
    const std::filesystem::path& wav) {
  auto read = files::read_file(wav);
  if (!read) return std::unexpected(std::move(read.error()));
  const std::string& bytes = *read;

  // A header whose data size is still 0 parses well but yields no samples, so an empty result goes
  // on to the raw reading as well.
  if (auto audio = parse_wav(bytes); audio && !audio->interleaved.empty())
    return resample_to_16k(mix_to_mono(audio->interleaved, audio->channels), audio->sample_rate);

  // What the built-in recorders write, when its header was never finished.
  std::vector<float> raw;
  for (std::size_t at = 44; at + 2 <= bytes.size(); at += 2)
    raw.push_back(static_cast<float>(static_cast<std::int16_t>(le16(bytes, at))) / 32768.0f);
  return raw;
}

std::vector<float> mel_filter_bank(std::size_t n) {
  constexpr double kMelTop = 45.245640471924965;  // 8000 Hz
  constexpr double kLinearEnd = 14.999999999999998;
  constexpr double kHzPerMel = 66.66666666666667;
  constexpr double kLogStep = 0.06875177742094912;
  // Each filter needs a lower edge, a peak and an upper edge, and neighbours share them, so n
  // filters take n + 2 points, evenly spaced in mel.
  std::vector<double> hz(n + 2);
  for (std::size_t k = 0; k < n + 2; ++k) {
    const double m = static_cast<double>(k) * kMelTop / static_cast<double>(n + 1);
    // The scale is linear up to 1000 Hz and logarithmic above. The two parts meet at kLinearEnd,
    // where both give 1000, and the last point comes out at 8000 Hz, half the sample rate.
    hz[k] = m < kLinearEnd ? m * kHzPerMel : 1000.0 * std::exp((m - kLinearEnd) * kLogStep);
  }
  std::vector<float> filters(n * kFrequencyBins);
  for (std::size_t i = 0; i < n; ++i) {
    const double lo = hz[i], mid = hz[i + 1], hi = hz[i + 2];
    for (std::size_t j = 0; j < kFrequencyBins; ++j) {
      // Bins lie 40 Hz apart (16000 / 400), so bin 200, the last, is at 8000 Hz.
      const double f = static_cast<double>(j) * kSampleRate / kWindowSamples;
      const double w = std::max(0.0, std::min((f - lo) / (mid - lo), (hi - f) / (hi - mid)));
      // The triangle is scaled by 2 over its width, which gives wide high bands the same area as
      // narrow low ones.
      filters[i * kFrequencyBins + j] = static_cast<float>(2.0 / (hi - lo) * w);
    }
  }
  return filters;
}

namespace {

unsigned spectrogram_threads() {
  unsigned t = std::thread::hardware_concurrency();
  // An unknown core count is reported as 0 and ends up as 2 through the clamp; 7 becomes 6, and 32
  // becomes 12.
  t -= t % 2;
  return std::clamp(t, 2u, 12u);
}

// FFTW, opened on first use: only voice input needs it, not every start of the window.
struct FramePlan {
  decltype(&::fftwf_execute_dft_r2c) execute_dft_r2c = nullptr;
  fftwf_plan plan = nullptr;
};

std::expected<FramePlan, std::string> make_frame_plan() {
  auto lib = SharedLibrary::open("libfftw3f.so.3", "FFTW");
  if (!lib) return std::unexpected(lib.error());
  decltype(&::fftwf_plan_dft_r2c_1d) plan_dft_r2c_1d = nullptr;
  FramePlan made;
  lib->bind(plan_dft_r2c_1d, "fftwf_plan_dft_r2c_1d");
  lib->bind(made.execute_dft_r2c, "fftwf_execute_dft_r2c");
  if (auto done = lib->complete(); !done) return std::unexpected(done.error());
  std::vector<float> in(kWindowSamples);
  std::vector<fftwf_complex> out(kFrequencyBins);
  // The plan outlives these two buffers, and every thread later runs it on its own. FFTW_UNALIGNED
  // allows for that, as other buffers may be aligned differently. FFTW_ESTIMATE picks a plan
  // without timing trial transforms.
  made.plan = plan_dft_r2c_1d(static_cast<int>(kWindowSamples), in.data(), out.data(),
                              FFTW_ESTIMATE | FFTW_UNALIGNED);
  if (!made.plan) return std::unexpected(std::string("FFTW could not plan the frame transform."));
  return made;
}

// One plan for every frame, made once by whichever thread asks first; FFTW's planner is not
// thread-safe, executing a plan is.
const std::expected<FramePlan, std::string>& frame_plan() {
  static const std::expected<FramePlan, std::string> made = make_frame_plan();
  return made;
}

}  // namespace

std::expected<void, std::string> open_frame_transform() {
  if (const auto& made = frame_plan(); !made) return std::unexpected(made.error());
  return {};
}

Spectrogram log_mel_spectrogram(const std::vector<float>& samples,
                                const std::vector<float>& filters, std::size_t n_bands,
                                unsigned threads) {
  // The count is rounded up to a multiple of 1500 and then gets 1500 more frames of padding. Ten
  // seconds are 160000 samples: 1000 frames, rounded to 1500, then 3000. No samples at all still
  // give 1500 frames.
  std::size_t frames = samples.size() / kHopSamples;
  if (frames % kFrameUnit != 0) frames += kFrameUnit - frames % kFrameUnit;
  frames += kFrameUnit;

  std::vector<float> window(kWindowSamples);
  for (std::size_t j = 0; j < kWindowSamples; ++j)
    window[j] = 0.5f * (1.0f - std::cos(2.0f * static_cast<float>(M_PI) * static_cast<float>(j) /
                                        static_cast<float>(kWindowSamples)));

  Spectrogram out{n_bands, frames, std::vector<float>(n_bands * frames)};
  const auto& made = frame_plan();
  if (!made) {
    // Callers open the transform first (open_frame_transform), so this cannot fail here.
    std::fprintf(stderr, "%s\n", made.error().c_str());
    std::abort();
  }
  const FramePlan& plan = *made;
  const unsigned t_count = threads ? threads : spectrogram_threads();

  // Thread k takes frames k, k + T, ...; each frame is written by exactly one thread.
  auto work = [&](unsigned k) {
    std::vector<float> x(kWindowSamples);
    std::vector<fftwf_complex> spectrum(kFrequencyBins);
    std::vector<float> power(kFrequencyBins);
    for (std::size_t t = k; t < frames; t += t_count) {
      const std::size_t start = t * kHopSamples;
      for (std::size_t j = 0; j < kWindowSamples; ++j) {
        const std::size_t at = start + j;
        // Windows that reach past the recording are filled with zeros, which is also how the
        // padding frames become silence.
        x[j] = at < samples.size() ? window[j] * samples[at] : 0.0f;
      }
      plan.execute_dft_r2c(plan.plan, x.data(), spectrum.data());
      // A real input's spectrum is symmetric: the mirrored half folds in as a second copy.
      for (std::size_t b = 0; b < kFrequencyBins; ++b) {
        const float p = spectrum[b][0] * spectrum[b][0] + spectrum[b][1] * spectrum[b][1];
        // The first and last bins (0 Hz and 8000 Hz) have no mirror image, so they count once.
        power[b] = (b == 0 || b == kFrequencyBins - 1) ? p : p + p;
      }
      for (std::size_t band = 0; band < n_bands; ++band) {
        const float* f = &filters[band * kFrequencyBins];
        float sum = 0;
        for (std::size_t b = 0; b < kFrequencyBins; ++b) sum += power[b] * f[b];
        // The floor of 1e-10 keeps the logarithm finite: silence gives -10 instead of minus
        // infinity.
        out.values[band * frames + t] = std::log10(std::max(sum, 1e-10f));
      }
    }
  };
  {
    // The calling thread does share 0 itself. Leaving this block joins the others, so every value
    // is written before the maximum is taken below.
    std::vector<std::jthread> pool;
    for (unsigned k = 1; k < t_count; ++k) pool.emplace_back(work, k);
    work(0);
  }

  float top = -INFINITY;
  for (float v : out.values) top = std::max(top, v);
  // Values more than 8 (80 dB) below the loudest are raised to that limit, so the result spans at
  // most 2. With a top of 0 it runs from -1 to 1; pure silence gives -1.5 throughout. The top is
  // taken over the whole recording, so one loud moment lifts the floor for all frames.
  for (float& v : out.values) v = std::max(v, top - 8.0f) / 4.0f + 1.0f;
  return out;
}

}  // namespace pelko::voice
