// The single-precision matrix product libtorch's reference walk calls
// (sgemm_), computed with the very bits Debian's reference BLAS (netlib,
// libblas3) gives, but vectorised and blocked. The programs that link this
// unit export sgemm_, so libtorch's calls bind here first; each call goes
// on to the library the process would otherwise have bound whenever that
// library is not the reference implementation, or when the call is of a
// form computed here only by that library.
#ifndef QYNETP_BLAS_NETLIB_SGEMM_H_
#define QYNETP_BLAS_NETLIB_SGEMM_H_

namespace qy::netlib_sgemm {

// The Fortran interface, every argument by address.
using SgemmFn = void (*)(const char* transa, const char* transb, const int* m, const int* n,
                         const int* k, const float* alpha, const float* a, const int* lda,
                         const float* b, const int* ldb, const float* beta, float* c,
                         const int* ldc);

enum class Isa { kSse2, kAvx2 };

// Whether this CPU (and its operating system) runs the AVX2 kernel.
bool cpu_has_avx2();

// C := alpha*op(A)*op(B) + beta*C as the reference library computes it, for
// op(A) = A (TRANSA 'N' or 'n') and op(B) = B or B**T; false (C untouched)
// for any other form and for arguments the reference rejects.
bool compute(Isa isa, char transa, char transb, int m, int n, int k, float alpha, const float* a,
             int lda, const float* b, int ldb, float beta, float* c, int ldc);

// Where the exported sgemm_ sends a call.
enum class Route {
  kCompute,  // the next definition is the reference library: computed here
  kForward,  // another library: every call goes to it unchanged
  kNone,     // no other definition: nothing can compute the call
};

// The route for the next definition `next` of sgemm_, found in the file
// `file` (the name the loader gives it, or null): computed here only for
// Debian's reference library (its folder "blas", file libblas.so*) that
// also gives this unit's bits on a set of probe products.
Route choose_route(SgemmFn next, const char* file);

// The route the exported sgemm_ of this process takes (decided at its
// first call, or here).
Route process_route();

}  // namespace qy::netlib_sgemm

#endif  // QYNETP_BLAS_NETLIB_SGEMM_H_
