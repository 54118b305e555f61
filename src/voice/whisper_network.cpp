#include "voice/whisper_network.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>
#include <thread>

#include "voice/blas.h"

namespace pelko::voice {

namespace {

constexpr float kNormEpsilon = 1e-5f;

std::expected<std::size_t, std::string> field(const nlohmann::json& doc, const char* name) {
  auto it = doc.find(name);
  if (it == doc.end())
    return std::unexpected(fmt::format("The voice model's configuration has no field `{}`.", name));
  if (!it->is_number_unsigned())
    return std::unexpected(
        fmt::format("The voice model's configuration field `{}` is not a whole number.", name));
  return it->get<std::size_t>();
}

// y (rows x out) = x (rows x in) * w^T + b
void linear(const float* x, std::size_t rows, std::span<const float> w, std::span<const float> b,
            std::size_t out, std::size_t in, float* y) {
  if (rows == 1) {
    // One decoder step: a matrix-vector product, which BLAS does not spread over its threads
    // for so little work.
    blas::sgemv(CblasRowMajor, CblasNoTrans, static_cast<int>(out), static_cast<int>(in), 1.0f,
                w.data(), static_cast<int>(in), x, 1, 0.0f, y, 1);
  } else {
    blas::sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(rows),
                static_cast<int>(out), static_cast<int>(in), 1.0f, x, static_cast<int>(in),
                w.data(), static_cast<int>(in), 0.0f, y, static_cast<int>(out));
  }
  if (b.empty()) return;
  for (std::size_t r = 0; r < rows; ++r) {
    float* row = y + r * out;
    for (std::size_t o = 0; o < out; ++o) row[o] += b[o];
  }
}

void layer_norm(const float* x, std::size_t rows, std::size_t width, std::span<const float> w,
                std::span<const float> b, float* y) {
  for (std::size_t r = 0; r < rows; ++r) {
    const float* in = x + r * width;
    float* out = y + r * width;
    double mean = 0;
    for (std::size_t i = 0; i < width; ++i) mean += in[i];
    mean /= static_cast<double>(width);
    double var = 0;
    for (std::size_t i = 0; i < width; ++i) var += (in[i] - mean) * (in[i] - mean);
    var /= static_cast<double>(width);
    const auto inv = static_cast<float>(1.0 / std::sqrt(var + kNormEpsilon));
    const auto m = static_cast<float>(mean);
    for (std::size_t i = 0; i < width; ++i) out[i] = (in[i] - m) * inv * w[i] + b[i];
  }
}

// Runs fn(begin, end) over [0, n) in a few pieces on threads of their own when n is large; the
// element-wise steps of a window would otherwise leave all but one core idle.
template <typename Fn>
void parallel_ranges(std::size_t n, std::size_t min_piece, Fn fn) {
  const std::size_t most = std::clamp(std::thread::hardware_concurrency() / 2, 1u, 8u);
  const std::size_t pieces =
      std::clamp<std::size_t>(n / std::max<std::size_t>(min_piece, 1), 1, most);
  if (pieces == 1) {
    fn(std::size_t{0}, n);
    return;
  }
  std::vector<std::jthread> threads;
  const std::size_t step = (n + pieces - 1) / pieces;
  for (std::size_t p = 1; p < pieces; ++p) {
    const std::size_t b = std::min(n, p * step), e = std::min(n, (p + 1) * step);
    threads.emplace_back([&fn, b, e] { fn(b, e); });
  }
  fn(std::size_t{0}, std::min(n, step));
}

void gelu(std::vector<float>& v) {
  parallel_ranges(v.size(), 1 << 16, [&v](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i)
      v[i] = 0.5f * v[i] * (1.0f + std::erf(v[i] * static_cast<float>(M_SQRT1_2)));
  });
}

void softmax_row(float* row, std::size_t cols) {
  float top = -std::numeric_limits<float>::infinity();
  for (std::size_t c = 0; c < cols; ++c) top = std::max(top, row[c]);
  float sum = 0;
  for (std::size_t c = 0; c < cols; ++c) {
    row[c] = std::exp(row[c] - top);
    sum += row[c];
  }
  for (std::size_t c = 0; c < cols; ++c) row[c] /= sum;
}

void softmax_rows(float* s, std::size_t rows, std::size_t cols, std::size_t ld) {
  parallel_ranges(rows, (1 << 16) / std::max<std::size_t>(cols, 1) + 1,
                  [=](std::size_t b, std::size_t e) {
                    for (std::size_t r = b; r < e; ++r) softmax_row(s + r * ld, cols);
                  });
}

// out (nq x d) = softmax(q k^T / sqrt(hd)) v per head; q already scaled. Query i may see keys
// 0 ... causal_offset + i when `causal`.
void multi_head(const float* q, std::size_t nq, const float* k, const float* v, std::size_t nk,
                std::size_t d, std::size_t heads, bool causal, std::size_t causal_offset,
                float* out) {
  const std::size_t hd = d / heads;
  std::vector<float> scores(nq * nk);
  for (std::size_t h = 0; h < heads; ++h) {
    if (nq == 1) {
      blas::sgemv(CblasRowMajor, CblasNoTrans, static_cast<int>(nk), static_cast<int>(hd), 1.0f,
                  k + h * hd, static_cast<int>(d), q + h * hd, 1, 0.0f, scores.data(), 1);
      if (causal)
        for (std::size_t j = causal_offset + 1; j < nk; ++j)
          scores[j] = -std::numeric_limits<float>::infinity();
      softmax_rows(scores.data(), 1, nk, nk);
      blas::sgemv(CblasRowMajor, CblasTrans, static_cast<int>(nk), static_cast<int>(hd), 1.0f,
                  v + h * hd, static_cast<int>(d), scores.data(), 1, 0.0f, out + h * hd, 1);
      continue;
    }
    blas::sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(nq), static_cast<int>(nk),
                static_cast<int>(hd), 1.0f, q + h * hd, static_cast<int>(d), k + h * hd,
                static_cast<int>(d), 0.0f, scores.data(), static_cast<int>(nk));
    if (causal) {
      for (std::size_t i = 0; i < nq; ++i)
        for (std::size_t j = causal_offset + i + 1; j < nk; ++j)
          scores[i * nk + j] = -std::numeric_limits<float>::infinity();
    }
    softmax_rows(scores.data(), nq, nk, nk);
    blas::sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, static_cast<int>(nq),
                static_cast<int>(hd), static_cast<int>(nk), 1.0f, scores.data(),
                static_cast<int>(nk), v + h * hd, static_cast<int>(d), 0.0f, out + h * hd,
                static_cast<int>(d));
  }
}

// Columns for a kernel-3, padding-1 convolution: row t holds x[c][t * stride + k - 1] at
// c * 3 + k. `at(c, i)` reads channel c at input position i.
template <typename At>
std::vector<float> im2col(std::size_t channels, std::size_t n_in, std::size_t stride, At at,
                          std::size_t& n_out) {
  n_out = (n_in - 1) / stride + 1;
  std::vector<float> cols(n_out * channels * 3);
  for (std::size_t t = 0; t < n_out; ++t) {
    float* row = &cols[t * channels * 3];
    for (std::size_t c = 0; c < channels; ++c) {
      for (std::size_t k = 0; k < 3; ++k) {
        const std::ptrdiff_t i = static_cast<std::ptrdiff_t>(t * stride + k) - 1;
        row[c * 3 + k] = (i < 0 || static_cast<std::size_t>(i) >= n_in)
                             ? 0.0f
                             : at(c, static_cast<std::size_t>(i));
      }
    }
  }
  return cols;
}

}  // namespace

std::expected<WhisperConfig, std::string> parse_whisper_config(std::string_view json_text) {
  auto doc = nlohmann::json::parse(json_text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object())
    return std::unexpected(std::string("The voice model's configuration is not a JSON object."));
  WhisperConfig c;
  std::pair<const char*, std::size_t*> fields[] = {
      {"num_mel_bins", &c.num_mel_bins},
      {"max_source_positions", &c.max_source_positions},
      {"d_model", &c.d_model},
      {"encoder_attention_heads", &c.encoder_attention_heads},
      {"encoder_layers", &c.encoder_layers},
      {"vocab_size", &c.vocab_size},
      {"max_target_positions", &c.max_target_positions},
      {"decoder_attention_heads", &c.decoder_attention_heads},
      {"decoder_layers", &c.decoder_layers},
  };
  for (auto [name, slot] : fields) {
    auto v = field(doc, name);
    if (!v) return std::unexpected(v.error());
    *slot = *v;
  }
  auto suppress = doc.find("suppress_tokens");
  if (suppress == doc.end())
    return std::unexpected(
        std::string("The voice model's configuration has no field `suppress_tokens`."));
  if (!suppress->is_array())
    return std::unexpected(
        std::string("The voice model's configuration field `suppress_tokens` is not a list."));
  for (const auto& id : *suppress) {
    if (!id.is_number_unsigned() || id.get<std::uint64_t>() > 0xFFFFFFFFu)
      return std::unexpected(std::string(
          "The voice model's configuration field `suppress_tokens` holds a bad token id."));
    c.suppress_tokens.push_back(id.get<std::uint32_t>());
  }
  constexpr std::size_t kLimit = 1u << 20;
  if (c.num_mel_bins == 0 || c.d_model == 0 || c.vocab_size == 0 || c.max_source_positions == 0 ||
      c.max_target_positions == 0)
    return std::unexpected(std::string(
        "The voice model's configuration has no mel bands, width, vocabulary or positions."));
  if (c.encoder_attention_heads == 0 || c.decoder_attention_heads == 0 ||
      c.d_model % c.encoder_attention_heads != 0 || c.d_model % c.decoder_attention_heads != 0)
    return std::unexpected(
        std::string("The voice model's attention heads do not divide its width."));
  for (std::size_t v : {c.num_mel_bins, c.d_model, c.vocab_size, c.max_source_positions,
                        c.max_target_positions, c.encoder_layers, c.decoder_layers})
    if (v > kLimit)
      return std::unexpected(std::string("The voice model's configuration is too large."));
  return c;
}

struct NetworkBuilder {
  WhisperNetwork& net;
  std::string error;

  std::span<const float> get(const std::string& name, std::vector<std::size_t> shape) {
    if (!error.empty()) return {};
    std::vector<float> storage;
    auto t = net.weights_->floats(name, shape, storage);
    if (!t) {
      error = t.error();
      return {};
    }
    if (storage.empty()) return *t;
    net.converted_->push_back(std::move(storage));
    return net.converted_->back();
  }

  // The output size of a weight whose input size is known, read from the file.
  std::size_t rows_of(const std::string& name) {
    auto it = net.weights_->tensors().find(name);
    if (it == net.weights_->tensors().end() || it->second.shape.size() != 2) return 0;
    return it->second.shape[0];
  }

  WhisperNetwork::Linear linear(const std::string& p, std::size_t out, std::size_t in, bool bias) {
    WhisperNetwork::Linear l;
    l.out = out;
    l.in = in;
    l.w = get(p + ".weight", {out, in});
    if (bias) l.b = get(p + ".bias", {out});
    return l;
  }

  WhisperNetwork::Norm norm(const std::string& p, std::size_t d) {
    return {get(p + ".weight", {d}), get(p + ".bias", {d})};
  }

  WhisperNetwork::Attention attention(const std::string& p, std::size_t d) {
    return {linear(p + ".q_proj", d, d, true), linear(p + ".k_proj", d, d, false),
            linear(p + ".v_proj", d, d, true), linear(p + ".out_proj", d, d, true)};
  }

  std::pair<WhisperNetwork::Linear, WhisperNetwork::Linear> feed_forward(const std::string& p,
                                                                         std::size_t d) {
    const std::size_t ffn = rows_of(p + ".fc1.weight");
    if (ffn == 0 && error.empty())
      error = fmt::format("The voice model has no tensor {}.fc1.weight of two dimensions.", p);
    return {linear(p + ".fc1", ffn, d, true), linear(p + ".fc2", d, ffn, true)};
  }
};

namespace {

// Opens BLAS. Its threads wait for work by spinning and yielding, so as many threads as cores take
// the CPU from the element-wise work between products and from the rest of the program. Half the
// cores, at most eight, unless the person chose a count.
std::expected<void, std::string> open_blas() {
  static const std::expected<void, std::string> opened = [] {
    auto result = blas::open();
    if (result && !std::getenv("OPENBLAS_NUM_THREADS") && !std::getenv("OMP_NUM_THREADS")) {
      const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
      blas::set_num_threads(static_cast<int>(std::clamp(cores / 2, 1u, 8u)));
    }
    return result;
  }();
  return opened;
}

}  // namespace

std::expected<WhisperNetwork, std::string> WhisperNetwork::build(SafeTensors weights,
                                                                 const WhisperConfig& c) {
  if (auto opened = open_blas(); !opened) return std::unexpected(opened.error());
  WhisperNetwork net;
  net.config_ = c;
  net.weights_ = std::make_shared<SafeTensors>(std::move(weights));
  net.converted_ = std::make_shared<std::list<std::vector<float>>>();
  NetworkBuilder b{net, {}};
  const std::size_t d = c.d_model;
  const std::string e = "model.encoder.";
  auto conv = [&](const std::string& p, std::size_t in) {
    Linear l;
    l.out = d;
    l.in = in * 3;
    l.w = b.get(p + ".weight", {d, in, 3});
    l.b = b.get(p + ".bias", {d});
    return l;
  };
  net.conv1_ = conv(e + "conv1", c.num_mel_bins);
  net.conv2_ = conv(e + "conv2", d);
  net.encoder_positions_ = b.get(e + "embed_positions.weight", {c.max_source_positions, d});
  for (std::size_t i = 0; i < c.encoder_layers; ++i) {
    const std::string p = fmt::format("{}layers.{}.", e, i);
    EncoderLayer layer;
    layer.attn_norm = b.norm(p + "self_attn_layer_norm", d);
    layer.attn = b.attention(p + "self_attn", d);
    layer.ffn_norm = b.norm(p + "final_layer_norm", d);
    std::tie(layer.fc1, layer.fc2) = b.feed_forward(p.substr(0, p.size() - 1), d);
    net.encoder_.push_back(layer);
  }
  net.encoder_norm_ = b.norm(e + "layer_norm", d);

  const std::string dp = "model.decoder.";
  net.token_embedding_ = b.get(dp + "embed_tokens.weight", {c.vocab_size, d});
  net.decoder_positions_ = b.get(dp + "embed_positions.weight", {c.max_target_positions, d});
  for (std::size_t i = 0; i < c.decoder_layers; ++i) {
    const std::string p = fmt::format("{}layers.{}.", dp, i);
    DecoderLayer layer;
    layer.attn_norm = b.norm(p + "self_attn_layer_norm", d);
    layer.attn = b.attention(p + "self_attn", d);
    layer.cross_norm = b.norm(p + "encoder_attn_layer_norm", d);
    layer.cross = b.attention(p + "encoder_attn", d);
    layer.ffn_norm = b.norm(p + "final_layer_norm", d);
    std::tie(layer.fc1, layer.fc2) = b.feed_forward(p.substr(0, p.size() - 1), d);
    net.decoder_.push_back(layer);
  }
  net.decoder_norm_ = b.norm(dp + "layer_norm", d);
  // The output projection is the token embedding unless the checkpoint has one of its own.
  net.output_projection_ = net.weights_->contains("proj_out.weight")
                               ? b.get("proj_out.weight", {c.vocab_size, d})
                               : net.token_embedding_;
  if (!b.error.empty()) return std::unexpected(b.error);
  return net;
}

std::expected<WhisperNetwork, std::string> WhisperNetwork::load(
    const std::filesystem::path& safetensors, const WhisperConfig& config) {
  auto weights = SafeTensors::open(safetensors);
  if (!weights) return std::unexpected(weights.error());
  return build(std::move(*weights), config);
}

std::expected<AudioFeatures, std::string> WhisperNetwork::encode(const std::vector<float>& mel,
                                                                 std::size_t total_frames,
                                                                 std::size_t first,
                                                                 std::size_t count) const {
  const std::size_t bands = config_.num_mel_bins;
  const std::size_t d = config_.d_model;
  if (count == 0 || first + count > total_frames || mel.size() != bands * total_frames)
    return std::unexpected(std::string("The spectrogram does not match the voice model."));

  std::size_t n1 = 0;
  auto cols1 = im2col(
      bands, count, 1,
      [&](std::size_t c, std::size_t i) { return mel[c * total_frames + first + i]; }, n1);
  std::vector<float> h1(n1 * d);
  linear(cols1.data(), n1, conv1_.w, conv1_.b, d, conv1_.in, h1.data());
  gelu(h1);
  std::size_t n2 = 0;
  auto cols2 = im2col(
      d, n1, 2, [&](std::size_t c, std::size_t i) { return h1[i * d + c]; }, n2);
  if (n2 > config_.max_source_positions)
    return std::unexpected(
        fmt::format("The audio window of {} frames is longer than the voice model takes.", count));
  std::vector<float> x(n2 * d);
  linear(cols2.data(), n2, conv2_.w, conv2_.b, d, conv2_.in, x.data());
  gelu(x);
  for (std::size_t i = 0; i < n2 * d; ++i) x[i] += encoder_positions_[i];

  std::vector<float> h(n2 * d), q(n2 * d), k(n2 * d), v(n2 * d), a(n2 * d);
  const float scale = 1.0f / std::sqrt(static_cast<float>(d / config_.encoder_attention_heads));
  for (const EncoderLayer& layer : encoder_) {
    layer_norm(x.data(), n2, d, layer.attn_norm.w, layer.attn_norm.b, h.data());
    linear(h.data(), n2, layer.attn.q.w, layer.attn.q.b, d, d, q.data());
    for (float& f : q) f *= scale;
    linear(h.data(), n2, layer.attn.k.w, {}, d, d, k.data());
    linear(h.data(), n2, layer.attn.v.w, layer.attn.v.b, d, d, v.data());
    multi_head(q.data(), n2, k.data(), v.data(), n2, d, config_.encoder_attention_heads, false, 0,
               a.data());
    linear(a.data(), n2, layer.attn.o.w, layer.attn.o.b, d, d, h.data());
    for (std::size_t i = 0; i < x.size(); ++i) x[i] += h[i];

    layer_norm(x.data(), n2, d, layer.ffn_norm.w, layer.ffn_norm.b, h.data());
    std::vector<float> f(n2 * layer.fc1.out);
    linear(h.data(), n2, layer.fc1.w, layer.fc1.b, layer.fc1.out, d, f.data());
    gelu(f);
    linear(f.data(), n2, layer.fc2.w, layer.fc2.b, d, layer.fc1.out, h.data());
    for (std::size_t i = 0; i < x.size(); ++i) x[i] += h[i];
  }
  AudioFeatures out{n2, d, std::vector<float>(n2 * d)};
  layer_norm(x.data(), n2, d, encoder_norm_.w, encoder_norm_.b, out.values.data());
  return out;
}

std::expected<std::vector<float>, std::string> WhisperNetwork::decode(
    const std::vector<std::uint32_t>& tokens, const AudioFeatures& features, bool fresh,
    DecoderState& state) const {
  const std::size_t d = config_.d_model;
  if (features.width != d)
    return std::unexpected(std::string("The audio features do not match the voice model."));
  if (tokens.size() > config_.max_target_positions)
    return std::unexpected(
        fmt::format("The voice model takes at most {} tokens.", config_.max_target_positions));
  for (std::uint32_t t : tokens)
    if (t >= config_.vocab_size)
      return std::unexpected(
          fmt::format("The token {} is outside the voice model's vocabulary.", t));

  if (fresh) {
    state = DecoderState();
    state.layers_.resize(decoder_.size());
    state.audio_positions_ = features.positions;
    for (std::size_t l = 0; l < decoder_.size(); ++l) {
      auto& cache = state.layers_[l];
      cache.cross_k.resize(features.positions * d);
      cache.cross_v.resize(features.positions * d);
      linear(features.values.data(), features.positions, decoder_[l].cross.k.w, {}, d, d,
             cache.cross_k.data());
      linear(features.values.data(), features.positions, decoder_[l].cross.v.w,
             decoder_[l].cross.v.b, d, d, cache.cross_v.data());
    }
  }
  if (state.layers_.size() != decoder_.size() || state.length_ > tokens.size())
    return std::unexpected(std::string("The decoder's state does not match its tokens."));

  const std::size_t start = state.length_;
  const std::size_t n = tokens.size() - start;
  std::vector<float> x(n * d);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t pos = start + i;
    const float* e = &token_embedding_[tokens[pos] * d];
    const float* p = &decoder_positions_[pos * d];
    for (std::size_t j = 0; j < d; ++j) x[i * d + j] = e[j] + p[j];
  }

  const std::size_t heads = config_.decoder_attention_heads;
  const float scale = 1.0f / std::sqrt(static_cast<float>(d / heads));
  std::vector<float> h(n * d), q(n * d), a(n * d);
  for (std::size_t l = 0; l < decoder_.size(); ++l) {
    const DecoderLayer& layer = decoder_[l];
    auto& cache = state.layers_[l];

    layer_norm(x.data(), n, d, layer.attn_norm.w, layer.attn_norm.b, h.data());
    linear(h.data(), n, layer.attn.q.w, layer.attn.q.b, d, d, q.data());
    for (float& f : q) f *= scale;
    cache.self_k.resize((start + n) * d);
    cache.self_v.resize((start + n) * d);
    linear(h.data(), n, layer.attn.k.w, {}, d, d, &cache.self_k[start * d]);
    linear(h.data(), n, layer.attn.v.w, layer.attn.v.b, d, d, &cache.self_v[start * d]);
    multi_head(q.data(), n, cache.self_k.data(), cache.self_v.data(), start + n, d, heads, true,
               start, a.data());
    linear(a.data(), n, layer.attn.o.w, layer.attn.o.b, d, d, h.data());
    for (std::size_t i = 0; i < x.size(); ++i) x[i] += h[i];

    layer_norm(x.data(), n, d, layer.cross_norm.w, layer.cross_norm.b, h.data());
    linear(h.data(), n, layer.cross.q.w, layer.cross.q.b, d, d, q.data());
    for (float& f : q) f *= scale;
    multi_head(q.data(), n, cache.cross_k.data(), cache.cross_v.data(), state.audio_positions_, d,
               heads, false, 0, a.data());
    linear(a.data(), n, layer.cross.o.w, layer.cross.o.b, d, d, h.data());
    for (std::size_t i = 0; i < x.size(); ++i) x[i] += h[i];

    layer_norm(x.data(), n, d, layer.ffn_norm.w, layer.ffn_norm.b, h.data());
    std::vector<float> f(n * layer.fc1.out);
    linear(h.data(), n, layer.fc1.w, layer.fc1.b, layer.fc1.out, d, f.data());
    gelu(f);
    linear(f.data(), n, layer.fc2.w, layer.fc2.b, d, layer.fc1.out, h.data());
    for (std::size_t i = 0; i < x.size(); ++i) x[i] += h[i];
  }
  state.length_ = tokens.size();
  std::vector<float> out(n * d);
  layer_norm(x.data(), n, d, decoder_norm_.w, decoder_norm_.b, out.data());
  return out;
}

std::vector<float> WhisperNetwork::logits(std::span<const float> hidden) const {
  const std::size_t d = config_.d_model;
  std::vector<float> out(config_.vocab_size);
  blas::sgemv(CblasRowMajor, CblasNoTrans, static_cast<int>(config_.vocab_size),
              static_cast<int>(d), 1.0f, output_projection_.data(), static_cast<int>(d),
              hidden.data(), 1, 0.0f, out.data(), 1);
  return out;
}

}  // namespace pelko::voice
