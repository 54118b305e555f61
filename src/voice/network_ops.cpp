#include "voice/network_ops.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <utility>

#include "voice/blas.h"
#include "voice/vector_math.h"

namespace pelko::voice {

namespace {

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

// Queries a task of the attention takes: its scores (rows x keys) stay in the core's own cache.
constexpr std::size_t kQueryBlock = 64;
// A single query's keys are scored in chunks of this many, and each head's weighted sum is made
// in this many parts.
constexpr std::size_t kKeyChunk = 256;
constexpr std::size_t kColumnParts = 4;

}  // namespace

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

void linear(const float* x, std::size_t rows, std::span<const float> w, std::span<const float> b,
            std::size_t out, std::size_t in, float* y, After after) {
  after.bias = b;
  const Product p{w, out, y, after};
  products(x, rows, in, {&p, 1});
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

// Every head and block of queries is a task of one job, so all heads run at once on the workers,
// each product on its own thread.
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

}  // namespace pelko::voice
