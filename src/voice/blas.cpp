/*
 * Loads OpenBLAS at run time and forwards matrix products to it through a table of function
 * pointers. open() fills the table once, inside a static initialiser that makes concurrent first
 * callers wait. The forwarding functions check nothing, so calling one before open() has succeeded
 * goes through a null pointer.
 */
#include "voice/blas.h"

#include <dlfcn.h>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace pelko::voice::blas {

namespace {

constexpr const char* kLibrary = "libopenblas.so.0";

struct Functions {
  // The cblas header serves only for the types here; decltype doesn't evaluate its operand, so the
  // program needs no link to the library.
  decltype(&cblas_sgemm) sgemm = nullptr;
  decltype(&cblas_sgemv) sgemv = nullptr;
  decltype(&openblas_set_num_threads) set_num_threads = nullptr;
};

Functions loaded;

std::expected<void, std::string> load() {
  // Never closed: its threads run until the program ends.
  void* library = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* why = dlerror();
    return std::unexpected(
        fmt::format("The voice engine could not open {}: {}.", kLibrary, why ? why : "unknown"));
  }
  Functions f;
  f.sgemm = reinterpret_cast<decltype(f.sgemm)>(dlsym(library, "cblas_sgemm"));
  f.sgemv = reinterpret_cast<decltype(f.sgemv)>(dlsym(library, "cblas_sgemv"));
  f.set_num_threads =
      reinterpret_cast<decltype(f.set_num_threads)>(dlsym(library, "openblas_set_num_threads"));
  if (!f.sgemm || !f.sgemv || !f.set_num_threads) {
    return std::unexpected(
        fmt::format("The voice engine's {} lacks the matrix products it needs.", kLibrary));
  }
  // Copied only once all three functions were found, so the table is either empty or complete.
  loaded = f;
  loaded.set_num_threads(1);
  return {};
}

// A count from the environment, or 0 when it holds none.
int count_from(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return 0;
  int n = 0;
  const char* end = v + std::strlen(v);
  auto [at, ec] = std::from_chars(v, end, n);
  // The whole text must be a positive number: "4 " or "4,2" counts as none, and "100" is cut to
  // 64.
  return ec == std::errc() && at == end && n > 0 ? std::min(n, 64) : 0;
}

int choose_threads() {
  // An unusable first variable doesn't stop the search; the second is still tried.
  for (const char* name : {"OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS"})
    if (int n = count_from(name)) return n;
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  // 12 cores give 6 threads and 32 give 8; a single core halves to 0, which the clamp lifts to 1.
  return static_cast<int>(std::clamp(cores / 2, 1u, 8u));
}

}  // namespace

std::expected<void, std::string> open() {
  static const std::expected<void, std::string> result = load();
  return result;
}

int threads() {
  static const int count = choose_threads();
  return count;
}

void sgemm(CBLAS_ORDER order, CBLAS_TRANSPOSE ta, CBLAS_TRANSPOSE tb, int m, int n, int k,
           float alpha, const float* a, int lda, const float* b, int ldb, float beta, float* c,
           int ldc) {
  loaded.sgemm(order, ta, tb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

void sgemv(CBLAS_ORDER order, CBLAS_TRANSPOSE ta, int m, int n, float alpha, const float* a,
           int lda, const float* x, int incx, float beta, float* y, int incy) {
  loaded.sgemv(order, ta, m, n, alpha, a, lda, x, incx, beta, y, incy);
}

void set_num_threads(int threads) {
  loaded.set_num_threads(threads);
}

}  // namespace pelko::voice::blas
