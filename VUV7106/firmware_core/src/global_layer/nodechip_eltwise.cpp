// Eltwise layers on global tensors: the float kernel folds the inputs into
// the output pair by pair; the 8-bit kernel adds two scaled tensors in a
// software pipeline.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "eltwise_limits.h"
#include "global_elementwise_kernels.h"
#include "layer_param_records.h"
#include "local_reduce_util.h"
#include "tpu_utils.h"

namespace {

constexpr int kNpu = 64;
constexpr uint32_t kKiB = 1024;

enum { kProduct = 0, kSum = 1, kMax = 2 };

uint32_t one_bits(data_type_t dtype) {
  return dtype == DT_FP32 ? 0x3F800000u : dtype == DT_BFP16 ? 0x3F80u : 0x3C00u;
}

bool is_zero_bits(uint32_t bits, data_type_t dtype) {
  const uint32_t magnitude = dtype == DT_FP32 ? bits & 0x7FFFFFFFu : bits & 0x7FFFu;
  return magnitude == 0;
}

// The mask holds 32- or 16-bit indices: the compare-select writes it with the
// data's width.
data_type_t mask_type(data_type_t dtype) { return dtype == DT_FP32 ? DT_INT32 : DT_INT16; }

struct PairBuffers {
  uint32_t a, b, result, mask_in, mask_out, a_bytes;
};

PairBuffers pair_buffers(bool is_first, bool with_mask) {
  if (with_mask && !is_first) return {0, 48 * kKiB, 192 * kKiB, 96 * kKiB, 144 * kKiB, 48 * kKiB};
  if (with_mask) return {0, 0, 0, 0, 128 * kKiB, 128 * kKiB};
  return {0, 128 * kKiB, 0, 0, 0, 128 * kKiB};
}

// One piece of a chunk: `shape` elements starting at element `offset`.
void pair_piece(uint64_t a_addr, uint64_t b_addr, uint64_t out_addr, uint64_t mask_addr,
                uint64_t offset, const dim4& shape, int op_code, uint32_t coef_a, uint32_t coef_b,
                bool with_mask, int32_t mask_index, bool is_first, bool if_relu,
                data_type_t dtype) {
  const PairBuffers buf = pair_buffers(is_first, with_mask);
  const uint64_t esize = static_cast<uint64_t>(tpu_data_type_size(dtype));
  const data_type_t mtype = mask_type(dtype);
  const uint64_t mask_off = offset * static_cast<uint64_t>(tpu_data_type_size(mtype));
  const uint64_t off = offset * esize;
  const uint32_t one = one_bits(dtype);
  scalar32_t zero;
  zero.u32 = 0;
  tpu_gdma_cpy_S2L(buf.a, a_addr + off, &shape, nullptr, nullptr, dtype);
  uint32_t result = buf.a;
  if (is_first) {
    if (op_code == kSum && coef_a != one) {
      scalar32_t c;
      c.u32 = coef_a;
      tpu_bdc_fp_mul_C(buf.a, buf.a, c, &shape, nullptr, nullptr, dtype);
    }
    if (with_mask) {
      scalar32_t idx;
      idx.s32 = mask_index;
      tpu_bdc_set_C(buf.mask_out, idx, &shape, nullptr, mtype);
      tpu_gdma_cpy_L2S(mask_addr + mask_off, buf.mask_out, &shape, nullptr, nullptr, mtype);
    }
  } else {
    tpu_gdma_cpy_S2L(buf.b, b_addr + off, &shape, nullptr, nullptr, dtype);
    if (with_mask)
      tpu_gdma_cpy_S2L(buf.mask_in, mask_addr + mask_off, &shape, nullptr, nullptr, mtype);
    if (op_code == kProduct) {
      tpu_bdc_fp_mul(buf.a, buf.a, buf.b, &shape, nullptr, nullptr, nullptr, dtype);
    } else if (op_code == kSum) {
      scalar32_t c;
      if (coef_a != one) {
        c.u32 = coef_a;
        tpu_bdc_fp_mul_C(buf.a, buf.a, c, &shape, nullptr, nullptr, dtype);
      }
      if (!is_zero_bits(coef_b, dtype)) {
        if (coef_b != one) {
          c.u32 = coef_b;
          tpu_bdc_fp_mul_C(buf.b, buf.b, c, &shape, nullptr, nullptr, dtype);
        }
        tpu_bdc_fp_add(buf.a, buf.a, buf.b, &shape, nullptr, nullptr, nullptr, dtype);
      }
    } else if (!with_mask) {
      tpu_bdc_max(buf.a, buf.a, buf.b, &shape, nullptr, nullptr, nullptr, dtype);
    } else {
      // Only a strictly greater A takes over, so the first input to reach
      // the maximum keeps its index.
      const cmp_operand_t a{0, buf.a}, b{0, buf.b}, idx{1, static_cast<uint32_t>(mask_index)},
          old{0, buf.mask_in};
      tpu_bdc_maximum_greater_select(buf.result, buf.mask_out, &a, &b, &idx, &old, &shape, dtype,
                                     mtype);
      result = buf.result;
      tpu_gdma_cpy_L2S(mask_addr + mask_off, buf.mask_out, &shape, nullptr, nullptr, mtype);
    }
  }
  if (if_relu) tpu_bdc_max_C(result, result, zero, &shape, nullptr, nullptr, dtype);
  tpu_gdma_cpy_L2S(out_addr + off, result, &shape, nullptr, nullptr, dtype);
}

}  // namespace

extern "C" {

void nodechip_eltwise_twoinput_cal(uint64_t a_addr, uint64_t b_addr, uint64_t out_addr,
                                   uint64_t mask_addr, int n, int c, int h, int w, int op_code,
                                   uint32_t coef_a, uint32_t coef_b, int need_mask,
                                   int32_t mask_index, int is_first, int if_relu,
                                   data_type_t dtype) {
  const bool with_mask = need_mask != 0 && op_code == kMax;
  const PairBuffers buf = pair_buffers(is_first != 0, with_mask);
  const uint64_t E = static_cast<uint64_t>(n) * c * h * w;
  const int eu = tpu_eu_num(dtype);
  const uint64_t row = static_cast<uint64_t>(kNpu) * eu;
  const uint64_t rows = buf.a_bytes / (static_cast<uint64_t>(tpu_data_type_size(dtype)) * eu);
  const uint64_t chunk = E < buf.a_bytes ? std::min<uint64_t>(E, 65536) : rows * row;
  // Every element is covered: whole rows over all lanes, then a part row of
  // whole EU columns, then the last few elements in one lane, so no move
  // reaches past the tensor.
  for (uint64_t done = 0; done < E;) {
    const uint64_t len = std::min(chunk, E - done);
    const uint64_t full = len / row, part = len % row;
    const dim4 pieces[3] = {{static_cast<int>(full), kNpu, 1, eu},
                            {1, static_cast<int>(part / eu), 1, eu},
                            {1, 1, 1, static_cast<int>(part % eu)}};
    uint64_t at = done;
    for (const dim4& s : pieces) {
      const uint64_t count = static_cast<uint64_t>(s.n) * s.c * s.h * s.w;
      if (count == 0) continue;
      pair_piece(a_addr, b_addr, out_addr, mask_addr, at, s, op_code, coef_a, coef_b, with_mask,
                 mask_index, is_first != 0, if_relu != 0, dtype);
      at += count;
    }
    done += len;
  }
}

void nodechip_eltwise(const uint64_t* input_addrs, uint64_t output_addr, uint64_t mask_addr,
                      int input_num, int n, int c, int h, int w, int op_code, const uint32_t* coeff,
                      int need_mask, const int32_t* mask_index, int if_relu, data_type_t dtype) {
  // Without a path the output would silently stay unwritten.
  QY_API_CHECK_ALWAYS(op_code == 0 || op_code == 1 || op_code == 2);
  QY_API_CHECK_ALWAYS(input_num >= 1 && input_num <= ELTWISE_MAX_INPUT_NUM);
  const uint32_t one = one_bits(dtype);
  // ReLU on the last step only: on a partial sum or product it would change
  // the result of three or more inputs.
  if (op_code == kMax) {
    for (int i = 0; i < input_num; ++i)
      nodechip_eltwise_twoinput_cal(input_addrs[i], output_addr, output_addr, mask_addr, n, c, h, w,
                                    op_code, coeff[i], one, need_mask, mask_index[i], i == 0,
                                    i == input_num - 1 ? if_relu : 0, dtype);
    return;
  }
  if (input_num == 1) {
    // One input still yields its output: coeff[0] x input (or a copy).
    nodechip_eltwise_twoinput_cal(input_addrs[0], output_addr, output_addr, mask_addr, n, c, h, w,
                                  op_code, coeff[0], one, need_mask, mask_index[0], 1, if_relu,
                                  dtype);
    return;
  }
  for (int i = 0; i < input_num - 1; ++i)
    nodechip_eltwise_twoinput_cal(i == 0 ? input_addrs[0] : output_addr, input_addrs[i + 1],
                                  output_addr, mask_addr, n, c, h, w, op_code,
                                  i == 0 ? coeff[0] : one, coeff[i + 1], need_mask, mask_index[i],
                                  0, i == input_num - 2 ? if_relu : 0, dtype);
}

void nodechip_eltwise_fix8b(uint64_t a_addr, uint64_t b_addr, uint64_t out_addr, int n, int c,
                            int h, int w, int op_code, int scale_A, int scale_B, int sign_A,
                            int sign_B, int rshift_A, int rshift_B, int if_relu,
                            ROUND_MODE round_mode) {
  (void)op_code;  // always a sum
  QY_API_ASSERT(scale_A < 128 && scale_A >= 0);
  QY_API_ASSERT(scale_B < 128 && scale_B >= 0);
  if (static_cast<int64_t>(n) * c * h * w == 0) return;
  const int c_lmem = (c + kNpu - 1) / kNpu;
  const int64_t plane = static_cast<int64_t>(w) * h * c_lmem;
  int n_slice, h_slice;
  if (plane > 0x8000) {
    n_slice = 1;
    h_slice = static_cast<int>(0x8000 / (static_cast<int64_t>(w) * c_lmem));
  } else {
    h_slice = h;
    n_slice = static_cast<int>(std::min<int64_t>(0x8000 / plane, n));
  }
  // Each lane row starts on a 64-byte boundary: shrink the slice until the
  // aligned slice fits its 32 KiB buffer instead of spilling into the next.
  auto lane_bytes = [&](int ns, int hs) {
    return static_cast<int64_t>(ns) * c_lmem * ((static_cast<int64_t>(hs) * w + 63) / 64 * 64);
  };
  while (n_slice > 1 && lane_bytes(n_slice, h_slice) > 0x8000) --n_slice;
  while (h_slice > 1 && lane_bytes(n_slice, h_slice) > 0x8000) --h_slice;
  QY_API_ASSERT(n_slice > 0 && h_slice > 0);
  // The shared rule: it also keeps an aligned row from spilling past its buffer.
  QY_CHECK_ALWAYS(eltwise_limits::fix8b_row_fits(c, w),
                  "a row of W does not fit the 32 KiB buffer\n");
  const int64_t num_n = n_slice, c_num_lmem = c_lmem;
  const int64_t c_lmem_size = (int64_t(h_slice) * w + 63) / 64 * 64;
  QY_API_ASSERT(num_n * c_num_lmem * c_lmem_size <= 2 * 16384);

  struct Slice {
    int n0, ns, h0, hs;
  };
  std::vector<Slice> slices;
  for (int n0 = 0; n0 < n; n0 += n_slice)
    for (int h0 = 0; h0 < h; h0 += h_slice)
      slices.push_back({n0, std::min(n_slice, n - n0), h0, std::min(h_slice, h - h0)});
  const int k = static_cast<int>(slices.size());

  const data_type_t ta = sign_A ? DT_INT8 : DT_UINT8, tb = sign_B ? DT_INT8 : DT_UINT8;
  const data_type_t pa = sign_A ? DT_INT16 : DT_UINT16, pb = sign_B ? DT_INT16 : DT_UINT16;
  const bool any_signed = sign_A || sign_B;
  const data_type_t tsum = any_signed ? DT_INT16 : DT_UINT16;
  const data_type_t tout = if_relu || !any_signed ? DT_UINT8 : DT_INT8;
  const uint32_t kA = 0, kB = 0x8000, kSum16 = 0x20000, kScaledB = 0x30000;
  const uint32_t kOut[2] = {0x10000, 0x18000};
  const dim4 gstride{c * h * w, h * w, w, 1};
  auto shape_of = [&](const Slice& s) { return dim4{s.ns, c, s.hs, w}; };
  auto global_off = [&](const Slice& s) {
    return (static_cast<uint64_t>(s.n0) * c * h + static_cast<uint64_t>(s.h0)) * w;
  };
  scalar32_t sa, sb, lo, hi;
  sa.s32 = scale_A;
  sb.s32 = scale_B;
  lo.s32 = tout == DT_INT8 ? -128 : 0;
  hi.s32 = tout == DT_INT8 ? 127 : 255;
  const int8_t shift_A = static_cast<int8_t>(-std::abs(rshift_A));
  const int8_t shift_B = static_cast<int8_t>(-std::abs(rshift_B));

  for (int i = 0; i < k + 2; ++i) {
    tpu_parallel_start();
    if (i >= 2) {
      const dim4 s = shape_of(slices[i - 2]);
      tpu_gdma_cpy_L2S(out_addr + global_off(slices[i - 2]), kOut[(i - 1) % 2], &s, &gstride,
                       nullptr, tout);
    }
    if (i < k) {
      const dim4 s = shape_of(slices[i]);
      tpu_gdma_cpy_S2L(kA, a_addr + global_off(slices[i]), &s, nullptr, &gstride, ta);
    }
    if (i >= 1 && i <= k) {
      const dim4 s = shape_of(slices[i - 1]);
      tpu_bdc_int_mul_C(kScaledB, kB, sb, &s, nullptr, nullptr, pb, tb, DT_UINT8, shift_B,
                        round_mode, true);
      tpu_bdc_int_add(kSum16, kSum16, kScaledB, &s, nullptr, nullptr, nullptr, tsum, pa, pb, 0,
                      round_mode, true);
      // ReLU and the 8-bit range as clamps, so the narrowing below is exact.
      tpu_bdc_max_C(kSum16, kSum16, lo, &s, nullptr, nullptr, tsum);
      tpu_bdc_min_C(kSum16, kSum16, hi, &s, nullptr, nullptr, tsum);
      tpu_bdc_cast(kOut[i % 2], kSum16, &s, nullptr, nullptr, tout, tsum, RM_HALF_TO_EVEN);
    }
    tpu_parallel_end();
    if (i < k) {
      tpu_parallel_start();
      const dim4 s = shape_of(slices[i]);
      tpu_gdma_cpy_S2L(kB, b_addr + global_off(slices[i]), &s, nullptr, &gstride, tb);
      tpu_bdc_int_mul_C(kSum16, kA, sa, &s, nullptr, nullptr, pa, ta, DT_UINT8, shift_A, round_mode,
                        true);
      tpu_parallel_end();
    }
  }
}

// The layer's record: float inputs fold through the pair step, 8-bit inputs
// take the scaled sum.
void api_eltwise_global(const local_tensor_spec* inputs, const local_tensor_spec* outputs,
                        void* param) {
  eltwise_global_spec_t spec;
  std::memcpy(&spec, param, sizeof(spec));
  const local_tensor_spec& in0 = inputs[0];
  // Missing dimensions count 1 and trailing ones fold into W, so a tensor
  // of fewer or more than four dimensions is still combined whole.
  int32_t dim[4] = {1, 1, 1, 1};
  for (int i = 0; i < in0.dims && i < 3; ++i) dim[i] = in0.shape[i];
  for (int i = 3; i < in0.dims; ++i) dim[3] *= in0.shape[i];
  if (in0.dims == 4 && in0.shape[3] == 0) dim[3] = 1;
  const wq_data_type_t type = in0.dtype;
  if (type == 0 || type == 1 || type == 8) {
    QY_API_CHECK_ALWAYS(spec.input_num >= 1 && spec.input_num <= ELTWISE_MAX_INPUT_NUM);
    std::vector<uint64_t> addrs(spec.input_num);
    std::vector<uint32_t> coeff(spec.input_num);
    std::vector<int32_t> mask_index(spec.input_num);
    // The record holds FP32 coefficients; the kernel multiplies by them in
    // the data's type, as the local entry does.
    const data_type_t dtype = tpu_type_convert(type);
    for (int i = 0; i < spec.input_num; ++i) {
      addrs[i] = inputs[i].addr;
      coeff[i] = local_reduce::fp_scalar(spec.coeff[i], dtype).u32;
      mask_index[i] = spec.mask_index[i];
    }
    nodechip_eltwise(addrs.data(), outputs[0].addr, spec.mask_addr, spec.input_num, dim[0], dim[1],
                     dim[2], dim[3], spec.op_code, coeff.data(), spec.need_mask, mask_index.data(),
                     spec.if_relu, dtype);
    return;
  }
  if (type == 2 || type == 3) {
    QY_API_CHECK_ALWAYS(eltwise_limits::fix8b_input_count_fits(spec.input_num));
    auto is_signed = [](wq_data_type_t t) { return t == 2 || t == 4 || t == 6 ? 1 : 0; };
    uint32_t scale[2];
    std::memcpy(scale, spec.coeff, sizeof(scale));
    // A row wider than the kernel's buffer is summed as other rows of the
    // same bytes (one byte an element on both sides).
    for (const eltwise_limits::piece& p :
         eltwise_limits::fix8b_pieces(dim[0], dim[1], dim[2], dim[3]))
      nodechip_eltwise_fix8b(
          inputs[0].addr + p.offset, inputs[1].addr + p.offset, outputs[0].addr + p.offset, p.n,
          p.c, p.h, p.w, spec.op_code, static_cast<int>(scale[0]), static_cast<int>(scale[1]),
          is_signed(inputs[0].dtype), is_signed(inputs[1].dtype), spec.in_rshift_num[0],
          spec.in_rshift_num[1], spec.if_relu, tpu_round_mode_convert(spec.round_mode));
    return;
  }
  // No path for this type: fatal whatever the switch, never an unwritten output.
  backend_assert_fail("ASSERT", QY_ASSERT_SOURCE, __func__, __LINE__, "false", "need to do!\n");
}

}  // extern "C"
