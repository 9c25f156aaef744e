// The entry points that each instruction-set build of the kernels provides
// (mac_kernels_impl.h); mac_kernels.cpp packs the operands and picks one.
#ifndef MAC_KERNELS_ISA_H_
#define MAC_KERNELS_ISA_H_

#include <cstdint>

#include "mac_kernels.h"

#define MAC_ISA_DECLARE(ns)                                                                      \
  namespace ns {                                                                                 \
  void float_mac_packed(const float* rows, int64_t row_stride, const float* packed, int64_t ncv, \
                        const float* a_pad, const float_mac_job& job, bool cols_nan);            \
  void int_mac_rows(const int16_t* rows16, int64_t nr, int64_t K2, const int16_t* packed,        \
                    int64_t ncv, int64_t n_cols, int64_t n_rows, int64_t r0, uint32_t* sums);    \
  void tree_mac_packed(const float* rows, int64_t n_rows, const float* packed, int64_t ncv,      \
                       int64_t n_cols, int ic, int khw, float* acc, bool sum_first);             \
  void widen_16bit(const uint16_t* src, int64_t n, bool is_bf16, float* dst);                    \
  void narrow_bf16(const float* src, int64_t n, uint16_t* dst);                                  \
  void narrow_fp16(const float* src, int64_t n, uint16_t* dst);                                  \
  }
MAC_ISA_DECLARE(mac_generic)
#if defined(__x86_64__) && defined(__GNUC__)
#define MAC_HAVE_AVX2 1
MAC_ISA_DECLARE(mac_avx2)
// Sixteen columns per vector: the columns are packed for that width.
namespace mac_avx512 {
void float_mac_packed(const float* rows, int64_t row_stride, const float* packed, int64_t ncv,
                      const float* a_pad, const float_mac_job& job, bool cols_nan);
void tree_mac_packed(const float* rows, int64_t n_rows, const float* packed, int64_t ncv,
                     int64_t n_cols, int ic, int khw, float* acc, bool sum_first);
}
#endif
#undef MAC_ISA_DECLARE

// MAC_TARGET_BEGIN("isa") ... MAC_TARGET_END compile the code between them for
// that instruction set: GCC takes the target as a pragma over the code,
// clang, which ignores that pragma, as an attribute on every function in it.
#define MAC_PRAGMA(...) _Pragma(#__VA_ARGS__)
#ifdef __clang__
#define MAC_TARGET_BEGIN(isa) \
  MAC_PRAGMA(clang attribute push(__attribute__((target(isa))), apply_to = function))
#define MAC_TARGET_END MAC_PRAGMA(clang attribute pop)
#else
#define MAC_TARGET_BEGIN(isa) MAC_PRAGMA(GCC push_options) MAC_PRAGMA(GCC target(isa))
#define MAC_TARGET_END MAC_PRAGMA(GCC pop_options)
#endif
#endif  // MAC_KERNELS_ISA_H_
