#pragma once
// The element-wise pieces of the voice network: layer norm, GELU, softmax, and half-precision
// copies of weights with their products. The vector forms are chosen at run time, by what the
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

// row = exp(row - max(row)) / sum, in place.
void softmax_row(float* row, std::size_t cols);

// Whether to_half and half_products run here (x86-64 with AVX2, FMA and F16C).
bool half_precision_supported();
void to_half(const float* x, std::size_t n, std::uint16_t* out);
// out[r] = w[r] . h for rows [r0, r1) of a half-precision w (rows of d).
void half_products(const std::uint16_t* w, std::size_t r0, std::size_t r1, std::size_t d,
                   const float* h, float* out);

}  // namespace pelko::voice
