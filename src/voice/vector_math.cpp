/*
 * Numeric kernels of the voice network, working on plain float rows that the caller owns. The
 * softmax, exponential and row-product entry points ask the processor once what it has, keep the
 * answer in a function-local static, and then take an AVX2 or AVX-512 form or a scalar loop. The
 * vector forms are compiled through target attributes, so each must be reached only after its own
 * check has passed. The byte product has no scalar loop to fall back on, so its caller has to ask
 * first. Beyond those cached answers no state is shared, and calls writing to separate outputs do
 * not disturb each other.
 */
#include "voice/vector_math.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__x86_64__)
#include <immintrin.h>
// Left undefined on other processors, where the #if tests below read it as 0 and keep the scalar
// code.
#define PELKO_VOICE_VECTOR 1
#endif

namespace pelko::voice {

// The exact form through the error function, not the tanh approximation: v times the normal
// distribution's cumulative value at v.
float gelu(float v) {
  return 0.5f * v * (1.0f + std::erf(v * static_cast<float>(M_SQRT1_2)));
}

// Rows are addressed by their absolute index in both x and y, so callers can split [r0, r1) into
// ranges that write apart. Each row is read for its mean and variance before any of it is written,
// so y may be x itself.
void layer_norm_rows(const float* x, std::size_t r0, std::size_t r1, std::size_t width,
                     std::span<const float> w, std::span<const float> b, float* y) {
  for (std::size_t r = r0; r < r1; ++r) {
    const float* in = x + r * width;
    float* out = y + r * width;
    // Summed in double, so that a long row does not lose its small terms. The row {1, 3} has mean
    // 2 and variance 1 (divided by the width, not width - 1) and becomes about {-1, 1} before w
    // and b.
    double mean = 0;
    for (std::size_t i = 0; i < width; ++i) mean += in[i];
    mean /= static_cast<double>(width);
    double var = 0;
    for (std::size_t i = 0; i < width; ++i) var += (in[i] - mean) * (in[i] - mean);
    var /= static_cast<double>(width);
    // The epsilon inside the root keeps a constant row, whose variance is 0, from dividing by
    // zero; such a row comes out as b.
    const auto inv = static_cast<float>(1.0 / std::sqrt(var + kNormEpsilon));
    const auto m = static_cast<float>(mean);
    for (std::size_t i = 0; i < width; ++i) out[i] = (in[i] - m) * inv * w[i] + b[i];
  }
}

#if PELKO_VOICE_VECTOR
bool byte_products_supported() {
  static const bool supported = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return supported;
}

// Takes the inputs four at a time, so that a row's bytes are widened to floats once for the whole
// group. No scale is applied to the byte weights here. Since r is absolute in out, separate row
// ranges fill separate elements.
__attribute__((target("avx2,fma"))) void byte_products(const std::int8_t* w, std::size_t r0,
                                                       std::size_t r1, std::size_t d,
                                                       const float* h, std::size_t batch,
                                                       std::size_t h_stride, float* out,
                                                       std::size_t out_stride) {
  for (std::size_t r = r0; r < r1; ++r) {
    const std::int8_t* row = w + r * d;
    for (std::size_t b0 = 0; b0 < batch; b0 += 4) {
      const std::size_t n = std::min<std::size_t>(4, batch - b0);
      __m256 a0[4], a1[4];
      for (std::size_t b = 0; b < 4; ++b) a0[b] = a1[b] = _mm256_setzero_ps();
      std::size_t i = 0;
      for (; i + 16 <= d; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
        const __m256 w0 = _mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(bytes));
        // The widening reads only the low eight bytes, so the upper eight are shifted down first.
        const __m256 w1 = _mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(_mm_srli_si128(bytes, 8)));
        for (std::size_t b = 0; b < n; ++b) {
          const float* x = h + (b0 + b) * h_stride + i;
          a0[b] = _mm256_fmadd_ps(w0, _mm256_loadu_ps(x), a0[b]);
          a1[b] = _mm256_fmadd_ps(w1, _mm256_loadu_ps(x + 8), a1[b]);
        }
      }
      for (std::size_t b = 0; b < n; ++b) {
        alignas(32) float lanes[8];
        _mm256_store_ps(lanes, _mm256_add_ps(a0[b], a1[b]));
        float sum = 0;
        for (float l : lanes) sum += l;
        const float* x = h + (b0 + b) * h_stride;
        // The columns past the last full sixteen: with d = 20 the vector loop covers 0 to 15 and
        // this one 16 to 19.
        for (std::size_t k = i; k < d; ++k) sum += static_cast<float>(row[k]) * x[k];
        out[(b0 + b) * out_stride + r] = sum;
      }
    }
  }
}
#else
bool byte_products_supported() {
  return false;
}
// Writes nothing, leaving out as it was; byte_products_supported is false in this build.
void byte_products(const std::int8_t*, std::size_t, std::size_t, std::size_t, const float*,
                   std::size_t, std::size_t, float*, std::size_t) {}
#endif

namespace {

#if PELKO_VOICE_VECTOR
bool vector_exp_supported() {
  static const bool supported = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return supported;
}

// row[c] = exp(row[c] - top) for row[c] <= top, eight at a time: 2^n times a polynomial on the
// rest (within two units in the last place of std::exp); below e^-87 the value is 0.
__attribute__((target("avx2,fma"))) void exp_below_top(float* row, std::size_t cols, float top) {
  const __m256 shift = _mm256_set1_ps(top), least = _mm256_set1_ps(-87.0f);
  const __m256 log2e = _mm256_set1_ps(1.44269504088896341f);
  const __m256 ln2_hi = _mm256_set1_ps(0.693359375f), ln2_lo = _mm256_set1_ps(-2.12194440e-4f);
  const float p[] = {1.9875691500e-4f, 1.3981999507e-3f, 8.3334519073e-3f,
                     4.1665795894e-2f, 1.6666665459e-1f, 5.0000001201e-1f};
  std::size_t c = 0;
  for (; c + 8 <= cols; c += 8) {
    __m256 x = _mm256_sub_ps(_mm256_loadu_ps(row + c), shift);
    // Taken before the clamp on the next line, which would hide which lanes were too small. The
    // clamp keeps n at -126 or above, so the exponent built below stays that of a normal float.
    const __m256 under = _mm256_cmp_ps(x, least, _CMP_LT_OQ);
    x = _mm256_max_ps(x, least);
    // For x = -1, n is -1 and the rest is -1 + 0.6931 = -0.3069; its exponential 0.7358 times 2^-1
    // gives 0.3679. ln 2 is subtracted in two parts to keep the rest accurate.
    const __m256 n = _mm256_round_ps(_mm256_mul_ps(x, log2e), _MM_FROUND_TO_NEAREST_INT);
    x = _mm256_fnmadd_ps(n, ln2_hi, x);
    x = _mm256_fnmadd_ps(n, ln2_lo, x);
    __m256 y = _mm256_set1_ps(p[0]);
    for (int i = 1; i < 6; ++i) y = _mm256_fmadd_ps(y, x, _mm256_set1_ps(p[i]));
    y = _mm256_fmadd_ps(y, _mm256_mul_ps(x, x), _mm256_add_ps(x, _mm256_set1_ps(1.0f)));
    // Builds 2^n directly as a float's bits: n plus the exponent bias of 127, moved above the 23
    // mantissa bits.
    const __m256i scale =
        _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127)), 23);
    y = _mm256_mul_ps(y, _mm256_castsi256_ps(scale));
    _mm256_storeu_ps(row + c, _mm256_andnot_ps(under, y));
  }
  for (; c < cols; ++c) row[c] = std::exp(row[c] - top);
}
#else
bool vector_exp_supported() {
  return false;
}
void exp_below_top(float*, std::size_t, float) {}
#endif

}  // namespace

void exp_shifted(float* row, std::size_t cols, float top) {
  if (vector_exp_supported()) {
    exp_below_top(row, cols, top);
  } else {
    for (std::size_t c = 0; c < cols; ++c) row[c] = std::exp(row[c] - top);
  }
}

#if PELKO_VOICE_VECTOR
namespace {

// Asks for AVX2 and FMA besides AVX-512, because softmax_row's wide path also runs exp_below_top.
bool avx512_softmax() {
  static const bool supported = __builtin_cpu_supports("avx512f") &&
                                __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return supported;
}

__attribute__((target("avx512f"))) float largest_512(const float* row, std::size_t cols) {
  // Starting from minus infinity lets a row shorter than sixteen be settled by the scalar tail
  // alone.
  __m512 top = _mm512_set1_ps(-std::numeric_limits<float>::infinity());
  std::size_t c = 0;
  for (; c + 16 <= cols; c += 16) top = _mm512_max_ps(top, _mm512_loadu_ps(row + c));
  alignas(64) float lanes[16];
  _mm512_store_ps(lanes, top);
  float best = lanes[0];
  for (float l : lanes) best = std::max(best, l);
  for (; c < cols; ++c) best = std::max(best, row[c]);
  return best;
}

// The sum in sixteen lanes, then the lanes in order, then the rest; then each value over it.
__attribute__((target("avx512f"))) void normalise_512(float* row, std::size_t cols) {
  __m512 acc = _mm512_setzero_ps();
  std::size_t c = 0;
  for (; c + 16 <= cols; c += 16) acc = _mm512_add_ps(acc, _mm512_loadu_ps(row + c));
  alignas(64) float lanes[16];
  _mm512_store_ps(lanes, acc);
  float sum = 0;
  for (float l : lanes) sum += l;
  for (std::size_t k = c; k < cols; ++k) sum += row[k];
  const __m512 by = _mm512_set1_ps(sum);
  // c starts again from 0 for the second pass; the sum had to be complete before any value was
  // divided.
  for (c = 0; c + 16 <= cols; c += 16)
    _mm512_storeu_ps(row + c, _mm512_div_ps(_mm512_loadu_ps(row + c), by));
  for (; c < cols; ++c) row[c] /= sum;
}

}  // namespace
#endif

// Subtracting the maximum makes the largest term exp(0) = 1, so for finite values nothing
// overflows and the sum is at least 1. The row {1, 3} becomes {0.135, 1}, then {0.119, 0.881}.
void softmax_row(float* row, std::size_t cols) {
#if PELKO_VOICE_VECTOR
  if (avx512_softmax()) {
    exp_below_top(row, cols, largest_512(row, cols));
    normalise_512(row, cols);
    return;
  }
#endif
  float top = -std::numeric_limits<float>::infinity();
  for (std::size_t c = 0; c < cols; ++c) top = std::max(top, row[c]);
  exp_shifted(row, cols, top);
  float sum = 0;
  for (std::size_t c = 0; c < cols; ++c) sum += row[c];
  for (std::size_t c = 0; c < cols; ++c) row[c] /= sum;
}

namespace {

// Rows of R weights by B inputs, each sum in one accumulator over the row in steps of the vector
// width, the last step masked, then reduced: the same order whatever block a value is made in.
#if PELKO_VOICE_VECTOR
__attribute__((target("avx512f"))) inline float sum_lanes(__m512 v) {
  alignas(64) float lanes[16];
  _mm512_store_ps(lanes, v);
  // Folds the upper half onto the lower, 16 lanes to 8, 4, 2 and 1, in a fixed order.
  for (int width = 8; width > 0; width /= 2)
    for (int i = 0; i < width; ++i) lanes[i] += lanes[i + width];
  return lanes[0];
}

// Multiplies R weight rows by B inputs with one accumulator per pair. At 8 by 2 that is sixteen
// sums, two inputs and one weight vector, within the 32 AVX-512 registers.
template <int R, int B>
__attribute__((target("avx512f"))) void dot_block_512(const float* w, std::size_t ld,
                                                      const float* x, std::size_t xs, std::size_t n,
                                                      float* y, std::size_t ys) {
  __m512 acc[R][B];
  for (auto& row : acc)
    for (auto& a : row) a = _mm512_setzero_ps();
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m512 xv[B];
    for (int b = 0; b < B; ++b) xv[b] = _mm512_loadu_ps(x + b * xs + i);
    for (int r = 0; r < R; ++r) {
      const __m512 wv = _mm512_loadu_ps(w + r * ld + i);
      for (int b = 0; b < B; ++b) acc[r][b] = _mm512_fmadd_ps(wv, xv[b], acc[r][b]);
    }
  }
  if (i < n) {
    // One bit for each value left, 1 to 15 of them: n = 20 leaves 4 and gives binary 1111.
    // Masked-off lanes are not read from memory and load as 0, so they add nothing and the row's
    // end is not overrun.
    const auto mask = static_cast<__mmask16>((1u << (n - i)) - 1);
    __m512 xv[B];
    for (int b = 0; b < B; ++b) xv[b] = _mm512_maskz_loadu_ps(mask, x + b * xs + i);
    for (int r = 0; r < R; ++r) {
      const __m512 wv = _mm512_maskz_loadu_ps(mask, w + r * ld + i);
      for (int b = 0; b < B; ++b) acc[r][b] = _mm512_fmadd_ps(wv, xv[b], acc[r][b]);
    }
  }
  for (int r = 0; r < R; ++r)
    for (int b = 0; b < B; ++b) y[b * ys + r] = sum_lanes(acc[r][b]);
}

template <int B>
__attribute__((target("avx512f"))) void dot_rows_512(const float* w, std::size_t ld,
                                                     std::size_t rows, const float* x,
                                                     std::size_t xs, std::size_t n, float* y,
                                                     std::size_t ys) {
  // Thirteen rows go as a block of 8, one of 4 and one single; the block size does not alter any
  // value's own sum.
  std::size_t r = 0;
  for (; r + 8 <= rows; r += 8) dot_block_512<8, B>(w + r * ld, ld, x, xs, n, y + r, ys);
  for (; r + 4 <= rows; r += 4) dot_block_512<4, B>(w + r * ld, ld, x, xs, n, y + r, ys);
  for (; r < rows; ++r) dot_block_512<1, B>(w + r * ld, ld, x, xs, n, y + r, ys);
}

bool avx512_supported() {
  static const bool supported = __builtin_cpu_supports("avx512f");
  return supported;
}
#endif

// Adds each product from first to last, not in lanes, so its last bits can differ from the AVX-512
// form's. Bit equality between cuts holds within one form.
void dot_rows_plain(const float* w, std::size_t ld, std::size_t rows, const float* x,
                    std::size_t xs, std::size_t n, float* y, std::size_t ys, std::size_t batch) {
  for (std::size_t r = 0; r < rows; ++r)
    for (std::size_t b = 0; b < batch; ++b) {
      float sum = 0;
      for (std::size_t i = 0; i < n; ++i) sum += w[r * ld + i] * x[b * xs + i];
      y[b * ys + r] = sum;
    }
}

}  // namespace

void dot_rows(const float* w, std::size_t ld, std::size_t rows, std::size_t n, const float* x,
              std::size_t x_stride, std::size_t batch, float* y, std::size_t y_stride) {
#if PELKO_VOICE_VECTOR
  if (avx512_supported()) {
    std::size_t b = 0;
    // Inputs go in pairs, an odd last one alone: a batch of 5 runs as 2, 2 and 1.
    for (; b + 2 <= batch; b += 2)
      dot_rows_512<2>(w, ld, rows, x + b * x_stride, x_stride, n, y + b * y_stride, y_stride);
    if (b < batch)
      dot_rows_512<1>(w, ld, rows, x + b * x_stride, x_stride, n, y + b * y_stride, y_stride);
    return;
  }
#endif
  dot_rows_plain(w, ld, rows, x, x_stride, n, y, y_stride, batch);
}

#if PELKO_VOICE_VECTOR
namespace {

__attribute__((target("avx512f"))) void weighted_rows_512(const float* v, std::size_t ld,
                                                          std::size_t rows, std::size_t n,
                                                          const float* p, float* out) {
  // Works down all rows for a strip of 64 columns before moving right, so the sums stay in four
  // registers and out is stored once per strip.
  for (std::size_t c = 0; c < n; c += 64) {
    __mmask16 mask[4];
    for (std::size_t k = 0; k < 4; ++k) {
      const std::size_t at = c + 16 * k;
      // With n = 70 the second strip starts at 64: its first mask has 6 bits and the other three
      // are 0, so nothing past the row is read or written.
      mask[k] = at >= n ? 0 : static_cast<__mmask16>(n - at >= 16 ? 0xFFFF : (1u << (n - at)) - 1);
    }
    __m512 acc[4] = {_mm512_setzero_ps(), _mm512_setzero_ps(), _mm512_setzero_ps(),
                     _mm512_setzero_ps()};
    for (std::size_t j = 0; j < rows; ++j) {
      const __m512 pj = _mm512_set1_ps(p[j]);
      const float* row = v + j * ld + c;
      for (std::size_t k = 0; k < 4; ++k)
        acc[k] = _mm512_fmadd_ps(pj, _mm512_maskz_loadu_ps(mask[k], row + 16 * k), acc[k]);
    }
    for (std::size_t k = 0; k < 4; ++k) _mm512_mask_storeu_ps(out + c + 16 * k, mask[k], acc[k]);
  }
}

}  // namespace
#endif

// With no rows, out is filled with zeros. out must not overlap v or p, as the scalar form clears
// it before reading them.
void weighted_rows(const float* v, std::size_t ld, std::size_t rows, std::size_t n, const float* p,
                   float* out) {
#if PELKO_VOICE_VECTOR
  if (avx512_supported()) {
    weighted_rows_512(v, ld, rows, n, p, out);
    return;
  }
#endif
  for (std::size_t i = 0; i < n; ++i) out[i] = 0;
  for (std::size_t j = 0; j < rows; ++j) {
    const float pj = p[j];
    const float* row = v + j * ld;
    for (std::size_t i = 0; i < n; ++i) out[i] += pj * row[i];
  }
}

}  // namespace pelko::voice
