// Reading recordings and the log-mel front end, against the committed numpy reference.
#include <cmath>

#include <gtest/gtest.h>

#include "fakes/cloud_env.h"
#include "voice/audio.h"
#include "voice_support.h"

namespace pelko::voice {
namespace {

using namespace voice::testing;
namespace fs = std::filesystem;

// The tests take sound along the path from WAV bytes to log-mel values, first in separate stages
// and then joined. parse_wav, mix_to_mono and resample_to_16k get small inputs built in memory
// whose results can be worked out by hand. The filter bank and the spectrogram are compared with
// stored fixture values within 1e-5. The RecordingSamples fixture puts bytes on disk so that
// read_recording_samples runs the whole chain, including its raw fallback for files the parser
// refuses.
TEST(MelFilterBank, MatchesTheReferenceForEightyBands) {
  auto expected = read_f32(kFixtures / "mel_filters_80.f32");
  auto got = mel_filter_bank(80);
  // The sizes are asserted, not just expected, because the loop below indexes both vectors with
  // one counter.
  ASSERT_EQ(got.size(), expected.size());
  ASSERT_EQ(got.size(), 80u * kFrequencyBins);
  for (std::size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], expected[i], 1e-5) << i;
}

TEST(LogMelSpectrogram, MatchesTheReferenceOnTheFixtureRecording) {
  Json ref = reference();
  auto samples = read_recording_samples(kFixtures / "hello.wav");
  ASSERT_TRUE(samples) << samples.error();
  ASSERT_EQ(samples->size(), ref["samples"].get<std::size_t>());

  auto mel = log_mel_spectrogram(*samples, mel_filter_bank(80), 80);
  ASSERT_EQ(mel.bands, 80u);
  ASSERT_EQ(mel.frames, ref["frames"].get<std::size_t>());
  // The reference stores only the first head_frames frames of each band, and every later frame
  // must equal the one tail value. Both arrays run band by band but with different strides: band
  // 2, frame 5 is at 2 * head_frames + 5 in head and at 2 * mel.frames + 5 in mel.values.
  const auto head = read_f32(kFixtures / "log_mel_head.f32");
  const std::size_t head_frames = ref["head_frames"];
  const float tail = ref["tail_value"];
  for (std::size_t b = 0; b < 80; ++b) {
    for (std::size_t t = 0; t < mel.frames; ++t) {
      const float want = t < head_frames ? head[b * head_frames + t] : tail;
      ASSERT_NEAR(mel.values[b * mel.frames + t], want, 1e-5) << "band " << b << " frame " << t;
    }
  }
}

TEST(LogMelSpectrogram, TheThreadCountDoesNotChangeTheValues) {
  auto samples = read_recording_samples(kFixtures / "hello.wav");
  ASSERT_TRUE(samples);
  auto filters = mel_filter_bank(80);
  auto one = log_mel_spectrogram(*samples, filters, 80, 1);
  // The comparison is exact, with no tolerance, so splitting the work must not change even the
  // last bit of a value.
  for (unsigned t : {2u, 3u, 12u})
    EXPECT_EQ(log_mel_spectrogram(*samples, filters, 80, t).values, one.values) << t;
}

// At 160 samples a frame, the count is 1500 * (units + 1), where units is the number of 1500-frame
// units rounded up. 240000 samples are 1500 frames, one unit, so 3000; 160 samples more start a
// second unit, so 4500. No samples still give 1500.
TEST(LogMelSpectrogram, FrameCountsRoundUpToUnitsAndAddOne) {
  struct Case {
    std::size_t samples, frames;
  } cases[] = {{0, 1500},
               {3999, 3000},
               {4000, 3000},
               {1500 * 160, 3000},
               {1500 * 160 + 160, 4500},
               {31 * 16000, 6000},
               {45 * 16000, 6000}};
  auto filters = mel_filter_bank(4);
  for (const auto& c : cases) {
    auto mel = log_mel_spectrogram(std::vector<float>(c.samples, 0.25f), filters, 4, 2);
    EXPECT_EQ(mel.frames, c.frames) << c.samples;
  }
}

// 16-bit integers are divided by 32768, so 16384 becomes 0.5 and -32768 exactly -1, while 32767
// stays just below 1. Float samples come through unscaled.
TEST(ParseWav, ReadsIntegerAndFloatSamples) {
  auto pcm = parse_wav(wav_bytes(1, 1, 16000, 16, s16_data({0, 16384, -32768, 32767})));
  ASSERT_TRUE(pcm);
  EXPECT_EQ(pcm->interleaved, (std::vector<float>{0.0f, 0.5f, -1.0f, 32767.0f / 32768.0f}));
  auto fl = parse_wav(wav_bytes(3, 2, 44100, 32, f32_data({0.25f, -0.75f})));
  ASSERT_TRUE(fl);
  EXPECT_EQ(fl->channels, 2);
  EXPECT_EQ(fl->sample_rate, 44100);
  EXPECT_EQ(fl->interleaved, (std::vector<float>{0.25f, -0.75f}));
}

TEST(ParseWav, ACutOffLastSampleIsSkipped) {
  // The data is five bytes: two whole samples and half of a third. The parse still succeeds and
  // drops the half.
  auto cut = parse_wav(wav_bytes(1, 1, 16000, 16, s16_data({100, 200}) + "\x01"));
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->interleaved.size(), 2u);
}

TEST(ParseWav, RefusesWhatIsNoWav) {
  const std::string cases[] = {"",
                               "RIFF",
                               std::string(44, '\0'),
                               "RIFF\x10\0\0\0WAVEdata\x04\0\0\0abcd",  // data before format
                               wav_bytes(2, 1, 16000, 16, "abcd"),      // ADPCM
                               wav_bytes(1, 0, 16000, 16, "abcd")};     // no channels
  for (const auto& c : cases) EXPECT_FALSE(parse_wav(c)) << c.size();
}

// Each run is divided by its own length. With two channels, 1 and 3 give 2, 2 and 4 give 3, and
// the lone 5 is divided by one, not two.
TEST(MixToMono, AveragesEachRunAndTheShorterLastOne) {
  EXPECT_EQ(mix_to_mono({1, 3, 2, 4, 5}, 2), (std::vector<float>{2, 3, 5}));
  EXPECT_EQ(mix_to_mono({1, 2, 3, 4, 5, 6, 7}, 3), (std::vector<float>{2, 5, 7}));
  EXPECT_EQ(mix_to_mono({1, 2}, 1), (std::vector<float>{1, 2}));
}

TEST(Resample, LengthAndInterpolatedValues) {
  std::vector<float> ramp(44100);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i);
  // The step is 44100 / 16000 = 2.75625 input samples. As each ramp value equals its index, an
  // output value shows the position it was read from: out[3] is 3 * 2.75625 = 8.26875.
  auto out = resample_to_16k(ramp, 44100);
  EXPECT_EQ(out.size(), static_cast<std::size_t>(std::floor(44100 / 2.75625)));
  EXPECT_FLOAT_EQ(out[1], 2.75625f);
  EXPECT_FLOAT_EQ(out[3], 8.26875f);
  // 8 kHz doubles every sample; the last position clamps to the last sample.
  auto up = resample_to_16k({0, 10}, 8000);
  // The step is 0.5, so the positions are 0, 0.5, 1 and 1.5. The second lies halfway between 0 and
  // 10, and the fourth has no right neighbour.
  EXPECT_EQ(up, (std::vector<float>{0, 5, 10, 10}));
}

class RecordingSamples : public ::testing::Test {
 protected:
  // Each call overwrites the same file, so a returned path must be read before the next write.
  fs::path write(const std::string& bytes) {
    fs::path p = dir_.path() / "r.wav";
    write_bytes(p, bytes);
    return p;
  }
  pelko::testing::TempFolder dir_;
};

// The mean of 0.5 and -0.25 is 0.125 in every frame, and interpolating a constant leaves it
// unchanged. 441 frames become 441 / 2.75625 = 160 samples.
TEST_F(RecordingSamples, AStereoFloatFileIsMixedAndResampled) {
  std::vector<float> frames;
  for (int i = 0; i < 441; ++i) frames.insert(frames.end(), {0.5f, -0.25f});
  auto s = read_recording_samples(write(wav_bytes(3, 2, 44100, 32, f32_data(frames))));
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->size(), static_cast<std::size_t>(std::floor(441 / 2.75625)));
  for (float v : *s) ASSERT_FLOAT_EQ(v, 0.125f);
}

TEST_F(RecordingSamples, FilesTheWavReaderRefusesAreReadRawFromByte44) {
  // An unfinished header: the data chunk's size was never written.
  std::string unfinished = wav_bytes(1, 1, 16000, 16, s16_data({1000, -1000, 3}), 0);
  auto s = read_recording_samples(write(unfinished));
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, (std::vector<float>{1000 / 32768.0f, -1000 / 32768.0f, 3 / 32768.0f}));

  // 24-bit integers cannot be read as 16-bit samples: raw, with an odd last byte ignored.
  auto wide = read_recording_samples(write(wav_bytes(1, 1, 16000, 24, "\x01\x02\x03\x04\x05")));
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->size(), 2u);

  // Exactly 44 bytes leave nothing after the header's place, which is an empty recording and not
  // an error.
  auto short_file = read_recording_samples(write(std::string(44, 'x')));
  ASSERT_TRUE(short_file);
  EXPECT_TRUE(short_file->empty());

  // The explicit length keeps the zero bytes in the string. 00 40 is little-endian 16384, hence
  // 0.5, and the third byte is half a sample and ignored.
  auto junk = read_recording_samples(write(std::string(44, 'x') + std::string("\x00\x40\x00", 3)));
  ASSERT_TRUE(junk);
  EXPECT_EQ(*junk, (std::vector<float>{0.5f}));
}

// The error is the system's message alone, without the path, so a caller can put its own words
// before it.
TEST_F(RecordingSamples, AMissingFileIsTheSystemsText) {
  auto s = read_recording_samples(dir_.path() / "none.wav");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "No such file or directory");
}

}  // namespace
}  // namespace pelko::voice
