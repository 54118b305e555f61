#include "voice/token_choice.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "voice/thread_choice.h"
#include "voice/vector_math.h"
#include "voice/whisper_network.h"
#include "voice/work_pool.h"

namespace pelko::voice {

std::shared_ptr<const ScreenProjection> make_screen_projection(std::span<const float> w,
                                                               std::size_t rows, std::size_t d) {
  if (!byte_products_supported() || rows == 0 || d == 0) return nullptr;
  auto screen = std::make_shared<ScreenProjection>();
  screen->weights.resize(rows * d);
  screen->scales.resize(rows);
  std::atomic<bool> finite = true;
  parallel_ranges(rows, 256, [&](std::size_t r0, std::size_t r1) {
    for (std::size_t r = r0; r < r1; ++r) {
      const float* row = w.data() + r * d;
      float top = 0;
      for (std::size_t i = 0; i < d; ++i) {
        if (!std::isfinite(row[i])) finite = false;
        top = std::max(top, std::fabs(row[i]));
      }
      const float scale = top / 127.0f;
      screen->scales[r] = scale;
      for (std::size_t i = 0; i < d; ++i)
        screen->weights[r * d + i] = static_cast<std::int8_t>(
            scale == 0.0f ? 0.0f : std::clamp(std::nearbyint(row[i] / scale), -127.0f, 127.0f));
    }
  });
  if (!finite) return nullptr;
  return screen;
}

std::vector<float> WhisperNetwork::logits(std::span<const float> hidden) const {
  const std::size_t vocab = config_.vocab_size, d = config_.d_model;
  std::vector<float> out(vocab);
  // Each logit is summed in the same order wherever it is made, so one can be made again alone.
  parallel_ranges(vocab, 1024, [&](std::size_t r0, std::size_t r1) {
    dot_rows(output_projection_.data() + r0 * d, d, r1 - r0, d, hidden.data(), 0, 1,
             out.data() + r0, 0);
  });
  return out;
}

std::uint32_t WhisperNetwork::best_of_all(std::span<const float> hidden,
                                          std::span<const float> bias) const {
  const std::vector<float> all = logits(hidden);
  std::uint32_t best = 0;
  float top = -std::numeric_limits<float>::infinity();
  bool any = false;
  for (std::size_t id = 0; id < all.size(); ++id) {
    const float v = all[id] + (id < bias.size() ? bias[id] : 0.0f);
    if (!any || v > top) {
      top = v;
      best = static_cast<std::uint32_t>(id);
      any = true;
    }
  }
  return best;
}

std::uint32_t WhisperNetwork::best_token(std::span<const float> hidden,
                                         std::span<const float> bias) const {
  if (hidden.size() != config_.d_model) return best_of_all(hidden, bias);
  return best_tokens(hidden, bias).front();
}

std::vector<std::uint32_t> WhisperNetwork::best_tokens(std::span<const float> hiddens,
                                                       std::span<const float> bias) const {
  const std::size_t vocab = config_.vocab_size, d = config_.d_model;
  const std::size_t count = hiddens.size() / d;
  constexpr float kMinusInf = -std::numeric_limits<float>::infinity();
  auto hidden = [&](std::size_t b) { return hiddens.subspan(b * d, d); };
  std::vector<std::uint32_t> best(count);
  auto all_of_them = [&] {
    for (std::size_t b = 0; b < count; ++b) best[b] = best_of_all(hidden(b), bias);
    return best;
  };
  if (!screen_ || bias.size() != vocab) return all_of_them();
  for (float b : bias)
    if (b != 0.0f && b != kMinusInf) return all_of_them();

  // With w = s q + e (|e| <= s / 2 after the rounding of w / s, which may be off by a unit in
  // the last place of q's quotient): |s (q . h) - w . h| <= s |h|_1 (1/2 + 2^-17), plus the
  // rounding of the two sums in single precision and of the product by s, each within
  // (d + 2) 2^-24 of 127 s |h|_1. Half again for margin.
  const double relative = 0.5 + std::ldexp(1.0, -17) +
                          2.0 * 127.0 * (static_cast<double>(d) + 2.0) * std::ldexp(1.0, -24);
  std::vector<double> h1(count);
  std::vector<bool> screen(count, true);  // false: the full logits decide
  for (std::size_t b = 0; b < count; ++b) {
    double sum = 0;
    for (float v : hidden(b)) sum += std::fabs(v);
    screen[b] = std::isfinite(sum);
    h1[b] = sum;
  }
  const std::vector<float>& scales = screen_->scales;
  auto bound = [&](std::size_t b, std::size_t r) {
    return 1.5 * relative * scales[r] * h1[b] + 1e-30;
  };

  // Each piece screens its rows for every hidden state, reading them once: the least the best of
  // them can be, then the rows that may reach the least the best of all can be.
  std::vector<float> values(count * vocab);
  const std::size_t pieces = std::clamp<std::size_t>(vocab / 1024, 1, 2 * pool().size());
  const std::size_t step = (vocab + pieces - 1) / pieces;
  struct Piece {
    double least_best = -std::numeric_limits<double>::infinity();
    bool finite = true;
    std::vector<std::uint32_t> candidates;
  };
  const std::size_t n_pieces = (vocab + step - 1) / step;
  std::vector<Piece> screened(n_pieces * count);  // piece p of hidden b at b * n_pieces + p
  const std::size_t width = thread_choice().last();
  pool().run(
      n_pieces,
      [&](std::size_t p) {
        const std::size_t r0 = p * step, r1 = std::min(vocab, r0 + step);
        byte_products(screen_->weights.data(), r0, r1, d, hiddens.data(), count, d, values.data(),
                      vocab);
        for (std::size_t b = 0; b < count; ++b)
          for (std::size_t r = r0; r < r1; ++r) values[b * vocab + r] *= scales[r];
        for (std::size_t b = 0; b < count; ++b) {
          Piece& piece = screened[b * n_pieces + p];
          for (std::size_t r = r0; r < r1; ++r) {
            if (bias[r] != 0.0f) continue;
            const float v = values[b * vocab + r];
            piece.finite = piece.finite && std::isfinite(v);
            piece.least_best = std::max(piece.least_best, v - bound(b, r));
          }
        }
      },
      width);
  std::vector<double> least_best(count, -std::numeric_limits<double>::infinity());
  for (std::size_t b = 0; b < count; ++b) {
    for (std::size_t p = 0; p < n_pieces; ++p) {
      const Piece& piece = screened[b * n_pieces + p];
      screen[b] = screen[b] && piece.finite;
      least_best[b] = std::max(least_best[b], piece.least_best);
    }
    if (least_best[b] == -std::numeric_limits<double>::infinity()) screen[b] = false;
  }
  pool().run(
      n_pieces * count,
      [&](std::size_t t) {
        const std::size_t b = t / n_pieces, p = t % n_pieces;
        if (!screen[b]) return;
        const std::size_t r0 = p * step, r1 = std::min(vocab, r0 + step);
        auto& candidates = screened[t].candidates;
        for (std::size_t r = r0; r < r1 && candidates.size() <= kMostCandidates; ++r)
          if (bias[r] == 0.0f && values[b * vocab + r] + bound(b, r) >= least_best[b])
            candidates.push_back(static_cast<std::uint32_t>(r));
      },
      width);

  for (std::size_t b = 0; b < count; ++b) {
    std::vector<std::uint32_t> candidates;
    for (std::size_t p = 0; p < n_pieces && screen[b]; ++p) {
      const auto& more = screened[b * n_pieces + p].candidates;
      candidates.insert(candidates.end(), more.begin(), more.end());
      screen[b] = candidates.size() <= kMostCandidates;
    }
    if (!screen[b]) {
      best[b] = best_of_all(hidden(b), bias);
      continue;
    }
    // The candidates' logits exactly as logits() gives them.
    float top = kMinusInf;
    bool any = false;
    for (std::uint32_t r : candidates) {
      float logit = 0;
      dot_rows(output_projection_.data() + r * d, d, 1, d, hidden(b).data(), 0, 1, &logit, 0);
      const float v = logit + bias[r];
      if (!any || v > top) {
        top = v;
        best[b] = r;
        any = true;
      }
    }
  }
  return best;
}

}  // namespace pelko::voice
