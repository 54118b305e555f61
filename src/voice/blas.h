#pragma once
// OpenBLAS, opened when a voice network is first built. Linked into the program, its thread pool
// and pages would sit in every run, most of which never transcribe. The products keep cblas's
// own signatures.
#include <cblas.h>

#include <expected>
#include <string>

namespace pelko::voice::blas {

// Opens the library once; later calls give the first answer. The error is a sentence.
std::expected<void, std::string> open();

// Only after open() has succeeded.
void sgemm(CBLAS_ORDER order, CBLAS_TRANSPOSE ta, CBLAS_TRANSPOSE tb, int m, int n, int k,
           float alpha, const float* a, int lda, const float* b, int ldb, float beta, float* c,
           int ldc);
void sgemv(CBLAS_ORDER order, CBLAS_TRANSPOSE ta, int m, int n, float alpha, const float* a,
           int lda, const float* x, int incx, float beta, float* y, int incy);
void set_num_threads(int threads);

}  // namespace pelko::voice::blas
