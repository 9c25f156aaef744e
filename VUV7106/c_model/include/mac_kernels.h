// Vectorised multiply-accumulate kernels of the convolution and matrix
// units. Each SIMD lane is one output and runs exactly the sequence of the
// scalar cores (same operations, same order, same rounding), so the results
// are bit-identical to them, NaN payloads included; lanes run over
// independent outputs, never along the reduction.
#ifndef MAC_KERNELS_H_
#define MAC_KERNELS_H_

#include <cstdint>

// Float dot products of rows against columns. For every column c < n_cols
// and row r < n_rows, with A = a_init[c] and B = out(c, r) when b_from_out,
// else +0.0: the K products row(r, k) x col(c, k) (row first) are added in k
// order alternately to A and B, k = 0 to A when first_on_a, else to B; the
// result A + B (A first) is written to out(c, r).
struct float_mac_job {
  const float* rows;
  int64_t n_rows, row_stride, row_kstride;  // row(r, k) = rows[r*row_stride + k*row_kstride]
  const float* cols;
  int64_t n_cols, col_stride, col_kstride;  // col(c, k) = cols[c*col_stride + k*col_kstride]
  int64_t K;
  const float* a_init;  // n_cols values
  float* out;           // out(c, r) = out[c*out_col_stride + r*out_row_stride]
  int64_t out_col_stride, out_row_stride;
  bool b_from_out, first_on_a;
};
void float_mac(const float_mac_job& job);

// Wrapping 32-bit integer dot products: sums[c*n_rows + r] = sum over k of
// row(r, k) x cols[c*K + k] modulo 2^32, the 8-bit row elements read signed
// when rows_signed. rows[r*K + k]. Returns false, computing nothing, when a
// column value does not fit 16 bits (the caller then sums in scalar code).
bool int8_mac(const uint8_t* rows, int64_t n_rows, bool rows_signed, const int32_t* cols,
              int64_t n_cols, int64_t K, uint32_t* sums);

// Sums of the 16-bit convolution core. For every row r < n_rows (a pixel)
// and column c < n_cols (an output channel), acc[c*n_rows + r] holds the
// starting value and receives, for each group g of 32 input channels and
// each kernel position q in order, the adder tree sum (float_addtree) of the
// binary32 products row(r, (32g + t)*khw + q) x col(c, g, q, t) for
// t < min(32, ic - 32g): acc = acc + sum, acc first (sum first when
// sum_first, the matrix unit's order). rows [n_rows][ic*khw] and cols
// [n_cols][ceil(ic/32)][khw][32] are already widened to binary32.
void tree_mac(const float* rows, int64_t n_rows, const float* cols, int64_t n_cols, int ic, int khw,
              float* acc, bool sum_first = false);

// dst[i] = fp16_to_fp32 (is_bf16 false) or bf16_to_fp32 of src[i], i < n.
void widen_16bit(const uint16_t* src, int64_t n, bool is_bf16, float* dst);
// dst[i] = fp32_to_bf16(src[i]), i < n.
void narrow_bf16(const float* src, int64_t n, uint16_t* dst);
// dst[i] = fp32_to_fp16(src[i]), i < n.
void narrow_fp16(const float* src, int64_t n, uint16_t* dst);

// Makes the convolution and matrix simulators run their scalar reference
// cores (and the general window extraction) instead of the vectorised ones:
// the differential tests and the benchmarks compare the two.
void set_cmodel_scalar_cores(bool on);
bool cmodel_scalar_cores();

// Whether the AVX2/F16C kernels are used: on hosts that have them, unless
// the tests turned them off to run the baseline kernels.
bool mac_kernels_use_avx2();
void set_mac_kernels_avx2_allowed(bool allowed);
// Whether the float products (float_mac) and the adder trees of the 16-bit
// cores run sixteen columns per vector on AVX-512 (on hosts that have it,
// with the AVX2 kernels allowed, unless the tests turned it off).
bool mac_kernels_use_avx512();
void set_mac_kernels_avx512_allowed(bool allowed);

#endif  // MAC_KERNELS_H_
