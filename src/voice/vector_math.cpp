#include "voice/vector_math.h"

#include <cmath>
#include <limits>

#if defined(__x86_64__)
#include <immintrin.h>
#define PELKO_VOICE_VECTOR 1
#endif

namespace pelko::voice {

float gelu(float v) {
  return 0.5f * v * (1.0f + std::erf(v * static_cast<float>(M_SQRT1_2)));
}

void layer_norm_rows(const float* x, std::size_t r0, std::size_t r1, std::size_t width,
                     std::span<const float> w, std::span<const float> b, float* y) {
  for (std::size_t r = r0; r < r1; ++r) {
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

#if PELKO_VOICE_VECTOR
bool half_precision_supported() {
  static const bool supported = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
                                __builtin_cpu_supports("f16c");
  return supported;
}

__attribute__((target("avx2,fma,f16c"))) void to_half(const float* x, std::size_t n,
                                                      std::uint16_t* out) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     _mm256_cvtps_ph(_mm256_loadu_ps(x + i), _MM_FROUND_TO_NEAREST_INT));
  for (; i < n; ++i) out[i] = _cvtss_sh(x[i], _MM_FROUND_TO_NEAREST_INT);
}

// out[r] = w[r] . h for rows [r0, r1) of a half-precision w (rows of d).
__attribute__((target("avx2,fma,f16c"))) void half_products(const std::uint16_t* w, std::size_t r0,
                                                            std::size_t r1, std::size_t d,
                                                            const float* h, float* out) {
  for (std::size_t r = r0; r < r1; ++r) {
    const std::uint16_t* row = w + r * d;
    __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps();
    std::size_t i = 0;
    for (; i + 16 <= d; i += 16) {
      const auto* p = reinterpret_cast<const __m128i*>(row + i);
      a0 = _mm256_fmadd_ps(_mm256_cvtph_ps(_mm_loadu_si128(p)), _mm256_loadu_ps(h + i), a0);
      a1 = _mm256_fmadd_ps(_mm256_cvtph_ps(_mm_loadu_si128(p + 1)), _mm256_loadu_ps(h + i + 8), a1);
    }
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, _mm256_add_ps(a0, a1));
    float sum = 0;
    for (float l : lanes) sum += l;
    for (; i < d; ++i) sum += _cvtsh_ss(row[i]) * h[i];
    out[r] = sum;
  }
}
#else
bool half_precision_supported() {
  return false;
}
void to_half(const float*, std::size_t, std::uint16_t*) {}
void half_products(const std::uint16_t*, std::size_t, std::size_t, std::size_t, const float*,
                   float*) {}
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
    const __m256 under = _mm256_cmp_ps(x, least, _CMP_LT_OQ);
    x = _mm256_max_ps(x, least);
    const __m256 n = _mm256_round_ps(_mm256_mul_ps(x, log2e), _MM_FROUND_TO_NEAREST_INT);
    x = _mm256_fnmadd_ps(n, ln2_hi, x);
    x = _mm256_fnmadd_ps(n, ln2_lo, x);
    __m256 y = _mm256_set1_ps(p[0]);
    for (int i = 1; i < 6; ++i) y = _mm256_fmadd_ps(y, x, _mm256_set1_ps(p[i]));
    y = _mm256_fmadd_ps(y, _mm256_mul_ps(x, x), _mm256_add_ps(x, _mm256_set1_ps(1.0f)));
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

void softmax_row(float* row, std::size_t cols) {
  float top = -std::numeric_limits<float>::infinity();
  for (std::size_t c = 0; c < cols; ++c) top = std::max(top, row[c]);
  if (vector_exp_supported()) {
    exp_below_top(row, cols, top);
  } else {
    for (std::size_t c = 0; c < cols; ++c) row[c] = std::exp(row[c] - top);
  }
  float sum = 0;
  for (std::size_t c = 0; c < cols; ++c) sum += row[c];
  for (std::size_t c = 0; c < cols; ++c) row[c] /= sum;
}

}  // namespace pelko::voice
