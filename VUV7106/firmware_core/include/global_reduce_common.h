// Pieces the global float and 8-bit reduction families share: 64-bit local
// sizes, the canonical form of a shape and its reduced axes, the section
// search and the slice pipeline of the leaf kernels, and the passes that
// take one, two, or three and four axes. Each unit that includes this gets its own
// file-local copies.
#ifndef GLOBAL_REDUCE_COMMON_H_
#define GLOBAL_REDUCE_COMMON_H_

#include <algorithm>
#include <cstdint>
#include <vector>

#include "backend_kernels.h"
#include "reduce_full_limits.h"
#include "row_slice_pipeline.h"
#include "tpu_kernel.h"

namespace {

constexpr int kReduceMaxDims = reduce_full_limits::kMaxDims;

inline int64_t reduce_ceil_div(int64_t a, int64_t b) { return (a + b - 1) / b; }

inline int64_t reduce_volume(const int* shape, int dims) {
  int64_t v = 1;
  for (int i = 0; i < dims; ++i) v *= shape[i];
  return v;
}

// tpu_aligned_feature_size in 64 bits: planes of long rows overflow int.
inline int64_t reduce_feature_bytes(int64_t h, int64_t w, data_type_t dtype) {
  const int eu = tpu_eu_num(dtype);
  return reduce_ceil_div(h * w, eu) * eu * tpu_data_type_size(dtype);
}

inline int64_t reduce_bank_up(int64_t bytes) {
  const int64_t bank = tpu_local_mem_size_per_npu() / tpu_bank_num();
  return reduce_ceil_div(bytes, bank) * bank;
}

// Canonical form of a shape and its reduced axes (one definition with the
// compiler's plan check).
using reduce_full_limits::process_shape;

// The four-dimension form: an intermediate shape whose reduced extents
// became 1 is brought back to canonical form.
inline void process_shape4(int shape[4], int axes[kReduceMaxDims], int* axis_num) {
  int out[kReduceMaxDims];
  const int in[4] = {shape[0], shape[1], shape[2], shape[3]};
  process_shape(out, axes, axis_num, in, 4);
  for (int i = 0; i < 4; ++i) shape[i] = out[i];
}

enum class leaf_kind { h, w, hw };

// Channel and row sections of the w and h-and-w kernels (one definition
// with the compiler's plan check), in this chip's local memory.
using reduce_full_limits::ch_sections;

template <typename Total>
ch_sections search_ch_sections(int64_t P, int64_t H, Total total) {
  return reduce_full_limits::search_ch_sections(P, H, tpu_local_mem_size_per_npu(), total);
}

struct slice_t {
  int c_start, c_len;    // channels
  int i_start, i_len;    // rows (w and h-and-w kernels) or columns (h kernel)
  bool closes_channels;  // last inner section of its channel section
};

// The slices of a leaf kernel over [N, C, H, W] (batches already folded)
// in csecs channel and isecs inner sections (rows, columns for the h
// kernel), streamed through ping-pong buffers: each step one parallel
// section with the store of slice i - 2, the compute of slice i - 1 and the
// load of slice i. Outputs [N, C, H, 1], [N, C, 1, W] or [N, C, 1, 1],
// contiguous; the h-and-w kernel stores once per channel section.
// compute(slice, input buffer, output buffer).
template <typename Compute>
void run_leaf_pipeline(leaf_kind kind, uint64_t input_addr, uint64_t output_addr, int64_t N,
                       int64_t C, int64_t H, int64_t W, int csecs, int isecs,
                       const uint32_t in_buf[2], const uint32_t out_buf[2], data_type_t in_dtype,
                       data_type_t out_dtype, Compute&& compute) {
  const int npu = tpu_npu_num();
  const int P = static_cast<int>(reduce_ceil_div(C, npu));
  const int inner = static_cast<int>(kind == leaf_kind::h ? W : H);
  const int si = tpu_data_type_size(in_dtype), so = tpu_data_type_size(out_dtype);
  const dim4 in_stride{static_cast<int>(C * H * W), static_cast<int>(H * W), static_cast<int>(W),
                       1};
  const int c_base = P / csecs, c_rem = P % csecs;
  const int i_base = inner / isecs, i_rem = inner % isecs;

  auto load = [&](const slice_t& sl, uint32_t buf) {
    if (kind == leaf_kind::h) {
      const dim4 sh{static_cast<int>(N), sl.c_len, static_cast<int>(H), sl.i_len};
      tpu_gdma_cpy_S2L(buf,
                       input_addr + (static_cast<uint64_t>(sl.c_start) * H * W + sl.i_start) * si,
                       &sh, nullptr, &in_stride, in_dtype);
    } else {
      const dim4 sh{static_cast<int>(N), sl.c_len, sl.i_len, static_cast<int>(W)};
      tpu_gdma_cpy_S2L(buf,
                       input_addr + (static_cast<uint64_t>(sl.c_start) * H + sl.i_start) * W * si,
                       &sh, nullptr, &in_stride, in_dtype);
    }
  };
  auto store = [&](const slice_t& sl, uint32_t buf) {
    switch (kind) {
      case leaf_kind::w: {
        const dim4 sh{static_cast<int>(N), sl.c_len, sl.i_len, 1};
        const dim4 st{static_cast<int>(C * H), static_cast<int>(H), 1, 1};
        tpu_gdma_cpy_L2S(output_addr + (static_cast<uint64_t>(sl.c_start) * H + sl.i_start) * so,
                         buf, &sh, &st, nullptr, out_dtype);
        break;
      }
      case leaf_kind::h: {
        const dim4 sh{static_cast<int>(N), sl.c_len, 1, sl.i_len};
        const dim4 st{static_cast<int>(C * W), static_cast<int>(W), static_cast<int>(W), 1};
        tpu_gdma_cpy_L2S(output_addr + (static_cast<uint64_t>(sl.c_start) * W + sl.i_start) * so,
                         buf, &sh, &st, nullptr, out_dtype);
        break;
      }
      default: {
        const uint64_t at = output_addr + static_cast<uint64_t>(sl.c_start) * so;
        if (sl.c_len > 1 && tpu_is_data_type_fp(out_dtype)) {
          // One value a channel: the slice's channels are one run in global
          // memory, written as one row by a C/W transposed store where a
          // plain store writes a row of one element per channel. The 8-bit
          // road keeps its recorded stream.
          const dim4 run{static_cast<int>(N), 1, 1, sl.c_len};
          const dim4 run_stride{static_cast<int>(C), sl.c_len, sl.c_len, 1};
          const dim4 lanes{static_cast<int>(N), sl.c_len, 1, 1};
          dim4 lane_stride;
          tpu_aligned_stride(&lane_stride, 0, &lanes, out_dtype);
          tpu_gdma_cpy_cw_trans_L2S(at, buf, &run, &run_stride, &lane_stride, out_dtype);
          break;
        }
        const dim4 sh{static_cast<int>(N), sl.c_len, 1, 1};
        const dim4 st{static_cast<int>(C), 1, 1, 1};
        tpu_gdma_cpy_L2S(at, buf, &sh, &st, nullptr, out_dtype);
        break;
      }
    }
  };

  // Inner sections within each channel section, at least one slice.
  std::vector<slice_t> slices;
  for (int k = 0, m = 0, c_start = 0, i_start = 0;;) {
    slice_t sl{};
    const int per_npu = c_base + (k < c_rem ? 1 : 0);
    sl.c_start = c_start;
    sl.c_len = static_cast<int>(std::min<int64_t>(int64_t(npu) * per_npu, C - c_start));
    sl.i_start = i_start;
    sl.i_len = i_base + (m < i_rem ? 1 : 0);
    sl.closes_channels = m == isecs - 1;
    slices.push_back(sl);
    i_start += sl.i_len;
    if (++m == isecs) {
      m = 0;
      i_start = 0;
      ++k;
      c_start += sl.c_len;
      if (c_start >= C) break;
    }
  }
  row_slice_pipeline(
      static_cast<int64_t>(slices.size()),
      [&](int64_t s) {
        const slice_t& sl = slices[s];
        if (kind != leaf_kind::hw || sl.closes_channels) store(sl, out_buf[s % 2]);
      },
      [&](int64_t s) { compute(slices[s], in_buf[s % 2], out_buf[s % 2]); },
      [&](int64_t s) { load(slices[s], in_buf[s % 2]); });
}

// The passes over a canonical four-dimension shape. leaf(kind, input,
// output, shape) runs one leaf kernel; one_axis and two_axes are the
// family's own passes, called as (input, buffer, output, shape, axes[, axis
// count], buffer need or null, first) where first marks the pass into the
// buffer of a longer chain. buffer_size non-null: only the buffer need.
inline uint64_t reduce_bytes4(const int shape[4]) {
  return static_cast<uint64_t>(reduce_volume(shape, 4)) * 4;
}

// One axis: h and w by their leaf kernel; batches and channels as the last
// axis of a permuted copy (in copy_dtype) at the buffer start, the
// permutation's own scratch behind it.
template <typename Leaf>
void reduce_one_axis(uint64_t input_addr, uint64_t buffer_addr, uint64_t output_addr, int shape[4],
                     int axes[], uint64_t* buffer_size, data_type_t copy_dtype, Leaf&& leaf) {
  const int a = axes[0];
  if (a == 2 || a == 3) {
    if (buffer_size == nullptr)
      leaf(a == 2 ? leaf_kind::h : leaf_kind::w, input_addr, output_addr, shape);
    return;
  }
  const int order[4] = {a == 0 ? 1 : 0, 2, 3, a};
  const uint64_t copy_bytes = reduce_bytes4(shape);
  if (buffer_size != nullptr) {
    uint64_t need = 0;
    nodechip_transpose(input_addr, buffer_addr, shape, order, 4, buffer_addr + copy_bytes, &need,
                       copy_dtype);
    *buffer_size = copy_bytes + need;
    return;
  }
  nodechip_transpose(input_addr, buffer_addr, shape, order, 4, buffer_addr + copy_bytes, nullptr,
                     copy_dtype);
  int moved[4];
  reduce_full_limits::moved_axis_shape(shape, a, moved);
  axes[0] = 3;
  for (int i = 0; i < 4; ++i) shape[i] = moved[i];
  leaf(leaf_kind::w, buffer_addr, output_addr, shape);
}

// Two axes: h and w together in the h-and-w kernel (unless hw_leaf is
// false: its plan does not fit); otherwise the second axis into the buffer
// start, then the first from there.
template <typename Leaf, typename OneAxis>
void reduce_two_axes(uint64_t input_addr, uint64_t buffer_addr, uint64_t output_addr, int shape[4],
                     const int axes[2], uint64_t* buffer_size, Leaf&& leaf, OneAxis&& one_axis,
                     bool hw_leaf = true) {
  if (axes[0] >= 2 && axes[1] >= 2 && hw_leaf) {
    if (buffer_size == nullptr) leaf(leaf_kind::hw, input_addr, output_addr, shape);
    return;
  }
  int t[4] = {shape[0], shape[1], shape[2], shape[3]};
  t[axes[1]] = 1;
  const uint64_t B = reduce_bytes4(t);
  uint64_t need1 = 0, need2 = 0;
  int second[kReduceMaxDims] = {axes[1]};
  int full_shape[4] = {shape[0], shape[1], shape[2], shape[3]};
  one_axis(input_addr, buffer_addr + B, buffer_addr, full_shape, second,
           buffer_size ? &need1 : nullptr, true);
  int first[kReduceMaxDims] = {axes[0]};
  int num = 1;
  process_shape4(t, first, &num);
  one_axis(buffer_addr, buffer_addr + B, output_addr, t, first, buffer_size ? &need2 : nullptr,
           false);
  if (buffer_size != nullptr) *buffer_size = B + std::max(need1, need2);
}

// Three or four axes: the last two into the buffer, the rest from there.
template <typename OneAxis, typename TwoAxes>
void reduce_many_axes(uint64_t input_addr, uint64_t buffer_addr, uint64_t output_addr,
                      const int S[4], const int axes[], int kept, uint64_t* buffer_size,
                      OneAxis&& one_axis, TwoAxes&& two_axes) {
  int full_shape[4] = {S[0], S[1], S[2], S[3]};
  int t[4] = {S[0], S[1], S[2], S[3]};
  t[axes[kept - 2]] = 1;
  t[axes[kept - 1]] = 1;
  const uint64_t B = reduce_bytes4(t);
  uint64_t need1 = 0, need2 = 0;
  int last_two[2] = {axes[kept - 2], axes[kept - 1]};
  two_axes(input_addr, buffer_addr + B, buffer_addr, full_shape, last_two, 2,
           buffer_size ? &need1 : nullptr, true);
  int rest[kReduceMaxDims];
  int num = kept - 2;
  for (int k = 0; k < num; ++k) rest[k] = axes[k];
  process_shape4(t, rest, &num);
  if (num == 1)
    one_axis(buffer_addr, buffer_addr + B, output_addr, t, rest, buffer_size ? &need2 : nullptr,
             false);
  else
    two_axes(buffer_addr, buffer_addr + B, output_addr, t, rest, num,
             buffer_size ? &need2 : nullptr, false);
  if (buffer_size != nullptr) *buffer_size = B + std::max(need1, need2);
}

}  // namespace

#endif  // GLOBAL_REDUCE_COMMON_H_
