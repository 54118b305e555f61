#include "voice/token_choice.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "voice/blas.h"
#include "voice/vector_math.h"
#include "voice/whisper_network.h"
#include "voice/work_pool.h"

namespace pelko::voice {

std::shared_ptr<const HalfProjection> make_half_projection(std::span<const float> w,
                                                           std::size_t rows, std::size_t d) {
  if (!half_precision_supported() || rows == 0 || d == 0) return nullptr;
  auto half = std::make_shared<HalfProjection>();
  half->weights.resize(rows * d);
  half->norms.resize(rows);
  std::atomic<bool> in_range = true;
  parallel_ranges(rows, 256, [&](std::size_t r0, std::size_t r1) {
    for (std::size_t r = r0; r < r1; ++r) {
      const float* row = w.data() + r * d;
      double sum = 0;
      for (std::size_t i = 0; i < d; ++i) {
        if (!(std::fabs(row[i]) <= 65504.0f)) in_range = false;
        sum += static_cast<double>(row[i]) * row[i];
      }
      // Rounded up, so that the bound built on it holds.
      half->norms[r] = static_cast<float>(std::sqrt(sum) * (1 + 1e-6));
    }
    to_half(w.data() + r0 * d, (r1 - r0) * d, half->weights.data() + r0 * d);
  });
  if (!in_range) return nullptr;
  return half;
}

std::vector<float> WhisperNetwork::logits(std::span<const float> hidden) const {
  const std::size_t vocab = config_.vocab_size;
  std::vector<float> out(vocab);
  parallel_ranges(vocab / kLogitGroup + 1, 64, [&](std::size_t g0, std::size_t g1) {
    for (std::size_t g = g0; g < g1; ++g) logit_group(hidden, g, out.data());
  });
  return out;
}

void WhisperNetwork::logit_group(std::span<const float> hidden, std::size_t group,
                                 float* out) const {
  const std::size_t vocab = config_.vocab_size, d = config_.d_model;
  const std::size_t r0 = group * kLogitGroup, r1 = std::min(vocab, r0 + kLogitGroup);
  if (r0 >= r1) return;
  blas::sgemv(CblasRowMajor, CblasNoTrans, static_cast<int>(r1 - r0), static_cast<int>(d), 1.0f,
              output_projection_.data() + r0 * d, static_cast<int>(d), hidden.data(), 1, 0.0f,
              out + r0, 1);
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
  const std::size_t vocab = config_.vocab_size, d = config_.d_model;
  constexpr float kMinusInf = -std::numeric_limits<float>::infinity();
  if (!half_projection_ || hidden.size() != d || bias.size() != vocab)
    return best_of_all(hidden, bias);
  for (float b : bias)
    if (b != 0.0f && b != kMinusInf) return best_of_all(hidden, bias);
  double h2 = 0, h1 = 0;
  for (float v : hidden) {
    h2 += static_cast<double>(v) * v;
    h1 += std::fabs(v);
  }
  if (!std::isfinite(h2)) return best_of_all(hidden, bias);

  // |half . h - w . h| <= (2^-11 |w| + 2^-25) . |h| from rounding each weight, plus the rounding of
  // both sums (d * 2^-24 of |w| . |h| each); |w| . |h| <= norm(w) norm(h). Half again for margin.
  const double hn = std::sqrt(h2);
  const double relative =
      std::ldexp(1.0, -11) + 2.02 * static_cast<double>(d) * std::ldexp(1.0, -24);
  const double absolute = std::ldexp(1.0, -24) * h1;
  const std::vector<float>& norms = half_projection_->norms;
  auto bound = [&](std::size_t r) { return 1.5 * (relative * norms[r] * hn + absolute) + 1e-30; };

  // Each piece screens its rows: the least the best of them can be, then the rows that may
  // reach the least the best of all can be.
  std::vector<float> values(vocab);
  const std::size_t pieces = std::clamp<std::size_t>(vocab / 1024, 1, 2 * pool().size());
  const std::size_t step = (vocab + pieces - 1) / pieces;
  struct Piece {
    double least_best = -std::numeric_limits<double>::infinity();
    bool finite = true;
    std::vector<std::uint32_t> candidates;
  };
  std::vector<Piece> screened((vocab + step - 1) / step);
  pool().run(screened.size(), [&](std::size_t p) {
    const std::size_t r0 = p * step, r1 = std::min(vocab, r0 + step);
    half_products(half_projection_->weights.data(), r0, r1, d, hidden.data(), values.data());
    for (std::size_t r = r0; r < r1; ++r) {
      if (bias[r] != 0.0f) continue;
      screened[p].finite = screened[p].finite && std::isfinite(values[r]);
      screened[p].least_best = std::max(screened[p].least_best, values[r] - bound(r));
    }
  });
  double least_best = -std::numeric_limits<double>::infinity();
  for (const Piece& p : screened) {
    if (!p.finite) return best_of_all(hidden, bias);
    least_best = std::max(least_best, p.least_best);
  }
  if (least_best == -std::numeric_limits<double>::infinity()) return best_of_all(hidden, bias);
  pool().run(screened.size(), [&](std::size_t p) {
    const std::size_t r0 = p * step, r1 = std::min(vocab, r0 + step);
    for (std::size_t r = r0; r < r1 && screened[p].candidates.size() <= kMostCandidates; ++r)
      if (bias[r] == 0.0f && values[r] + bound(r) >= least_best)
        screened[p].candidates.push_back(static_cast<std::uint32_t>(r));
  });
  std::vector<std::uint32_t> candidates;
  for (const Piece& p : screened) {
    candidates.insert(candidates.end(), p.candidates.begin(), p.candidates.end());
    if (candidates.size() > kMostCandidates) return best_of_all(hidden, bias);
  }

  // The candidates' logits exactly as logits() gives them: the same product over the same group.
  std::size_t done_group = vocab;
  std::uint32_t best = 0;
  float top = kMinusInf;
  bool any = false;
  for (std::uint32_t r : candidates) {
    if (r / kLogitGroup != done_group) {
      done_group = r / kLogitGroup;
      logit_group(hidden, done_group, values.data());
    }
    const float v = values[r] + bias[r];
    if (!any || v > top) {
      top = v;
      best = r;
      any = true;
    }
  }
  return best;
}

}  // namespace pelko::voice
