#pragma once
// The element-wise pieces of the voice network: layer norm, GELU, softmax, the row kernels, and
// the products of weights stored as bytes. The vector forms are chosen at run time, by what the
// processor has.
#include <cstddef>
#include <cstdint>
#include <span>

namespace pelko::voice {

inline constexpr float kNormEpsilon = 1e-5f;

float gelu(float v);

// Rows [r0, r1) of x (rows of `width`) normalised, scaled by w and shifted by b, into y.
void layer_norm_rows(const float* x, std::size_t r0, std::size_t r1, std::size_t width,
                     std::span<const float> w, std::span<const float> b, float* y);

// row[c] = exp(row[c] - top), in place, for values at most top.
void exp_shifted(float* row, std::size_t cols, float top);

// row = exp(row - max(row)) / sum, in place.
void softmax_row(float* row, std::size_t cols);

// Whether byte_products runs here (x86-64 with AVX2 and FMA).
bool byte_products_supported();
// out[b * out_stride + r] = w[r] . h[b * h_stride] for rows [r0, r1) of a w of bytes (rows of d)
// and b < batch, summed in single precision.
void byte_products(const std::int8_t* w, std::size_t r0, std::size_t r1, std::size_t d,
                   const float* h, std::size_t batch, std::size_t h_stride, float* out,
                   std::size_t out_stride);

// y[b * y_stride + r] = w[r] . x[b * x_stride] for the `rows` rows of w (n values each, rows
// `ld` apart) and b < batch. Each value is summed in the same order whatever the rows and inputs
// beside it, so a value is the same to the bit however the work is cut.
void dot_rows(const float* w, std::size_t ld, std::size_t rows, std::size_t n, const float* x,
              std::size_t x_stride, std::size_t batch, float* y, std::size_t y_stride);

// out[i] = sum over j of p[j] v[j][i], for i < n, j < rows (rows `ld` apart), j in order.
void weighted_rows(const float* v, std::size_t ld, std::size_t rows, std::size_t n, const float* p,
                   float* out);

}  // namespace pelko::voice
