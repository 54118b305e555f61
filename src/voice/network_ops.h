#pragma once
// The voice network's products over the work pool: linear layers (BLAS, spread over the workers by
// rows of the output or of the weights), layer norm over rows, and multi-head attention.
#include <cstddef>
#include <span>
#include <vector>

#include "voice/work_pool.h"

namespace pelko::voice {

// What follows a product on each value: the bias, a scale, GELU.
struct After {
  std::span<const float> bias;
  float scale = 1.0f;
  bool gelu = false;
};

// One product of a job: y (rows x out) = x * w^T, then `after`.
struct Product {
  std::span<const float> w;
  std::size_t out = 0;
  float* y = nullptr;
  After after;
};

// Products of one input x (rows x in) in one job, spread over the workers: by rows of y when there
// are many (a window), else by blocks of w's rows (a decoder step reads every weight once).
void products(const float* x, std::size_t rows, std::size_t in, std::span<const Product> list);

// y (rows x out) = x (rows x in) * w^T + b, then `after`.
void linear(const float* x, std::size_t rows, std::span<const float> w, std::span<const float> b,
            std::size_t out, std::size_t in, float* y, After after = {});

void layer_norm(const float* x, std::size_t rows, std::size_t width, std::span<const float> w,
                std::span<const float> b, float* y);

// x += y, element by element.
void add_into(std::vector<float>& x, const float* y);

// out (nq x d) = softmax(q k^T / sqrt(hd)) v per head; q already scaled. Query i may see keys
// 0 ... causal_offset + i when `causal`.
void multi_head(const float* q, std::size_t nq, const float* k, const float* v, std::size_t nk,
                std::size_t d, std::size_t heads, bool causal, std::size_t causal_offset,
                float* out);

// Columns for a kernel-3, padding-1 convolution: row t holds x[c][t * stride + k - 1] at
// c * 3 + k. `at(c, i)` reads channel c at input position i.
template <typename At>
std::vector<float> im2col(std::size_t channels, std::size_t n_in, std::size_t stride, At at,
                          std::size_t& n_out) {
  n_out = (n_in - 1) / stride + 1;
  std::vector<float> cols(n_out * channels * 3);
  parallel_ranges(n_out, 64, [&](std::size_t t0, std::size_t t1) {
    for (std::size_t t = t0; t < t1; ++t) {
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
  });
  return cols;
}

}  // namespace pelko::voice
