// The decoder over one or more windows at once. A layer is three jobs on the workers, each cut by
// the model's own sizes (heads, blocks of rows, chunks of audio keys), never by the thread count,
// so every value is the same however many threads run and whatever windows run beside it:
//   self-attention   each head's query, key and value rows, then (by whoever ends the head's
//                    last) the head's attention and its share of the output projection;
//   cross-attention  each head's query rows, then the head's audio keys in chunks, each chunk's
//                    softmax parts joined by whoever ends the last, then its output share;
//   feed-forward     blocks of fc1's rows with GELU, each block's share of fc2.
// The shares are summed in their fixed order into the residual.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>

#include "voice/network_ops.h"
#include "voice/thread_choice.h"
#include "voice/vector_math.h"
#include "voice/whisper_network.h"
#include "voice/work_pool.h"

namespace pelko::voice {

namespace {

// Audio keys one task scores for one head; a 30 s window's 1500 make four chunks.
constexpr std::size_t kKeyChunk = 384;
// Rows of fc1 one task takes.
constexpr std::size_t kFfnBlock = 64;

}  // namespace

struct DecoderRun {
  using Layer = WhisperNetwork::DecoderLayer;

  const WhisperNetwork& net;
  std::span<const DecoderInput> inputs;
  std::size_t d = 0, heads = 0, hd = 0, rows = 0, width = 0;
  float scale = 1.0f;
  std::vector<std::size_t> first, start;  // each input's first row here, and its earlier tokens
  std::vector<float> x, h, q, k, v, a, shares;

  std::size_t count(std::size_t i) const { return inputs[i].tokens.size() - start[i]; }
  DecoderState::Layer& cache(std::size_t i, std::size_t l) const {
    return inputs[i].state->layers_[l];
  }

  // x += bias + the shares (`parts` of them, rows x d each) in order.
  void add_shares(std::size_t parts, std::span<const float> bias) {
    for (std::size_t r = 0; r < rows; ++r)
      for (std::size_t o = 0; o < d; ++o) {
        float sum = 0;
        for (std::size_t p = 0; p < parts; ++p) sum += shares[(p * rows + r) * d + o];
        x[r * d + o] += sum + bias[o];
      }
  }

  // The head's share of the output projection from its attention values in a.
  void output_share(const WhisperNetwork::Linear& o, std::size_t head) {
    dot_rows(o.w.data() + head * hd, d, d, hd, a.data() + head * hd, d, rows,
             shares.data() + head * rows * d, d);
  }

  // Rows [head * hd, (head + 1) * hd) of w for every row of h, then the bias and the scale.
  void head_rows(const WhisperNetwork::Linear& w, std::size_t head, float s, float* out) {
    dot_rows(w.w.data() + head * hd * d, d, hd, d, h.data(), d, rows, out + head * hd, d);
    for (std::size_t r = 0; r < rows; ++r)
      for (std::size_t c = head * hd; c < (head + 1) * hd; ++c) {
        float value = out[r * d + c];
        if (!w.b.empty()) value += w.b[c];
        out[r * d + c] = value * s;
      }
  }

  void self_attention(const Layer& layer, std::size_t l) {
    layer_norm_rows(x.data(), 0, rows, d, layer.attn_norm.w, layer.attn_norm.b, h.data());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      cache(i, l).self_k.resize(inputs[i].tokens.size() * d);
      cache(i, l).self_v.resize(inputs[i].tokens.size() * d);
    }
    std::vector<std::atomic<int>> left(heads);
    for (auto& n : left) n.store(3, std::memory_order_relaxed);
    pool().run(
        3 * heads,
        [&](std::size_t t) {
          const std::size_t head = t / 3, part = t % 3;
          const WhisperNetwork::Linear& w =
              part == 0 ? layer.attn.q : (part == 1 ? layer.attn.k : layer.attn.v);
          head_rows(w, head, part == 0 ? scale : 1.0f, (part == 0 ? q : part == 1 ? k : v).data());
          if (left[head].fetch_sub(1, std::memory_order_acq_rel) != 1) return;
          thread_local std::vector<float> scores;
          for (std::size_t i = 0; i < inputs.size(); ++i) {
            DecoderState::Layer& c = cache(i, l);
            for (std::size_t j = 0; j < count(i); ++j) {
              const std::size_t r = first[i] + j, at = (start[i] + j) * d + head * hd;
              std::copy_n(&k[r * d + head * hd], hd, &c.self_k[at]);
              std::copy_n(&v[r * d + head * hd], hd, &c.self_v[at]);
            }
            for (std::size_t j = 0; j < count(i); ++j) {
              const std::size_t r = first[i] + j, keys = start[i] + j + 1;
              scores.resize(keys);
              dot_rows(c.self_k.data() + head * hd, d, keys, hd, &q[r * d + head * hd], 0, 1,
                       scores.data(), 0);
              softmax_row(scores.data(), keys);
              weighted_rows(c.self_v.data() + head * hd, d, keys, hd, scores.data(),
                            &a[r * d + head * hd]);
            }
          }
          output_share(layer.attn.o, head);
        },
        width);
    add_shares(heads, layer.attn.o.b);
  }

  void cross_attention(const Layer& layer, std::size_t l) {
    layer_norm_rows(x.data(), 0, rows, d, layer.cross_norm.w, layer.cross_norm.b, h.data());
    // The chunk tasks after the heads' query tasks, and where each keeps its parts: per row, the
    // chunk's largest score, its sum of exponentials and its weighted values.
    struct Chunk {
      std::size_t input, head, key0, keys, parts, group;  // group: the (input, head)'s first chunk
    };
    std::vector<Chunk> chunks;
    std::vector<std::size_t> chunks_of(inputs.size());
    std::size_t parts = 0;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      const std::size_t nk = inputs[i].state->audio_positions_;
      chunks_of[i] = (nk + kKeyChunk - 1) / kKeyChunk;
      for (std::size_t head = 0; head < heads; ++head) {
        const std::size_t group = chunks.size();
        for (std::size_t k0 = 0; k0 < nk; k0 += kKeyChunk) {
          chunks.push_back({i, head, k0, std::min(kKeyChunk, nk - k0), parts, group});
          parts += count(i) * (hd + 2);
        }
      }
    }
    std::vector<float> part(parts);
    std::vector<std::atomic<bool>> ready(heads);
    std::vector<std::atomic<std::size_t>> chunks_left(inputs.size() * heads);
    std::vector<std::atomic<std::size_t>> inputs_left(heads);
    for (std::size_t i = 0; i < inputs.size(); ++i)
      for (std::size_t head = 0; head < heads; ++head)
        chunks_left[i * heads + head].store(chunks_of[i], std::memory_order_relaxed);
    for (auto& n : inputs_left) n.store(inputs.size(), std::memory_order_relaxed);

    pool().run(
        heads + chunks.size(),
        [&](std::size_t t) {
          if (t < heads) {
            head_rows(layer.cross.q, t, scale, q.data());
            ready[t].store(true, std::memory_order_release);
            return;
          }
          const Chunk& ch = chunks[t - heads];
          // The query tasks come first in the job, so this one is running or done.
          while (!ready[ch.head].load(std::memory_order_acquire)) relax();
          const DecoderState::Layer& c = cache(ch.input, l);
          const std::size_t nk = inputs[ch.input].state->audio_positions_;
          thread_local std::vector<float> scores;
          scores.resize(ch.keys);
          for (std::size_t j = 0; j < count(ch.input); ++j) {
            const std::size_t r = first[ch.input] + j;
            float* p = &part[ch.parts + j * (hd + 2)];
            weighted_rows(c.cross_k.data() + ch.head * hd * nk + ch.key0, nk, hd, ch.keys,
                          &q[r * d + ch.head * hd], scores.data());
            float top = -std::numeric_limits<float>::infinity();
            for (float s : scores) top = std::max(top, s);
            exp_shifted(scores.data(), ch.keys, top);
            float sum = 0;
            for (float s : scores) sum += s;
            p[0] = top;
            p[1] = sum;
            weighted_rows(c.cross_v.data() + ch.key0 * d + ch.head * hd, d, ch.keys, hd,
                          scores.data(), p + 2);
          }
          if (chunks_left[ch.input * heads + ch.head].fetch_sub(1, std::memory_order_acq_rel) != 1)
            return;
          const std::size_t first_chunk = ch.group, last = ch.group + chunks_of[ch.input] - 1;
          for (std::size_t j = 0; j < count(ch.input); ++j) {
            float top = -std::numeric_limits<float>::infinity();
            for (std::size_t n = first_chunk; n <= last; ++n)
              top = std::max(top, part[chunks[n].parts + j * (hd + 2)]);
            float* out = &a[(first[ch.input] + j) * d + ch.head * hd];
            std::fill_n(out, hd, 0.0f);
            float sum = 0;
            for (std::size_t n = first_chunk; n <= last; ++n) {
              const float* p = &part[chunks[n].parts + j * (hd + 2)];
              const float f = std::exp(p[0] - top);
              sum += f * p[1];
              for (std::size_t e = 0; e < hd; ++e) out[e] += f * p[2 + e];
            }
            for (std::size_t e = 0; e < hd; ++e) out[e] /= sum;
          }
          if (inputs_left[ch.head].fetch_sub(1, std::memory_order_acq_rel) != 1) return;
          output_share(layer.cross.o, ch.head);
        },
        width);
    add_shares(heads, layer.cross.o.b);
  }

  void feed_forward(const Layer& layer) {
    layer_norm_rows(x.data(), 0, rows, d, layer.ffn_norm.w, layer.ffn_norm.b, h.data());
    const std::size_t ffn = layer.fc1.out, blocks = (ffn + kFfnBlock - 1) / kFfnBlock;
    if (shares.size() < blocks * rows * d) shares.resize(blocks * rows * d);
    pool().run(
        blocks,
        [&](std::size_t t) {
          const std::size_t r0 = t * kFfnBlock, n = std::min(kFfnBlock, ffn - r0);
          thread_local std::vector<float> f;
          f.resize(rows * n);
          dot_rows(layer.fc1.w.data() + r0 * d, d, n, d, h.data(), d, rows, f.data(), n);
          for (std::size_t r = 0; r < rows; ++r)
            for (std::size_t c = 0; c < n; ++c)
              f[r * n + c] = gelu(f[r * n + c] + layer.fc1.b[r0 + c]);
          dot_rows(layer.fc2.w.data() + r0, ffn, d, n, f.data(), n, rows,
                   shares.data() + t * rows * d, d);
        },
        width);
    add_shares(blocks, layer.fc2.b);
  }
};

std::expected<std::vector<std::vector<float>>, std::string> WhisperNetwork::decode(
    std::span<const DecoderInput> inputs) const {
  const std::size_t d = config_.d_model;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const DecoderInput& in = inputs[i];
    if (!in.features || !in.state || in.features->width != d)
      return std::unexpected(std::string("The audio features do not match the voice model."));
    for (std::size_t j = 0; j < i; ++j)
      if (inputs[j].state == in.state)
        return std::unexpected(std::string("The decoder's state does not match its tokens."));
    if (in.tokens.size() > config_.max_target_positions)
      return std::unexpected(
          fmt::format("The voice model takes at most {} tokens.", config_.max_target_positions));
    for (std::uint32_t t : in.tokens)
      if (t >= config_.vocab_size)
        return std::unexpected(
            fmt::format("The token {} is outside the voice model's vocabulary.", t));
  }

  for (const DecoderInput& in : inputs) {
    if (!in.fresh) continue;
    DecoderState& state = *in.state;
    state = DecoderState();
    state.layers_.resize(decoder_.size());
    state.audio_positions_ = in.features->positions;
    // Every layer's audio keys and values in one job.
    const std::size_t positions = in.features->positions, heads = config_.decoder_attention_heads;
    const std::size_t hd = d / heads;
    std::vector<float> keys(decoder_.size() * positions * d);
    std::vector<Product> audio;
    for (std::size_t l = 0; l < decoder_.size(); ++l) {
      auto& cache = state.layers_[l];
      cache.cross_k.resize(positions * d);
      cache.cross_v.resize(positions * d);
      audio.push_back({decoder_[l].cross.k.w, d, &keys[l * positions * d], {}});
      audio.push_back({decoder_[l].cross.v.w, d, cache.cross_v.data(), {decoder_[l].cross.v.b}});
    }
    products(in.features->values.data(), positions, d, audio);
    // The keys by head and then by column, so that a query's scores are sums of whole rows.
    pool().run(decoder_.size() * heads, [&](std::size_t t) {
      const std::size_t l = t / heads, head = t % heads;
      const float* from = &keys[l * positions * d + head * hd];
      float* to = &state.layers_[l].cross_k[head * hd * positions];
      for (std::size_t p = 0; p < positions; ++p)
        for (std::size_t e = 0; e < hd; ++e) to[e * positions + p] = from[p * d + e];
    });
  }
  for (const DecoderInput& in : inputs)
    if (in.state->layers_.size() != decoder_.size() || in.state->length_ > in.tokens.size())
      return std::unexpected(std::string("The decoder's state does not match its tokens."));

  DecoderRun run{*this, inputs};
  run.d = d;
  run.heads = config_.decoder_attention_heads;
  run.hd = d / run.heads;
  run.scale = 1.0f / std::sqrt(static_cast<float>(run.hd));
  for (const DecoderInput& in : inputs) {
    run.first.push_back(run.rows);
    run.start.push_back(in.state->length_);
    run.rows += in.tokens.size() - in.state->length_;
  }
  const std::size_t rows = run.rows;
  run.x.resize(rows * d);
  for (std::size_t i = 0; i < inputs.size(); ++i)
    for (std::size_t j = 0; j < run.count(i); ++j) {
      const std::size_t pos = run.start[i] + j;
      const float* e = &token_embedding_[inputs[i].tokens[pos] * d];
      const float* p = &decoder_positions_[pos * d];
      float* row = &run.x[(run.first[i] + j) * d];
      for (std::size_t c = 0; c < d; ++c) row[c] = e[c] + p[c];
    }
  for (auto* buffer : {&run.h, &run.q, &run.k, &run.v, &run.a}) buffer->resize(rows * d);
  run.shares.resize(run.heads * rows * d);
  if (rows > 0) {
    run.width = thread_choice().pick();
    const auto began = std::chrono::steady_clock::now();
    for (std::size_t l = 0; l < decoder_.size(); ++l) {
      run.self_attention(decoder_[l], l);
      run.cross_attention(decoder_[l], l);
      run.feed_forward(decoder_[l]);
    }
    // The weights, and each window's keys and values.
    double floats = 0;
    for (const DecoderLayer& layer : decoder_)
      floats += static_cast<double>(layer.fc1.w.size() + layer.fc2.w.size()) + 6.0 * d * d;
    for (const DecoderInput& in : inputs)
      floats += 2.0 * static_cast<double>(decoder_.size() * d) *
                static_cast<double>(in.state->audio_positions_ + in.tokens.size());
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
    // A prompt's pass does more work a float; only passes of one token a window are compared.
    if (rows == inputs.size()) thread_choice().record(run.width, took.count() / floats);
  }

  std::vector<std::vector<float>> out(inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    inputs[i].state->length_ = inputs[i].tokens.size();
    out[i].resize(run.count(i) * d);
    layer_norm_rows(run.x.data() + run.first[i] * d, 0, run.count(i), d, decoder_norm_.w,
                    decoder_norm_.b, out[i].data());
  }
  return out;
}

std::expected<std::vector<float>, std::string> WhisperNetwork::decode(
    const std::vector<std::uint32_t>& tokens, const AudioFeatures& features, bool fresh,
    DecoderState& state) const {
  const DecoderInput input{tokens, &features, fresh, &state};
  auto out = decode({&input, 1});
  if (!out) return std::unexpected(out.error());
  return std::move(out->front());
}

}  // namespace pelko::voice
