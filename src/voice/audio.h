#pragma once
// Reading a recording as 16 kHz mono samples, and the log-mel spectrogram of the speech model's
// front end.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelko::voice {

inline constexpr int kSampleRate = 16000;
inline constexpr std::size_t kWindowSamples = 400;
inline constexpr std::size_t kHopSamples = 160;
inline constexpr std::size_t kFrequencyBins = 201;
inline constexpr std::size_t kFrameUnit = 1500;

// What a WAV file holds once its header has been read: the samples of every channel, interleaved.
struct WavAudio {
  int channels = 0;
  int sample_rate = 0;
  std::vector<float> interleaved;
};

// Reads a RIFF/WAVE file (format chunk, data chunk; integer PCM read as signed 16-bit, or 32-bit
// IEEE float). None when the header is missing or broken. A sample that cannot be read (a wider
// integer, a cut-off last sample) is skipped.
std::optional<WavAudio> parse_wav(std::string_view bytes);

// Mixes interleaved channels to one (a last, shorter run averaged over what it has).
std::vector<float> mix_to_mono(const std::vector<float>& interleaved, int channels);

// Linear resampling from `rate` to 16000 samples a second.
std::vector<float> resample_to_16k(const std::vector<float>& mono, int rate);

// The samples of a recording: through the WAV reader, or raw 16-bit samples from byte 44 on when
// it is no readable WAV. Fails only with the system's text when the file cannot be read.
std::expected<std::vector<float>, std::string> read_recording_samples(
    const std::filesystem::path& wav);

// The mel filters for a 400-point transform of 16 kHz audio, band-major (n_bands x 201).
std::vector<float> mel_filter_bank(std::size_t n_bands);

struct Spectrogram {
  std::size_t bands = 0;
  std::size_t frames = 0;
  std::vector<float> values;  // band-major: band b, frame t at b * frames + t
};

// Opens the frame transform's library (FFTW) once; later calls give the first answer. The error
// is a sentence.
std::expected<void, std::string> open_frame_transform();

// Opens the transform itself when it must; one that cannot be opened ends the program, so a
// caller that reports errors calls open_frame_transform() first. The frames are computed on
// `threads` threads (0: the machine's parallelism, made even, 2 to 12).
Spectrogram log_mel_spectrogram(const std::vector<float>& samples,
                                const std::vector<float>& filters, std::size_t n_bands,
                                unsigned threads = 0);

}  // namespace pelko::voice
