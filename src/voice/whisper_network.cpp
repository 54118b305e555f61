#include "voice/whisper_network.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <type_traits>

#include "voice/blas.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define PELKO_VOICE_HALF 1
#endif

namespace pelko::voice {

// The output projection in half precision with each row's Euclidean norm.
struct HalfProjection {
  std::vector<std::uint16_t> weights;
  std::vector<float> norms;
};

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

// A moment's pause in a watch loop, which leaves the core's resources to its other thread.
inline void relax() {
#if defined(__x86_64__)
  __builtin_ia32_pause();
#endif
}

// Waits for a condition: watches it for a few tens of microseconds, then sleeps until open() is
// called after the condition's state changed (a sequentially consistent store).
class Gate {
 public:
  template <typename Condition>
  void wait(Condition condition) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
    for (int i = 1; !condition(); ++i) {
      relax();
      if (i % 64 == 0 && std::chrono::steady_clock::now() > until) {
        std::unique_lock lock(mutex_);
        sleepers_.fetch_add(1);
        wake_.wait(lock, condition);
        sleepers_.fetch_sub(1);
        return;
      }
    }
  }

  void open() {
    if (sleepers_.load() == 0) return;
    { std::lock_guard lock(mutex_); }
    wake_.notify_all();
  }

 private:
  std::mutex mutex_;  // orders a sleeper's last look at the condition before open()'s notify
  std::condition_variable wake_;
  std::atomic<int> sleepers_{0};
};

// Workers that sleep between jobs; the caller works too. A job is a count of tasks taken in turn
// by whoever is free, so a worker the machine holds back costs only its own task. A task that
// runs a job of its own runs it in place. After a job a worker watches for the next one for a few
// tens of microseconds before it sleeps: a decoder step is some fifty jobs with a moment of work
// between them, and a wake-up costs as much as a small job.
class WorkPool {
 public:
  explicit WorkPool(std::size_t threads) {
    for (std::size_t i = 1; i < threads; ++i) workers_.emplace_back([this] { work(); });
  }

  std::size_t size() const { return workers_.size() + 1; }

  // Calls task(i) for every i in [0, count) and returns when all have returned.
  template <typename Task>
  void run(std::size_t count, Task&& task) {
    if (count == 0) return;
    if (count == 1 || workers_.empty() || inside_ || count > kMaxTasks) {
      for (std::size_t i = 0; i < count; ++i) task(i);
      return;
    }
    std::lock_guard submit(submit_);
    const std::uint32_t generation = ++generation_;
    context_.store(&task, std::memory_order_relaxed);
    call_.store(
        [](void* c, std::size_t i) { (*static_cast<std::remove_reference_t<Task>*>(c))(i); },
        std::memory_order_relaxed);
    done_.store(0, std::memory_order_relaxed);
    claim_.store(claim_word(generation, count, 0), std::memory_order_release);
    posted_.store(generation);
    posted_gate_.open();
    inside_ = true;
    drain(generation);
    inside_ = false;
    done_gate_.wait([&] { return done_.load() == count; });
  }

 private:
  // The claim word holds the job's generation, its count and the next task, so that a worker
  // never pairs one job's next task with another job's count.
  static constexpr std::size_t kMaxTasks = (1u << 20) - 1;
  static std::uint64_t claim_word(std::uint32_t generation, std::size_t count, std::size_t next) {
    return (std::uint64_t{generation & 0xFFFFFFu} << 40) | (std::uint64_t{count} << 20) | next;
  }

  // Takes the job's tasks while any is left. A task is claimed by moving claim_ from (generation,
  // count, i) to (generation, count, i + 1), so a worker that comes late to a finished job claims
  // nothing; the job's fields cannot change while a task of it is claimed and not done.
  void drain(std::uint32_t generation) {
    std::uint64_t v = claim_.load(std::memory_order_acquire);
    for (;;) {
      if ((v >> 40) != (generation & 0xFFFFFFu)) return;
      const auto i = static_cast<std::uint32_t>(v & kMaxTasks);
      const auto count = static_cast<std::uint32_t>((v >> 20) & kMaxTasks);
      if (i >= count) return;
      if (!claim_.compare_exchange_weak(v, v + 1, std::memory_order_acq_rel,
                                        std::memory_order_acquire))
        continue;
      call_.load(std::memory_order_relaxed)(context_.load(std::memory_order_relaxed), i);
      if (done_.fetch_add(1) + 1 == count) done_gate_.open();
      v = claim_.load(std::memory_order_acquire);
    }
  }

  void work() {
    inside_ = true;
    std::uint32_t seen = 0;
    for (;;) {
      posted_gate_.wait([&] { return posted_.load() != seen; });
      seen = posted_.load();
      drain(seen);
    }
  }

  static thread_local bool inside_;
  std::mutex submit_;                     // one job at a time
  std::uint32_t generation_ = 0;          // under submit_
  std::atomic<std::uint32_t> posted_{0};  // the last job's generation
  Gate posted_gate_, done_gate_;
  std::atomic<std::uint64_t> claim_{0};  // claim_word(generation, count, the next task)
  std::atomic<std::uint32_t> done_{0};
  std::atomic<void*> context_{nullptr};
  std::atomic<void (*)(void*, std::size_t)> call_{nullptr};
  std::vector<std::jthread> workers_;
};

thread_local bool WorkPool::inside_ = false;

// Made once, with the thread count read once; never torn down, like the BLAS library.
WorkPool& pool() {
  static WorkPool& p = *new WorkPool(static_cast<std::size_t>(blas::threads()));
  return p;
}

// Runs fn(begin, end) over [0, n) in pieces of at least `grain`, about two for each thread.
template <typename Fn>
void parallel_ranges(std::size_t n, std::size_t grain, Fn fn) {
  const std::size_t pieces =
      std::clamp<std::size_t>(n / std::max<std::size_t>(grain, 1), 1, 2 * pool().size());
  const std::size_t step = (n + pieces - 1) / pieces;
  pool().run((n + step - 1) / step,
             [&](std::size_t p) { fn(p * step, std::min(n, (p + 1) * step)); });
}

float gelu(float v) {
  return 0.5f * v * (1.0f + std::erf(v * static_cast<float>(M_SQRT1_2)));
}

// What follows a product on each value: the bias, a scale, GELU.
struct After {
  std::span<const float> bias;
  float scale = 1.0f;
  bool gelu = false;
};

// y (rows x out) = x (rows x in) * w^T, rows [r0, r1) and columns [o0, o1) of it, then `after`.
void product_block(const float* x, std::size_t r0, std::size_t r1, std::span<const float> w,
                   std::size_t o0, std::size_t o1, std::size_t out, std::size_t in, float* y,
                   const After& after) {
  const int m = static_cast<int>(r1 - r0), n = static_cast<int>(o1 - o0), k = static_cast<int>(in);
  if (m == 1) {
    blas::sgemv(CblasRowMajor, CblasNoTrans, n, k, 1.0f, w.data() + o0 * in, k, x + r0 * in, 1,
                0.0f, y + r0 * out + o0, 1);
  } else {
    blas::sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, m, n, k, 1.0f, x + r0 * in, k,
                w.data() + o0 * in, k, 0.0f, y + r0 * out + o0, static_cast<int>(out));
  }
  if (after.bias.empty() && after.scale == 1.0f && !after.gelu) return;
  for (std::size_t r = r0; r < r1; ++r) {
    float* row = y + r * out;
    for (std::size_t o = o0; o < o1; ++o) {
      float v = row[o];
      if (!after.bias.empty()) v += after.bias[o];
      if (after.scale != 1.0f) v *= after.scale;
      if (after.gelu) v = gelu(v);
      row[o] = v;
    }
  }
}

// The blocks of w's rows a job over `total` of them is cut into: 16 rows and more, about four for
// each thread.
std::size_t row_step(std::size_t total) {
  const std::size_t pieces = std::clamp<std::size_t>(total / 64, 1, 4 * pool().size());
  return ((total + pieces - 1) / pieces + 15) / 16 * 16;
}

// One product of a job: y (rows x out) = x * w^T, then `after`.
struct Product {
  std::span<const float> w;
  std::size_t out = 0;
  float* y = nullptr;
  After after;
};

// Products of one input x (rows x in) in one job, spread over the workers: by rows of y when there
// are many (a window), else by blocks of w's rows (a decoder step reads every weight once).
void products(const float* x, std::size_t rows, std::size_t in, std::span<const Product> list) {
  const std::size_t threads = pool().size();
  if (rows >= 32 * threads) {
    const std::size_t step = (rows + 2 * threads - 1) / (2 * threads);
    const std::size_t blocks = (rows + step - 1) / step;
    pool().run(blocks * list.size(), [&](std::size_t t) {
      const Product& p = list[t / blocks];
      const std::size_t r0 = t % blocks * step;
      product_block(x, r0, std::min(rows, r0 + step), p.w, 0, p.out, p.out, in, p.y, p.after);
    });
    return;
  }
  std::size_t total = 0;
  for (const Product& p : list) total += p.out;
  const std::size_t step = row_step(total);
  std::vector<std::pair<std::size_t, std::size_t>> tasks;  // (product, first row of w)
  for (std::size_t i = 0; i < list.size(); ++i)
    for (std::size_t o = 0; o < list[i].out; o += step) tasks.emplace_back(i, o);
  pool().run(tasks.size(), [&](std::size_t t) {
    const auto [i, o0] = tasks[t];
    const Product& p = list[i];
    product_block(x, 0, rows, p.w, o0, std::min(p.out, o0 + step), p.out, in, p.y, p.after);
  });
}

// y (rows x out) = x (rows x in) * w^T + b, then `after`.
void linear(const float* x, std::size_t rows, std::span<const float> w, std::span<const float> b,
            std::size_t out, std::size_t in, float* y, After after = {}) {
  after.bias = b;
  const Product p{w, out, y, after};
  products(x, rows, in, {&p, 1});
}

#if PELKO_VOICE_HALF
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

void layer_norm(const float* x, std::size_t rows, std::size_t width, std::span<const float> w,
                std::span<const float> b, float* y) {
  parallel_ranges(rows, 32, [&](std::size_t r0, std::size_t r1) {
    layer_norm_rows(x, r0, r1, width, w, b, y);
  });
}

// x += y, element by element.
void add_into(std::vector<float>& x, const float* y) {
  parallel_ranges(x.size(), 1 << 15, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) x[i] += y[i];
  });
}

#if PELKO_VOICE_HALF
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

// Queries a task of the attention takes: its scores (rows x keys) stay in the core's own cache.
constexpr std::size_t kQueryBlock = 64;
// A single query's keys are scored in chunks of this many, and each head's weighted sum is made
// in this many parts.
constexpr std::size_t kKeyChunk = 256;
constexpr std::size_t kColumnParts = 4;

// out (nq x d) = softmax(q k^T / sqrt(hd)) v per head; q already scaled. Query i may see keys
// 0 ... causal_offset + i when `causal`. Every head and block of queries is a task of one job,
// so all heads run at once on the workers, each product on its own thread.
void multi_head(const float* q, std::size_t nq, const float* k, const float* v, std::size_t nk,
                std::size_t d, std::size_t heads, bool causal, std::size_t causal_offset,
                float* out) {
  const std::size_t hd = d / heads;
  const int ld = static_cast<int>(d), n = static_cast<int>(nk), h_dim = static_cast<int>(hd);
  if (nq == 1 && nk >= 2 * kKeyChunk && hd % kColumnParts == 0) {
    // One query over many keys (a decoder step's look at the audio): the scores in chunks of
    // keys, the task that ends a head's last chunk taking its softmax, then each head's weighted
    // sum in parts of its columns, so that a few heads keep every worker busy.
    const std::size_t chunks = (nk + kKeyChunk - 1) / kKeyChunk, cols = hd / kColumnParts;
    std::vector<float> scores(heads * nk);
    std::vector<std::atomic<std::uint32_t>> left(heads);
    for (auto& l : left) l.store(static_cast<std::uint32_t>(chunks), std::memory_order_relaxed);
    pool().run(heads * chunks, [&](std::size_t t) {
      const std::size_t h = t / chunks, j0 = t % chunks * kKeyChunk;
      const std::size_t j1 = std::min(nk, j0 + kKeyChunk);
      float* row = &scores[h * nk];
      blas::sgemv(CblasRowMajor, CblasNoTrans, static_cast<int>(j1 - j0), h_dim, 1.0f,
                  k + j0 * d + h * hd, ld, q + h * hd, 1, 0.0f, row + j0, 1);
      if (left[h].fetch_sub(1, std::memory_order_acq_rel) != 1) return;
      if (causal)
        for (std::size_t j = causal_offset + 1; j < nk; ++j)
          row[j] = -std::numeric_limits<float>::infinity();
      softmax_row(row, nk);
    });
    pool().run(heads * kColumnParts, [&](std::size_t t) {
      const std::size_t h = t / kColumnParts, c0 = t % kColumnParts * cols;
      blas::sgemv(CblasRowMajor, CblasTrans, n, static_cast<int>(cols), 1.0f, v + h * hd + c0, ld,
                  &scores[h * nk], 1, 0.0f, out + h * hd + c0, 1);
    });
    return;
  }
  const std::size_t blocks = (nq + kQueryBlock - 1) / kQueryBlock;
  pool().run(heads * blocks, [&](std::size_t task) {
    const std::size_t h = task % heads, r0 = task / heads * kQueryBlock;
    const std::size_t rows = std::min(nq, r0 + kQueryBlock) - r0;
    thread_local std::vector<float> scores;
    scores.resize(rows * nk);
    const float* qh = q + r0 * d + h * hd;
    float* oh = out + r0 * d + h * hd;
    if (rows == 1) {
      blas::sgemv(CblasRowMajor, CblasNoTrans, n, h_dim, 1.0f, k + h * hd, ld, qh, 1, 0.0f,
                  scores.data(), 1);
    } else {
      blas::sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(rows), n, h_dim, 1.0f,
                  qh, ld, k + h * hd, ld, 0.0f, scores.data(), n);
    }
    for (std::size_t i = 0; i < rows; ++i) {
      float* row = &scores[i * nk];
      if (causal)
        for (std::size_t j = causal_offset + r0 + i + 1; j < nk; ++j)
          row[j] = -std::numeric_limits<float>::infinity();
      softmax_row(row, nk);
    }
    if (rows == 1) {
      blas::sgemv(CblasRowMajor, CblasTrans, n, h_dim, 1.0f, v + h * hd, ld, scores.data(), 1, 0.0f,
                  oh, 1);
    } else {
      blas::sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, static_cast<int>(rows), h_dim, n, 1.0f,
                  scores.data(), n, v + h * hd, ld, 0.0f, oh, ld);
    }
  });
}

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

std::expected<void, std::string> open_blas() {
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
  net.half_projection_ = make_half_projection(net.output_projection_, c.vocab_size, d);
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
  linear(cols1.data(), n1, conv1_.w, conv1_.b, d, conv1_.in, h1.data(), {.gelu = true});
  std::size_t n2 = 0;
  auto cols2 = im2col(
      d, n1, 2, [&](std::size_t c, std::size_t i) { return h1[i * d + c]; }, n2);
  if (n2 > config_.max_source_positions)
    return std::unexpected(
        fmt::format("The audio window of {} frames is longer than the voice model takes.", count));
  std::vector<float> x(n2 * d);
  linear(cols2.data(), n2, conv2_.w, conv2_.b, d, conv2_.in, x.data(), {.gelu = true});
  add_into(x, encoder_positions_.data());

  std::vector<float> h(n2 * d), q(n2 * d), k(n2 * d), v(n2 * d), a(n2 * d);
  const float scale = 1.0f / std::sqrt(static_cast<float>(d / config_.encoder_attention_heads));
  for (const EncoderLayer& layer : encoder_) {
    layer_norm(x.data(), n2, d, layer.attn_norm.w, layer.attn_norm.b, h.data());
    const Product qkv[] = {{layer.attn.q.w, d, q.data(), {layer.attn.q.b, scale}},
                           {layer.attn.k.w, d, k.data(), {}},
                           {layer.attn.v.w, d, v.data(), {layer.attn.v.b}}};
    products(h.data(), n2, d, qkv);
    multi_head(q.data(), n2, k.data(), v.data(), n2, d, config_.encoder_attention_heads, false, 0,
               a.data());
    linear(a.data(), n2, layer.attn.o.w, layer.attn.o.b, d, d, h.data());
    add_into(x, h.data());

    layer_norm(x.data(), n2, d, layer.ffn_norm.w, layer.ffn_norm.b, h.data());
    std::vector<float> f(n2 * layer.fc1.out);
    linear(h.data(), n2, layer.fc1.w, layer.fc1.b, layer.fc1.out, d, f.data(), {.gelu = true});
    linear(f.data(), n2, layer.fc2.w, layer.fc2.b, d, layer.fc1.out, h.data());
    add_into(x, h.data());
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
    // Every layer's audio keys and values in one job.
    std::vector<Product> audio;
    for (std::size_t l = 0; l < decoder_.size(); ++l) {
      auto& cache = state.layers_[l];
      cache.cross_k.resize(features.positions * d);
      cache.cross_v.resize(features.positions * d);
      audio.push_back({decoder_[l].cross.k.w, d, cache.cross_k.data(), {}});
      audio.push_back({decoder_[l].cross.v.w, d, cache.cross_v.data(), {decoder_[l].cross.v.b}});
    }
    products(features.values.data(), features.positions, d, audio);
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
    cache.self_k.resize((start + n) * d);
    cache.self_v.resize((start + n) * d);
    const Product qkv[] = {{layer.attn.q.w, d, q.data(), {layer.attn.q.b, scale}},
                           {layer.attn.k.w, d, &cache.self_k[start * d], {}},
                           {layer.attn.v.w, d, &cache.self_v[start * d], {layer.attn.v.b}}};
    products(h.data(), n, d, qkv);
    multi_head(q.data(), n, cache.self_k.data(), cache.self_v.data(), start + n, d, heads, true,
               start, a.data());
    linear(a.data(), n, layer.attn.o.w, layer.attn.o.b, d, d, h.data());
    add_into(x, h.data());

    layer_norm(x.data(), n, d, layer.cross_norm.w, layer.cross_norm.b, h.data());
    linear(h.data(), n, layer.cross.q.w, layer.cross.q.b, d, d, q.data(), {.scale = scale});
    multi_head(q.data(), n, cache.cross_k.data(), cache.cross_v.data(), state.audio_positions_, d,
               heads, false, 0, a.data());
    linear(a.data(), n, layer.cross.o.w, layer.cross.o.b, d, d, h.data());
    add_into(x, h.data());

    layer_norm(x.data(), n, d, layer.ffn_norm.w, layer.ffn_norm.b, h.data());
    std::vector<float> f(n * layer.fc1.out);
    linear(h.data(), n, layer.fc1.w, layer.fc1.b, layer.fc1.out, d, f.data(), {.gelu = true});
    linear(f.data(), n, layer.fc2.w, layer.fc2.b, d, layer.fc1.out, h.data());
    add_into(x, h.data());
  }
  state.length_ = tokens.size();
  std::vector<float> out(n * d);
  layer_norm(x.data(), n, d, decoder_norm_.w, decoder_norm_.b, out.data());
  return out;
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

}  // namespace pelko::voice

namespace pelko::voice {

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
