/*
 * Turns a checkpoint into the layers of the speech network and runs the encoder over a stretch of
 * spectrogram. load() opens the tensors and hands them to build(), where a NetworkBuilder fills
 * the layers with spans and keeps the first error until the end. Those spans point into weights_
 * or converted_, so they are valid only while these are held. encode() takes the frames through
 * two convolutions, adds the position table, then passes one matrix of n2 rows by d columns
 * through the layers in turn, with the same work buffers for each, and normalizes it at the end.
 */
#include "voice/whisper_network.h"

#include <fmt/format.h>

#include <cmath>

#include "voice/blas.h"
#include "voice/network_ops.h"
#include "voice/token_choice.h"
#include "voice/work_pool.h"

namespace pelko::voice {

// Reads tensors into the private fields of `net`. Errors stick: after the first one get() answers
// empty spans, so build() can run through all its layers and look at `error` once.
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
    // Empty storage means that the span needs no copy kept for it. Otherwise the values sit in a
    // local vector and must move to converted_ to outlive this call; a std::list leaves its
    // earlier vectors in place as it grows, so spans given out before stay valid.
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
    // The inner width is not part of the configuration, so the file decides it: a fc1.weight of
    // shape {2048, 512} gives 2048, and fc2.weight must then be {512, 2048}.
    const std::size_t ffn = rows_of(p + ".fc1.weight");
    // An earlier error is kept, as it is the one to report. With the error set, the two linear()
    // calls below read nothing for a width of 0.
    if (ffn == 0 && error.empty())
      error = fmt::format("The voice model has no tensor {}.fc1.weight of two dimensions.", p);
    return {linear(p + ".fc1", ffn, d, true), linear(p + ".fc2", d, ffn, true)};
  }
};

namespace {

std::expected<void, std::string> open_blas() {
  // The order matters: pool() fixes its number of threads from blas::threads() on its first call,
  // so the library has to be open by then.
  auto opened = blas::open();
  if (opened) pool();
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
  // A kernel three frames wide is kept as a plain matrix: {d, in, 3} becomes d rows of in * 3
  // values, 240 for 80 bands. The convolution is then one matrix product over the columns im2col()
  // lays out in encode().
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
    // feed_forward() puts its own dot before fc1 and fc2, so the last one is cut:
    // "model.encoder.layers.0." becomes "model.encoder.layers.0".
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
  // One check covers all the reads above. It has to precede the screen, because after a failed
  // read the projection may be an empty span, not vocab_size rows.
  if (!b.error.empty()) return std::unexpected(b.error);
  net.screen_ = make_screen_projection(net.output_projection_, c.vocab_size, d);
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

  // im2col() sets n1, which sizes h1. The spectrogram is stored band by band but h1 position by
  // position, hence the different index order in the two callbacks.
  std::size_t n1 = 0;
  auto cols1 = im2col(
      bands, count, 1,
      [&](std::size_t c, std::size_t i) { return mel[c * total_frames + first + i]; }, n1);
  std::vector<float> h1(n1 * d);
  linear(cols1.data(), n1, conv1_.w, conv1_.b, d, conv1_.in, h1.data(), {.gelu = true});
  std::size_t n2 = 0;
  auto cols2 = im2col(
      d, n1, 2, [&](std::size_t c, std::size_t i) { return h1[i * d + c]; }, n2);
  // The position table has max_source_positions rows, so a longer window would read past its end
  // when it is added below.
  if (n2 > config_.max_source_positions)
    return std::unexpected(
        fmt::format("The audio window of {} frames is longer than the voice model takes.", count));
  std::vector<float> x(n2 * d);
  linear(cols2.data(), n2, conv2_.w, conv2_.b, d, conv2_.in, x.data(), {.gelu = true});
  add_into(x, encoder_positions_.data());

  std::vector<float> h(n2 * d), q(n2 * d), k(n2 * d), v(n2 * d), a(n2 * d);
  // The usual attention scale, one over the root of a head's width: 512 values over 8 heads are 64
  // each, which gives 0.125. It goes with the query product alone, so a query times a key carries
  // it once.
  const float scale = 1.0f / std::sqrt(static_cast<float>(d / config_.encoder_attention_heads));
  for (const EncoderLayer& layer : encoder_) {
    layer_norm(x.data(), n2, d, layer.attn_norm.w, layer.attn_norm.b, h.data());
    const Product qkv[] = {{layer.attn.q.w, d, q.data(), {layer.attn.q.b, scale}},
                           {layer.attn.k.w, d, k.data(), {}},
                           {layer.attn.v.w, d, v.data(), {layer.attn.v.b}}};
    products(h.data(), n2, d, qkv);
    multi_head(q.data(), n2, k.data(), v.data(), n2, d, config_.encoder_attention_heads, false, 0,
               a.data());
    // The normalized input in h has been used up by products(), so h can take the output. x itself
    // is only added to, which keeps the residual path.
    linear(a.data(), n2, layer.attn.o.w, layer.attn.o.b, d, d, h.data());
    add_into(x, h.data());

    layer_norm(x.data(), n2, d, layer.ffn_norm.w, layer.ffn_norm.b, h.data());
    // Sized inside the loop because each layer's inner width is read from its own tensor and may
    // differ.
    std::vector<float> f(n2 * layer.fc1.out);
    linear(h.data(), n2, layer.fc1.w, layer.fc1.b, layer.fc1.out, d, f.data(), {.gelu = true});
    linear(f.data(), n2, layer.fc2.w, layer.fc2.b, d, layer.fc1.out, h.data());
    add_into(x, h.data());
  }
  AudioFeatures out{n2, d, std::vector<float>(n2 * d)};
  layer_norm(x.data(), n2, d, encoder_norm_.w, encoder_norm_.b, out.values.data());
  return out;
}

}  // namespace pelko::voice
