// The model files' readers, the network against the committed numpy reference, and decoding.
#include <gtest/gtest.h>

#include <deque>
#include <limits>
#include <random>
#include <thread>

#include "fakes/cloud_env.h"
#include "voice/audio.h"
#include "voice/safetensors.h"
#include "voice/tokenizer.h"
#include "voice/transcribe.h"
#include "voice/vector_math.h"
#include "voice/whisper_network.h"
#include "voice_support.h"

namespace pelko::voice {
namespace {

using namespace voice::testing;
namespace fs = std::filesystem;

// The length written first is the header's true one, so a test that needs a wrong length builds
// its bytes by hand. Offsets in the header count from the start of `data`, not of the file: tensor
// bytes at offset 0 sit at file position 8 + header.size().
std::string safetensors_file(const std::string& header, const std::string& data) {
  std::string s;
  put_le(s, header.size(), 8);
  return s + header + data;
}

// The tensors are a view of the bytes, so these are kept until the test program ends.
std::expected<SafeTensors, std::string> parse_bytes(std::string bytes) {
  // A deque leaves its elements in place as it grows, so views into earlier strings stay valid. A
  // vector would move its strings, and a short string keeps its characters inside the object, so
  // the views of it would dangle.
  static std::deque<std::string> kept;
  const std::string& held = kept.emplace_back(std::move(bytes));
  return SafeTensors::parse({reinterpret_cast<const std::byte*>(held.data()), held.size()});
}

TEST(SafeTensorsFile, ReadsF32F16AndBf16AsFloats) {
  std::string data = f32_data({1.5f, -2.0f});
  // The length is passed because the bytes contain zeros, at which a plain C string would end.
  // Values are little-endian: 00 3c is 0x3c00, which is 1, and 01 00 is 0x0001, which is 2^-24 or
  // about 5.96e-08.
  data += std::string("\x00\x3c\x00\xc0\x00\x00\x01\x00", 8);  // f16: 1, -2, 0, the least subnormal
  // A bf16 value is the upper half of a 32-bit float: 80 3f is 0x3f80, so the float has the bits
  // 0x3f800000, which is 1.
  data += std::string("\x80\x3f\x40\xc0", 4);                  // bf16: 1, -3
  // The three tensors share one data block of 8 + 8 + 4 = 20 bytes, so an offset misread for one
  // tensor shows up as another's values. The `__metadata__` entry has no dtype or shape and must
  // not be taken for a tensor.
  auto st = parse_bytes(safetensors_file(
      R"({"__metadata__":{"k":"v"},"a":{"dtype":"F32","shape":[2],"data_offsets":[0,8]},)"
      R"("h":{"dtype":"F16","shape":[2,2],"data_offsets":[8,16]},)"
      R"("b":{"dtype":"BF16","shape":[2],"data_offsets":[16,20]}})",
      data));
  ASSERT_TRUE(st) << st.error();
  std::vector<float> storage;
  auto a = st->floats("a", {2}, storage);
  ASSERT_TRUE(a);
  EXPECT_EQ(std::vector<float>(a->begin(), a->end()), (std::vector<float>{1.5f, -2.0f}));
  // Each dtype gets its own vector, so a later read cannot overwrite values that an earlier span
  // may still point to.
  std::vector<float> hs;
  auto h = st->floats("h", {2, 2}, hs);
  ASSERT_TRUE(h);
  EXPECT_EQ(std::vector<float>(h->begin(), h->end()),
            (std::vector<float>{1.0f, -2.0f, 0.0f, 5.9604645e-08f}));
  std::vector<float> bs;
  auto b = st->floats("b", {2}, bs);
  ASSERT_TRUE(b);
  EXPECT_EQ(std::vector<float>(b->begin(), b->end()), (std::vector<float>{1.0f, -3.0f}));

  // Shapes are compared dimension by dimension: [1, 2] has the same two elements as [2] and is
  // still refused.
  auto wrong = st->floats("a", {1, 2}, storage);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "The voice model's tensor a has the shape [2], not [1, 2].");
  EXPECT_EQ(st->floats("zz", {2}, storage).error(), "The voice model has no tensor zz.");
}

TEST(SafeTensorsFile, RefusesDamagedFilesWithASentence) {
  const std::string data(16, '\0');
  auto one = [](const std::string& entry) { return "{\"t\":" + entry + "}"; };
  // `error` holds just the reason; the loop adds the sentence around it. The second file claims a
  // header of 0xffffffff bytes and has 2. The shape [3] in F32 needs 12 bytes where the offsets
  // give 16. The shape with two sizes of 2^32 has 2^66 elements, which wraps to 0 in 64 bits, so
  // the product has to be checked for overflow as it is formed.
  struct Case {
    std::string file, error;
  } cases[] = {
      {"\x01\x02", "it is shorter than its header length"},
      {std::string("\xff\xff\xff\xff\0\0\0\0", 8) + "{}",
       "its header length does not fit the file"},
      {safetensors_file("[1,2]", data), "its header is not a JSON object"},
      {safetensors_file("{\"t\":", data), "its header is not a JSON object"},
      {safetensors_file(one(R"({"dtype":"I32","shape":[4],"data_offsets":[0,16]})"), data),
       "tensor t has the unsupported dtype I32"},
      {safetensors_file(one(R"({"dtype":"F32","shape":[4],"data_offsets":[0,20]})"), data),
       "tensor t lies outside the data"},
      {safetensors_file(one(R"({"dtype":"F32","shape":[4],"data_offsets":[8,4]})"), data),
       "tensor t lies outside the data"},
      {safetensors_file(one(R"({"dtype":"F32","shape":[3],"data_offsets":[0,16]})"), data),
       "tensor t does not hold its shape's 3 elements"},
      {safetensors_file(
           one(R"({"dtype":"F16","shape":[4294967296,4294967296,4],"data_offsets":[0,16]})"), data),
       "tensor t has a bad shape"},
      {safetensors_file(one(R"({"dtype":"F32","shape":[-4],"data_offsets":[0,16]})"), data),
       "tensor t has a bad shape"},
      {safetensors_file(one(R"({"dtype":"F32","shape":[4]})"), data),
       "tensor t lacks its dtype, shape or offsets"},
      {safetensors_file(one("3"), data), "tensor t has no entry"},
  };
  for (const auto& c : cases) {
    auto st = parse_bytes(c.file);
    ASSERT_FALSE(st) << c.error;
    EXPECT_EQ(st.error(), "The voice model's weights file is damaged: " + c.error + ".");
  }
}

TEST(WhisperConfigFile, EveryFieldIsRequiredAndChecked) {
  Json good = Json::parse(read_bytes(kFixtures / "tiny-random" / "config.json"));
  // The untouched fixture has to parse first; otherwise the refusals below could come from
  // something other than the field that was changed.
  ASSERT_TRUE(parse_whisper_config(dump(good)));
  for (const char* f :
       {"num_mel_bins", "max_source_positions", "d_model", "encoder_attention_heads",
        "encoder_layers", "vocab_size", "max_target_positions", "decoder_attention_heads",
        "decoder_layers", "suppress_tokens"}) {
    // Each round starts from a fresh copy, so exactly one field is missing and the message must
    // name that one.
    Json c = good;
    c.erase(f);
    auto parsed = parse_whisper_config(dump(c));
    ASSERT_FALSE(parsed) << f;
    EXPECT_EQ(parsed.error(),
              std::string("The voice model's configuration has no field `") + f + "`.");
  }
  // These have the field but a value it cannot take: negative, fractional, zero, or of the wrong
  // type. 3 heads do not divide the fixture's width of 8 evenly. 4294967296 is 2^32, one more than
  // a 32-bit token id can hold, and it is not a list either.
  struct Case {
    const char* key;
    Json value;
  } bad[] = {{"d_model", -8},
             {"d_model", 8.5},
             {"num_mel_bins", 0},
             {"encoder_attention_heads", 3},
             {"suppress_tokens", Json::array({-1})},
             {"suppress_tokens", 4294967296LL},
             {"vocab_size", "300"}};
  for (const auto& c : bad) {
    Json j = good;
    j[c.key] = c.value;
    EXPECT_FALSE(parse_whisper_config(dump(j))) << c.key << " " << dump(c.value);
  }
}

TEST(TokenizerFile, DecodesByteLevelTokensAndSkipsSpecialOnes) {
  auto t = Tokenizer::load(kFixtures / "tiny-random" / "tokenizer.json");
  ASSERT_TRUE(t) << t.error();
  auto id = [&](const char* s) { return t->token_id(s).value(); };
  // In a byte-level vocabulary Ġ stands for the space byte, so the text keeps the space in front
  // of its first word. The start and end tokens are in the list to show that they add nothing.
  auto text = t->decode(
      {id("<|startoftranscript|>"), id("Ġhello"), id("Ġworld"), id("!"), id("<|endoftext|>")});
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, " hello world!");
  // Two bytes of one UTF-8 character decode to it; a lone lead byte becomes U+FFFD.
  EXPECT_EQ(t->decode({id("Ã"), id("©")}).value(), "\xc3\xa9");
  EXPECT_EQ(t->decode({id("Ã")}).value(), "\xef\xbf\xbd");
  // An unknown id fails the whole decode with an error instead of being left out of the text.
  EXPECT_EQ(t->decode({99999}).error(), "The voice model's tokenizer has no token 99999.");
  EXPECT_FALSE(t->token_id("<|xx|>"));
  EXPECT_FALSE(Tokenizer::parse("{\"model\":{}}"));
  EXPECT_FALSE(Tokenizer::parse("not json"));
}

TEST(LanguageChoice, HighestLogitInTotalOrderALaterTieWins) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // The logits are indexed by token id, not by position among the candidates. "Later" means later
  // in the candidate list: for {2, 0} with logits {5, 0, 5}, both candidates have 5 and token 0
  // wins because it is listed second, although its id is smaller. No candidates give no token.
  struct Case {
    std::vector<std::uint32_t> candidates;
    std::vector<float> logits;
    std::optional<std::uint32_t> best;
  } cases[] = {
      {{0, 1, 2}, {1, 3, 2}, 1},  {{0, 1, 2}, {3, 3, 1}, 1},  // a later equal candidate wins
      {{2, 0}, {5, 0, 5}, 0},     {{0, 1}, {-inf, -1}, 1},
      {{0, 1}, {nan, inf}, 0},     // a positive NaN sorts above infinity
      {{0, 1}, {-0.0f, 0.0f}, 1},  // +0 above -0
      {{1, 0}, {0.0f, -0.0f}, 0}, {{}, {1, 2}, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(best_language_token(c.candidates, c.logits), c.best) << c.logits.size();
}

class TinyModel : public ::testing::Test {
 protected:
  static LoadedVoiceModel load(const std::string& name) {
    auto m = load_voice_model(kFixtures / name);
    EXPECT_TRUE(m) << m.error();
    return std::move(*m);
  }
};

TEST_F(TinyModel, ForwardPassMatchesTheReference) {
  Json ref = reference();
  LoadedVoiceModel m = load("tiny-random");
  auto samples = read_recording_samples(kFixtures / "hello.wav");
  ASSERT_TRUE(samples);
  auto mel = log_mel_spectrogram(*samples, m.mel_filters, 80);
  // The last two arguments are the first frame and the number of frames. The encoder halves the
  // frames, so 3000 give 1500 positions, each a row of `width` values stored one after another;
  // the last row starts at 1499 * d.
  auto features = m.network.encode(mel.values, mel.frames, 0, 3000);
  ASSERT_TRUE(features) << features.error();
  ASSERT_EQ(features->positions, 1500u);
  const std::size_t d = features->width;
  for (std::size_t j = 0; j < d; ++j) {
    EXPECT_NEAR(features->values[j], ref["features_first_row"][j].get<float>(), 1e-4);
    EXPECT_NEAR(features->values[1499 * d + j], ref["features_last_row"][j].get<float>(), 1e-4);
  }

  const std::uint32_t sot = m.tokenizer.token_id("<|startoftranscript|>").value();
  DecoderState state;
  // `true` starts the state afresh. The call leaves the tokens it has seen in `state`, and later
  // calls with `false` continue from there.
  auto hidden = m.network.decode({sot}, *features, true, state);
  ASSERT_TRUE(hidden) << hidden.error();
  auto logits = m.network.logits(*hidden);
  ASSERT_EQ(logits.size(), ref["sot_logits"].size());
  for (std::size_t i = 0; i < logits.size(); ++i)
    ASSERT_NEAR(logits[i], ref["sot_logits"][i].get<float>(), 1e-4) << i;
  // The language is picked from the logits that follow the start token alone, before the rest of
  // the prompt is known.
  EXPECT_EQ(best_language_token(language_token_ids(m.tokenizer), logits),
            ref["language"].get<std::uint32_t>());

  // The prompt in one fresh run of four tokens, then two more tokens one at a time.
  std::vector<std::uint32_t> prompt = ref["prompt"];
  std::vector<std::vector<float>> rows;
  // Each call passes the whole prefix, but returns hidden rows just for the tokens the state does
  // not hold yet: 4, then 1, then 1, which makes the 6 rows checked below. n == 4 restarts the
  // state, which still holds the start token from the run above.
  for (std::size_t n : {4u, 5u, 6u}) {
    auto h = m.network.decode({prompt.begin(), prompt.begin() + static_cast<long>(n)}, *features,
                              n == 4, state);
    ASSERT_TRUE(h) << h.error();
    // One call can return several rows of d values each, so they are cut apart and each is turned
    // into its own logits.
    for (std::size_t r = 0; r < h->size() / d; ++r)
      rows.push_back(m.network.logits(std::span<const float>(*h).subspan(r * d, d)));
  }
  ASSERT_EQ(rows.size(), 6u);
  for (std::size_t p = 0; p < 6; ++p)
    for (std::size_t i = 0; i < rows[p].size(); ++i)
      ASSERT_NEAR(rows[p][i], ref["prompt_logits"][p][i].get<float>(), 1e-4) << p << " " << i;

  // The whole path from samples to text, which also covers the steps between the pieces checked
  // above.
  auto text = run_whisper(m, *samples);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, ref["text"].get<std::string>());
}

// The network's workers are shared by every run in the process: runs on several threads at once
// give the values one run alone gives, to the bit.
TEST_F(TinyModel, RunsOnSeveralThreadsAtOnceGiveTheValuesOfOneRun) {
  LoadedVoiceModel m = load("tiny-random");
  auto samples = read_recording_samples(kFixtures / "hello.wav");
  ASSERT_TRUE(samples);
  auto mel = log_mel_spectrogram(*samples, m.mel_filters, 80);
  const std::vector<std::uint32_t> prompt = reference()["prompt"];
  // The defaulted comparison takes the vectors element by element with no tolerance, so a sum
  // added up in another order on a busy machine would show as a difference.
  struct Outcome {
    std::vector<float> features, logits;
    std::string text;
    bool operator==(const Outcome&) const = default;
  };
  // Everything a run changes is local to it: the features, the decoder state and the outcome. The
  // threads share the model, the mel values and the samples, which the lambda just reads. A run
  // that fails returns early with parts of its outcome empty, so it cannot equal a complete one.
  auto once = [&] {
    Outcome o;
    auto features = m.network.encode(mel.values, mel.frames, 0, 3000);
    if (!features) return o;
    o.features = features->values;
    DecoderState state;
    for (std::size_t n = 4; n <= prompt.size(); ++n) {
      auto h = m.network.decode({prompt.begin(), prompt.begin() + static_cast<long>(n)}, *features,
                                n == 4, state);
      if (!h) return o;
      // The first call returns four rows and the later ones one each; the last `width` values are
      // the row of the newest token in either case.
      auto l = m.network.logits(std::span<const float>(*h).last(features->width));
      o.logits.insert(o.logits.end(), l.begin(), l.end());
    }
    o.text = run_whisper(m, *samples).value_or("failed");
    return o;
  };
  const Outcome alone = once();
  // The lone run is checked before it serves as the reference: if it had failed early, failed
  // threaded runs could match it. 1500 positions of width 8 are 12000 values.
  ASSERT_EQ(alone.features.size(), 1500u * 8);
  ASSERT_EQ(alone.text, reference()["text"].get<std::string>());
  // All four elements exist before the first thread starts, because each thread writes through a
  // reference to its own element and the vector must not grow meanwhile.
  std::vector<Outcome> outcomes(4);
  {
    // A jthread joins when it is destroyed, so the end of this block waits for all four runs
    // before the outcomes are read.
    std::vector<std::jthread> threads;
    for (auto& o : outcomes) threads.emplace_back([&] { o = once(); });
  }
  for (const auto& o : outcomes) EXPECT_TRUE(o == alone);
}

// Windows decoded together, joining and leaving at different steps, and a window's tokens in one
// run or a few at a time: every hidden state is the one its window gives alone, to the bit.
TEST_F(TinyModel, WindowsDecodedTogetherGiveTheValuesOfEachAlone) {
  LoadedVoiceModel m = load("tiny-random");
  auto samples = read_recording_samples(kFixtures / "hello.wav");
  ASSERT_TRUE(samples);
  std::vector<float> longer = *samples;
  // Appends whole copies of the recording, scaled by -0.5, 0.4, -0.32 and so on, so the second
  // window has sound of its own and differs from a plain repeat of the first.
  for (float scale = -0.5f; longer.size() < 17 * kSampleRate; scale *= -0.8f)
    for (float s : *samples) longer.push_back(scale * s);
  auto mel = log_mel_spectrogram(longer, m.mel_filters, 80);
  ASSERT_GE(mel.frames, 3000u + 1500u);
  const std::vector<AudioFeatures> windows = {
      m.network.encode(mel.values, mel.frames, 0, 3000).value(),
      m.network.encode(mel.values, mel.frames, 3000, 1500).value()};
  std::vector<std::uint32_t> prompt = reference()["prompt"];
  prompt.resize(4);
  std::vector<std::vector<std::uint32_t>> tokens = {prompt, prompt};
  // Window 0 ends up with 4 + 4 = 8 tokens and window 1 with 4 + 5 = 9. The unequal lengths and
  // the changed second prompt token make a mix-up between the windows visible in the values.
  for (std::uint32_t t : {7u, 130u, 44u, 250u}) tokens[0].push_back(t);
  for (std::uint32_t t : {3u, 3u, 201u, 90u, 12u}) tokens[1].push_back(t);
  tokens[1][1] = 270;

  // Hidden rows of a window: all its tokens in one fresh run, as each window's reference.
  auto alone = [&](std::size_t w) {
    DecoderState state;
    return m.network.decode(tokens[w], windows[w], true, state).value();
  };
  const std::vector<std::vector<float>> expected = {alone(0), alone(1)};
  const std::size_t d = m.config.d_model;

  // Runs over [ends[k - 1], ends[k]) tokens of each window; a window with no tokens left sits out.
  struct Case {
    const char* what;
    std::vector<std::size_t> ends[2];
  } cases[] = {
      {"one token at a time after the prompt, together", {{4, 5, 6, 7, 8}, {4, 5, 6, 7, 8, 9}}},
      {"the second joins two steps late", {{4, 5, 6, 7, 8}, {0, 0, 4, 6, 9}}},
      {"the first leaves early, having run in twos", {{4, 6, 8}, {4, 5, 6, 7, 8, 9}}},
      {"prompts one token at a time", {{1, 2, 3, 4, 8}, {2, 4, 9}}},
  };
  for (const auto& c : cases) {
    DecoderState states[2];
    std::vector<float> got[2];
    const std::size_t steps = std::max(c.ends[0].size(), c.ends[1].size());
    for (std::size_t k = 0; k < steps; ++k) {
      std::vector<std::vector<std::uint32_t>> upto(2);
      std::vector<DecoderInput> inputs;
      std::vector<std::size_t> which;
      for (std::size_t w = 0; w < 2; ++w) {
        // Past the end of its list a window keeps its last value. With {4, 6, 8} at k = 3, both
        // `end` and `before` are 8, so there is nothing new and the window is skipped. With {0, 0,
        // 4, 6, 9} the window is skipped at k = 0 and 1 and enters at k = 2 with `before` 0 and
        // `end` 4.
        const std::size_t end = k < c.ends[w].size() ? c.ends[w][k] : c.ends[w].back();
        const std::size_t before = k == 0 ? 0 : c.ends[w][std::min(k, c.ends[w].size()) - 1];
        if (end == 0 || (k > 0 && end == before)) continue;
        upto[w].assign(tokens[w].begin(), tokens[w].begin() + static_cast<long>(end));
        // The window's first run is recognised by its empty state, not by k, since a window may
        // join at a later step.
        inputs.push_back({upto[w], &windows[w], states[w].length() == 0, &states[w]});
        // Results come back in the order of the inputs, and a skipped window shifts that order, so
        // this records which window each result belongs to.
        which.push_back(w);
      }
      auto out = m.network.decode(inputs);
      ASSERT_TRUE(out) << c.what << ": " << out.error();
      // Each run yields rows for its new tokens alone; appended run by run, they line up with the
      // rows of the single fresh run in `expected`.
      for (std::size_t i = 0; i < which.size(); ++i)
        got[which[i]].insert(got[which[i]].end(), (*out)[i].begin(), (*out)[i].end());
    }
    for (std::size_t w = 0; w < 2; ++w) {
      ASSERT_EQ(got[w].size(), tokens[w].size() * d) << c.what;
      EXPECT_TRUE(got[w] == expected[w]) << c.what << ": window " << w;
    }
  }

  // A state given twice in one run is refused.
  DecoderState state;
  // Each input would be valid alone. Both would write to one state in the same run, so the pair is
  // refused as a whole.
  const DecoderInput twice[] = {{tokens[0], &windows[0], true, &state},
                                {tokens[1], &windows[1], true, &state}};
  EXPECT_EQ(m.network.decode(twice).error(), "The decoder's state does not match its tokens.");
}

// The row kernels against sums in double precision, over shapes around the vector width and
// the blocks of rows, and each value the same to the bit whatever rows and inputs share its call.
TEST(RowKernels, SumsAreCloseAndDoNotDependOnTheirNeighbours) {
  // The seed is fixed, so a failing shape fails again with the same numbers.
  std::mt19937 rng(5);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  for (std::size_t n : {1u, 4u, 15u, 16u, 17u, 64u, 70u, 130u})
    for (std::size_t rows : {1u, 3u, 4u, 8u, 13u}) {
      // Rows lie `ld` values apart but use just the first n. The 3 values between them are random
      // like the rest, so a kernel that reads past column n changes its sums and is caught.
      const std::size_t ld = n + 3, batch = 3;
      std::vector<float> w(rows * ld), x(batch * n), p(rows);
      for (float& v : w) v = normal(rng);
      for (float& v : x) v = normal(rng);
      for (float& v : p) v = normal(rng);
      std::vector<float> all(batch * rows);
      dot_rows(w.data(), ld, rows, n, x.data(), n, batch, all.data(), rows);
      for (std::size_t b = 0; b < batch; ++b)
        for (std::size_t r = 0; r < rows; ++r) {
          // `size` sums the magnitudes of the terms. Large terms may cancel to a small result, and
          // the rounding error follows the terms, not the result: with a size of 100 the allowed
          // error is about 0.001, however near 0 the exact sum is.
          double exact = 0, size = 0;
          for (std::size_t i = 0; i < n; ++i) {
            exact += static_cast<double>(w[r * ld + i]) * x[b * n + i];
            size += std::fabs(static_cast<double>(w[r * ld + i]) * x[b * n + i]);
          }
          EXPECT_NEAR(all[b * rows + r], exact, 1e-5 * size + 1e-6) << n << " " << rows;
          float one = 0;
          // The same row and input in a call of their own. The comparison is exact, so a kernel
          // may not add up in a different order when it handles rows in blocks or several inputs
          // together.
          dot_rows(&w[r * ld], ld, 1, n, &x[b * n], n, 1, &one, 1);
          EXPECT_EQ(one, all[b * rows + r]) << n << " " << rows << " " << b << " " << r;
        }
      std::vector<float> out(n);
      // Adds up the rows, each multiplied by its weight: out[i] is the sum over j of p[j] * w[j *
      // ld + i].
      weighted_rows(w.data(), ld, rows, n, p.data(), out.data());
      for (std::size_t i = 0; i < n; ++i) {
        double exact = 0, size = 0;
        for (std::size_t j = 0; j < rows; ++j) {
          exact += static_cast<double>(p[j]) * w[j * ld + i];
          size += std::fabs(static_cast<double>(p[j]) * w[j * ld + i]);
        }
        EXPECT_NEAR(out[i], exact, 1e-5 * size + 1e-6) << n << " " << rows;
      }
      if (n > 16) {  // a part of the columns: the same values
        // Starts at column 16 with the same row distance, so the former column 16 is now the
        // first. For n = 17 one column is left, for n = 130 there are 114. A column's value must
        // not depend on where it lies in the call.
        std::vector<float> part(n - 16);
        weighted_rows(w.data() + 16, ld, rows, n - 16, p.data(), part.data());
        EXPECT_TRUE(std::equal(part.begin(), part.end(), out.begin() + 16)) << n << " " << rows;
      }
    }
}

// The screened choice of the next token against the largest of the full logits, on hidden states
// that make two tokens all but tie (each pair's logits equal in exact arithmetic), on random ones
// at several scales, with tokens suppressed, with all but one suppressed and with none allowed.
TEST_F(TinyModel, TheBestTokenIsTheLargestOfTheFullLogits) {
  LoadedVoiceModel m = load("tiny-random");
  const std::size_t d = m.config.d_model, vocab = m.config.vocab_size;
  // The test opens the weights itself because it needs the embedding rows to build hidden states;
  // a token's logit is the product of the hidden state with its row.
  auto weights = SafeTensors::open(kFixtures / "tiny-random" / "model.safetensors");
  ASSERT_TRUE(weights);
  std::vector<float> storage;
  auto w = weights->floats("model.decoder.embed_tokens.weight", {vocab, d}, storage);
  ASSERT_TRUE(w);
  const float minus_inf = -std::numeric_limits<float>::infinity();
  // The reference works through all the logits one by one. The strict > keeps the lowest id on a
  // tie, and when everything is minus infinity nothing beats token 0. best_token has to follow
  // both rules.
  auto largest = [&](const std::vector<float>& hidden, const std::vector<float>& bias) {
    auto all = m.network.logits(hidden);
    std::size_t best = 0;
    for (std::size_t i = 1; i < vocab; ++i)
      if (all[i] + bias[i] > all[best] + bias[best]) best = i;
    return static_cast<std::uint32_t>(best);
  };
  std::vector<std::vector<float>> hiddens;
  std::mt19937 rng(11);
  std::uniform_int_distribution<std::size_t> token(0, vocab - 1);
  for (int i = 0; i < 200; ++i) {
    // With u the sum and v the difference of the two rows, taking u's part along v away leaves h
    // at right angles to v, so both rows give the same product with h. For rows (1, 0) and (0, 2):
    // u = (1, 2), v = (1, -2), uv / vv = -3 / 5, and h = 40 * (1.6, 0.8) = (64, 32), which gives
    // 64 for both. Rounding to float then decides by a hair. If a equals b, v is zero and the
    // guard avoids dividing 0 by 0.
    const std::size_t a = token(rng), b = token(rng);
    std::vector<float> u(d), v(d);
    double uv = 0, vv = 0;
    for (std::size_t j = 0; j < d; ++j) {
      u[j] = (*w)[a * d + j] + (*w)[b * d + j];
      v[j] = (*w)[a * d + j] - (*w)[b * d + j];
      uv += u[j] * v[j];
      vv += v[j] * v[j];
    }
    std::vector<float> h(d);
    for (std::size_t j = 0; j < d; ++j)
      h[j] = static_cast<float>(40 * (u[j] - (vv > 0 ? uv / vv : 0) * v[j]));
    hiddens.push_back(h);
  }
  std::normal_distribution<float> normal(0.0f, 1.0f);
  for (float scale : {1e-3f, 1.0f, 30.0f})
    for (int i = 0; i < 100; ++i) {
      std::vector<float> h(d);
      for (float& x : h) x = scale * normal(rng);
      hiddens.push_back(h);
    }
  hiddens.push_back(std::vector<float>(d, 0.0f));  // every logit 0: the first allowed token

  // A bias is added to the logits, so 0 leaves a token as it is and minus infinity rules it out.
  // `some` rules out tokens 0, 3, 6 and so on, and `one` leaves just vocab - 2.
  std::vector<float> none(vocab, 0.0f), some(vocab, 0.0f), one(vocab, minus_inf),
      all(vocab, minus_inf);
  for (std::size_t i = 0; i < vocab; i += 3) some[i] = minus_inf;
  one[vocab - 2] = 0.0f;
  std::size_t checked = 0;
  for (const auto& h : hiddens)
    for (const auto* bias : {&none, &some, &one}) {
      ASSERT_EQ(m.network.best_token(h, *bias), largest(h, *bias)) << checked;
      ++checked;
    }
  EXPECT_EQ(m.network.best_token(hiddens[0], one), vocab - 2);
  EXPECT_EQ(m.network.best_token(hiddens[0], some), largest(hiddens[0], some));
  // The last hidden state is all zeros, so the allowed logits all tie; token 0 is ruled out by
  // `some`, which makes 1 the first allowed.
  EXPECT_EQ(m.network.best_token(hiddens.back(), some), 1u);
  EXPECT_EQ(m.network.best_token(hiddens[0], all), 0u);  // nothing allowed: the first token

  // Many hidden states in one look at the weights: each one's choice as alone, the all-but-tied
  // ones beside the plain ones.
  for (const auto* bias : {&none, &some, &one, &all}) {
    std::vector<float> together;
    std::vector<std::uint32_t> alone;
    // Of the 501 states, every 37th is taken: 14 in all, of which 6 come from the 200 near-ties
    // and 8 from the random ones. They lie one after another in `together`, d values each.
    for (std::size_t i = 0; i < hiddens.size(); i += 37) {
      together.insert(together.end(), hiddens[i].begin(), hiddens[i].end());
      alone.push_back(m.network.best_token(hiddens[i], *bias));
    }
    EXPECT_EQ(m.network.best_tokens(together, *bias), alone);
  }
}

std::string repeated(const std::string& word, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += (i ? " " : "") + word;
  return out;
}

TEST_F(TinyModel, DecodingStopsAtEndOfTextOrTheTokenCapAndJoinsWindows) {
  LoadedVoiceModel eot = load("tiny-eot");
  LoadedVoiceModel forced = load("tiny-forced");
  // The forced model would pick <|notimestamps|> and a suppressed id over the word if it could.
  const std::string window = repeated("hi", kMaxWindowTokens);
  // 3999 samples are one too few to be transcribed, so the text is empty even for a model that
  // otherwise repeats its word up to the cap. 31 seconds at 16 kHz need a second window, whose
  // text is joined to the first with one space.
  struct Case {
    const LoadedVoiceModel* model;
    std::size_t samples;
    std::string text;
  } cases[] = {
      {&eot, 16000, ""},
      {&forced, 3999, ""},
      {&forced, 4000, window},
      {&forced, 31 * 16000, window + " " + window},
  };
  for (const auto& c : cases) {
    // The samples are all the same value; the cases differ in the model and in the sample count.
    auto text = run_whisper(*c.model, std::vector<float>(c.samples, 0.01f));
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, c.text) << c.samples;
  }
}

class ModelFolder : public ::testing::Test {
 protected:
  // The tests work on copies, since loading may delete files and must not touch the fixtures. Some
  // tests call this again to restore the folder, so existing files have to be overwritten; without
  // that option copy_file reports an error.
  void SetUp() override {
    for (const char* f : {"config.json", "tokenizer.json", "model.safetensors"})
      fs::copy_file(kFixtures / "tiny-forced" / f, dir() / f, fs::copy_options::overwrite_existing);
  }
  fs::path dir() const { return tmp_.path(); }
  pelko::testing::TempFolder tmp_;
};

TEST_F(ModelFolder, AFileThatFailsToLoadIsDeleted) {
  // The weights' content is 10 bytes: a header length of 255 in the first 8, then a header of 2.
  // Its length is given because of the zeros inside.
  struct Case {
    const char* file;
    std::string content, error;
  } cases[] = {
      {"config.json", "{}", "The voice model's configuration has no field `num_mel_bins`."},
      {"tokenizer.json", "[]", "The voice model's tokenizer is damaged: it is not JSON."},
      {"model.safetensors", std::string("\xff\0\0\0\0\0\0\0{}", 10),
       "The voice model's weights file is damaged: its header length does not fit the file."},
  };
  for (const auto& c : cases) {
    // Brings back all three files, as the round before ended by removing them.
    SetUp();
    const std::string good = read_bytes(dir() / c.file);
    write_bytes(dir() / c.file, c.content);
    auto m = load_voice_model(dir());
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error(), c.error);
    EXPECT_FALSE(fs::exists(dir() / c.file)) << c.file;
    for (const char* f : {"config.json", "tokenizer.json", "model.safetensors"})
      fs::remove(dir() / f);
  }
}

TEST_F(ModelFolder, AMissingFileIsTheSystemsTextAndNothingIsDeleted) {
  fs::remove(dir() / "tokenizer.json");
  auto m = load_voice_model(dir());
  ASSERT_FALSE(m);
  // This is the system's own text for a missing file, without the sentence that reports damage,
  // since an absent file says nothing against the other two.
  EXPECT_EQ(m.error(), "No such file or directory");
  EXPECT_TRUE(fs::exists(dir() / "config.json"));
  EXPECT_TRUE(fs::exists(dir() / "model.safetensors"));
}

TEST_F(ModelFolder, WeightsThatDoNotMatchTheConfigurationAreRefused) {
  Json c = Json::parse(read_bytes(dir() / "config.json"));
  // The fixture's width is 8. Both files are still readable alone; the conflict shows when a
  // tensor's shape is compared with the one the configuration implies.
  c["d_model"] = 16;
  write_bytes(dir() / "config.json", dump(c));
  auto m = load_voice_model(dir());
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error(),
            "The voice model's tensor model.encoder.conv1.weight has the shape [8, 80, 3], not "
            "[16, 80, 3].");
  // The configuration names sizes the checkpoint does not have: it goes, the weights stay.
  EXPECT_FALSE(fs::exists(dir() / "config.json"));
  EXPECT_TRUE(fs::exists(dir() / "model.safetensors"));
}

TEST_F(ModelFolder, OnlyTheFileAtFaultGoesWhenBothReadWellButDoNotFit) {
  const std::string good_config = read_bytes(dir() / "config.json");
  const std::string good_weights = read_bytes(dir() / "model.safetensors");
  // A readable checkpoint of something else: one small tensor.
  const std::string header = R"({"x":{"dtype":"F32","shape":[1],"data_offsets":[0,4]}})";
  // The header is 54 bytes long, so the first of the 8 length bytes becomes 0x36 and the rest stay
  // 0. The one F32 tensor takes the 4 zero bytes at the end.
  std::string other(8, '\0');
  for (std::size_t i = 0; i < 8; ++i)
    other[i] = static_cast<char>((header.size() >> (8 * i)) & 0xff);
  other += header + std::string(4, '\0');
  Json fewer_layers = Json::parse(good_config);
  // Raises the layer count by one, so the configuration asks for tensors of a layer that the
  // weights do not have.
  fewer_layers["decoder_layers"] = fewer_layers["decoder_layers"].get<int>() + 1;
  Json more_bands = Json::parse(good_config);
  more_bands["num_mel_bins"] = 128;
  struct Case {
    const char* what;
    std::string config, weights;
    // The single file the failed load must delete; the loop checks that the other two are still
    // there.
    const char* gone;
  } cases[] = {
      {"other weights", good_config, other, "model.safetensors"},
      {"a layer more", dump(fewer_layers), good_weights, "config.json"},
      {"more bands", dump(more_bands), good_weights, "config.json"},
  };
  for (const auto& c : cases) {
    write_bytes(dir() / "config.json", c.config);
    write_bytes(dir() / "model.safetensors", c.weights);
    auto m = load_voice_model(dir());
    ASSERT_FALSE(m) << c.what;
    for (const char* f : {"config.json", "tokenizer.json", "model.safetensors"})
      EXPECT_EQ(fs::exists(dir() / f), f != std::string(c.gone)) << c.what << ": " << f;
    // Restores the deleted file for the next case. After the last case it leaves a good set, whose
    // successful load shows that the failures came from the swapped contents.
    SetUp();
  }
  EXPECT_TRUE(load_voice_model(dir())) << "the good files load again";
}

TEST_F(ModelFolder, ATokenizerWithoutASpecialTokenFailsTheRunNamingIt) {
  Json t = Json::parse(read_bytes(dir() / "tokenizer.json"));
  Json kept = Json::array();
  for (const auto& a : t["added_tokens"])
    if (a["content"] != "<|transcribe|>") kept.push_back(a);
  t["added_tokens"] = kept;
  write_bytes(dir() / "tokenizer.json", dump(t));
  auto m = load_voice_model(dir());
  // Loading does not ask for the special tokens, so it succeeds; the missing one is noticed when a
  // run needs it.
  ASSERT_TRUE(m) << m.error();
  auto text = run_whisper(*m, std::vector<float>(4000, 0.0f));
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "The voice model has no token <|transcribe|>.");
  // Fewer than 4000 samples never get that far.
  EXPECT_EQ(run_whisper(*m, std::vector<float>(3999, 0.0f)).value(), "");
}

TEST_F(ModelFolder, ATokenizerWithoutLanguagesHasNoCandidates) {
  Json t = Json::parse(read_bytes(dir() / "tokenizer.json"));
  Json kept = Json::array();
  for (const auto& a : t["added_tokens"]) {
    std::string s = a["content"];
    bool language = false;
    // The language codes are stored bare and the tokens carry the marks, so `ko` is compared as
    // <|ko|>.
    for (const char* code : kLanguages) language |= s == std::string("<|") + code + "|>";
    if (!language) kept.push_back(a);
  }
  t["added_tokens"] = kept;
  auto tok = Tokenizer::parse(dump(t));
  ASSERT_TRUE(tok);
  // No language tokens is an empty list, not an error; best_language_token then has nothing to
  // pick.
  EXPECT_TRUE(language_token_ids(*tok).empty());
  auto full = Tokenizer::load(kFixtures / "tiny-forced" / "tokenizer.json");
  ASSERT_TRUE(full);
  EXPECT_EQ(language_token_ids(*full).size(), 12u);
  EXPECT_EQ(language_token_id(*full, "ko"), full->token_id("<|ko|>"));
}

}  // namespace
}  // namespace pelko::voice
