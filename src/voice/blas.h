#pragma once
// OpenBLAS, opened when a voice network is first built. Linked into the program, its thread pool
// and pages would sit in every run, most of which never transcribe. The products keep cblas's
// own signatures.
//
// Opened, OpenBLAS runs every product on the calling thread: the network spreads its products
// over workers of its own, which sleep between jobs, where OpenBLAS's threads spin and yield
// after each call and hand every small product of a decoder step back and forth.
#include <cblas.h>

#include <expected>
#include <string>

namespace pelko::voice::blas {

// Opens the library once; later calls give the first answer. The error is a sentence.
std::expected<void, std::string> open();

// The threads to spread products over: OPENBLAS_NUM_THREADS (or OMP_NUM_THREADS) when the person
// set a count, else half the cores, at most eight. Read once.
int threads();

// Only after open() has succeeded.
void sgemm(CBLAS_ORDER order, CBLAS_TRANSPOSE ta, CBLAS_TRANSPOSE tb, int m, int n, int k,
           float alpha, const float* a, int lda, const float* b, int ldb, float beta, float* c,
           int ldc);
void sgemv(CBLAS_ORDER order, CBLAS_TRANSPOSE ta, int m, int n, float alpha, const float* a,
           int lda, const float* x, int incx, float beta, float* y, int incy);
// OpenBLAS's own threads for the products that follow (1 after open()).
void set_num_threads(int threads);

}  // namespace pelko::voice::blas
