// Local arg max and arg min along h or w: the extreme by max pooling, a mask
// of the elements equal to it, their indices kept by the mask, and the
// smallest kept index by one more max pooling over the indices counted down
// from kTop (ties give the first index, as PyTorch, TensorFlow, Paddle and
// numpy do).
#include "backend_kernels.h"
#include "cmd_extent_limits.h"
#include "local_kernel_frame.h"
#include "local_reduce_util.h"

using namespace local_reduce;

namespace {

constexpr uint32_t kNoAddr = 0xFFFFFFFFu;
// Above every position, and every kTop - position exact in float32: a kept
// position becomes a positive number, largest for the first, and the
// positions the mask clears (0.0) never win.
constexpr float kTop = 16777216.0f;

bool is_float_type(data_type_t t) { return t == DT_FP32 || t == DT_FP16 || t == DT_BFP16; }
bool is_8bit_type(data_type_t t) { return t == DT_INT8 || t == DT_UINT8; }

// Arg min searches the maximum of an order-reversing image of the input:
// the negation for floats, the bitwise complement for integers (which,
// unlike negation, neither wraps nor merges values).
void reverse_order(uint32_t dst, uint32_t src, const dim4& shape, data_type_t dtype) {
  if (is_float_type(dtype))
    tpu_bdc_neg(dst, src, &shape, nullptr, nullptr, dtype);
  else
    tpu_bdc_not(dst, src, &shape, nullptr, nullptr, dtype);
}

// The chip's max pooling starts from the lowest finite value, so a line of
// -inf alone would give that value, which no element equals, and no index
// would be kept. In the searched copy -inf becomes the lowest finite value:
// such a line then ties everywhere and gives its first index.
void lift_minus_infinity(uint32_t dst, uint32_t src, const dim4& shape, data_type_t dtype) {
  uint32_t minus_inf = 0xFF800000u, lowest = 0xFF7FFFFFu;
  if (dtype == DT_FP16) {
    minus_inf = 0xFC00u;
    lowest = 0xFBFFu;
  } else if (dtype == DT_BFP16) {
    minus_inf = 0xFF80u;
    lowest = 0xFF7Fu;
  }
  const cmp_operand_t x{0, src}, inf{1, minus_inf}, low{1, lowest};
  tpu_bdc_equal_select(dst, &x, &inf, &low, &x, &shape, dtype, dtype);
}

void simple_fp_max_pool2d(uint32_t out, uint32_t in, const dim4& shape, dim2 kernel,
                          data_type_t dtype) {
  const padding_t pad{0, 0, 0, 0};
  const dim2 one{1, 1};
  scalar32_t zero;
  zero.u32 = 0;
  if (is_float_type(dtype)) {
    tpu_bdc_fp_max_pool2d(out, in, &shape, &kernel, &pad, &one, &one, dtype, zero);
  } else if (is_8bit_type(dtype)) {
    tpu_bdc_int8_max_pool2d(out, in, &shape, &kernel, &pad, &one, &one, dtype, zero);
  } else {
    QY_ASSERT_AS("simple_fp_max_pool2d", "0", false);
  }
}

}  // namespace

extern "C" void simple_arithmetic_sequence_bcast(uint32_t addr, int npu_count, int len) {
  tpu_bdc_arithmetic_sequence_bcast(addr, 1, 0, 1, len);
  const dim4 row{1, 1, 1, len};
  tpu_bdc_cast(addr, addr, &row, nullptr, nullptr, DT_FP32, DT_INT32, RM_TOWARDS_ZERO);
  const dim4 rows{1, npu_count, 1, len};
  tpu_bdc_npu_bcast(addr, addr, &rows, DT_FP32);
}

extern "C" int32_t get_buffer_offset(dim4 shape, bool along_w, data_type_t dtype) {
  dim4 stride;
  tpu_aligned_stride(&stride, 0, &shape, dtype);
  const int64_t T = static_cast<int64_t>(ceil_div(shape.c, tpu_npu_num())) * shape.n * stride.c *
                    tpu_data_type_size(dtype);
  const int64_t I = 4ll * (along_w ? shape.w : shape.h);
  const auto align64 = [](int64_t v) { return (v + 63) / 64 * 64; };
  if (align64(I) + T <= align64(T) + I) return static_cast<int32_t>(-align64(I));
  return static_cast<int32_t>(align64(T));
}

extern "C" void nodechip_arg_loc_glb_switch(uint32_t input_addr, uint32_t index_addr,
                                            uint32_t value_addr, uint32_t sequence_addr,
                                            uint32_t mask_addr, uint32_t mask32_addr, int n, int c,
                                            int h, int w, int axis, int method, bool is_index_int32,
                                            bool need_value, data_type_t dtype,
                                            bool sequence_is_row, bool make_sequence) {
  const bool along_h = axis == 2;
  const int len = along_h ? h : w;
  const dim4 ishape{n, c, h, w};
  const dim4 oshape = along_h ? dim4{n, c, 1, w} : dim4{n, c, h, 1};
  const data_type_t index_dtype = is_index_int32 ? DT_INT32 : DT_FP32;
  if (len == 1) {
    if (sequence_is_row) {
      scalar32_t zero;
      zero.u32 = 0;
      tpu_bdc_set_C(index_addr, zero, &oshape, nullptr, index_dtype);
    } else {
      tpu_bdc_cpy(index_addr, sequence_addr, &oshape, nullptr, nullptr, index_dtype);
    }
    if (need_value) tpu_bdc_cpy(value_addr, input_addr, &oshape, nullptr, nullptr, dtype);
    return;
  }
  if (!is_float_type(dtype) && !is_8bit_type(dtype)) {
    QY_ASSERT_AS("simple_fp_max_pool2d", "0", false);
    return;
  }
  uint32_t X = input_addr;
  if (method == 1) {
    reverse_order(mask_addr, input_addr, ishape, dtype);
    X = mask_addr;
  }
  if (is_float_type(dtype)) {
    lift_minus_infinity(mask_addr, X, ishape, dtype);
    X = mask_addr;
  }
  const uint32_t M = need_value ? value_addr : index_addr;
  const dim2 kernel = along_h ? dim2{h, 1} : dim2{1, w};
  simple_fp_max_pool2d(M, X, ishape, kernel, dtype);
  dim4 m_stride;
  tpu_aligned_stride(&m_stride, 0, &oshape, dtype);
  if (along_h)
    m_stride.h = 0;
  else
    m_stride.w = 0;
  scalar32_t ones;
  ones.u32 = 0xFFFFFFFFu;
  tpu_bdc_equal(mask_addr, X, M, ones, &ishape, nullptr, nullptr, &m_stride, dtype, dtype);
  // The value output holds the extreme itself: undo the reversal of arg min.
  if (method == 1 && need_value) reverse_order(value_addr, value_addr, oshape, dtype);
  uint32_t mask32 = mask_addr;
  if (dtype != DT_FP32) {
    const int k = 4 / tpu_data_type_size(dtype);
    const dim4 src_shape{n, c, h * w, k};
    dim4 src_stride;
    tpu_aligned_stride(&src_stride, 0, &ishape, dtype);
    src_stride.h = 1;
    src_stride.w = 0;
    tpu_bdc_cpy(mask32_addr, mask_addr, &src_shape, nullptr, &src_stride, dtype);
    mask32 = mask32_addr;
  }
  if (make_sequence)
    simple_arithmetic_sequence_bcast(sequence_addr, c < tpu_npu_num() ? c : tpu_npu_num(), len);
  dim4 seq_stride;
  const dim4* seq_stride_ptr = nullptr;
  if (sequence_is_row) {
    seq_stride = along_h ? dim4{0, 0, 1, 0} : dim4{0, 0, 0, 1};
    seq_stride_ptr = &seq_stride;
  }
  // The positions counted down, in place: a row sequence is made afresh by
  // every caller that passes one, a full one is the caller's scratch.
  scalar32_t top;
  top.f32 = kTop;
  // A row sequence lies as one row of len positions per NPU.
  const dim4 seq_shape =
      sequence_is_row ? dim4{1, c < tpu_npu_num() ? c : tpu_npu_num(), 1, len} : ishape;
  tpu_bdc_fp_C_sub(sequence_addr, sequence_addr, top, &seq_shape, nullptr, nullptr, DT_FP32);
  tpu_bdc_and(mask_addr, mask32, sequence_addr, &ishape, nullptr, nullptr, seq_stride_ptr, DT_FP32);
  simple_fp_max_pool2d(index_addr, mask_addr, ishape, kernel, DT_FP32);
  tpu_bdc_fp_C_sub(index_addr, index_addr, top, &oshape, nullptr, nullptr, DT_FP32);
  // A line whose extreme equals none of its elements (NaN) keeps no
  // position; its index stays on the line.
  if (sequence_is_row) {
    scalar32_t last;
    last.f32 = static_cast<float>(len - 1);
    tpu_bdc_min_C(index_addr, index_addr, last, &oshape, nullptr, nullptr, DT_FP32);
  }
  if (is_index_int32)
    tpu_bdc_cast(index_addr, index_addr, &oshape, nullptr, nullptr, DT_INT32, DT_FP32,
                 RM_TOWARDS_ZERO);
}

extern "C" void nodechip_arg_local(int32_t input_addr, int32_t output_addr, int32_t output2_addr,
                                   int32_t buffer_addr, int32_t input_n, int32_t input_c,
                                   int32_t input_h, int32_t input_w, int32_t axis, int32_t method,
                                   int32_t is_index_int32, int32_t has_output2, data_type_t dtype) {
  const bool dims_ok = input_n > 0 && input_c > 0 && input_h > 0 && input_w > 0;
  // The local command's 16-bit extents, as the layer group asks them.
  const bool size_ok = cmd_extent_limits::extent_fits(input_n) &&
                       cmd_extent_limits::extent_fits(input_c) &&
                       cmd_extent_limits::extent_fits(input_h) &&
                       cmd_extent_limits::extent_fits(input_w);
  const bool type_ok = dtype == DT_FP32 || dtype == DT_FP16 || dtype == DT_BFP16 ||
                       dtype == DT_INT8 || dtype == DT_UINT8;
  QY_ASSERT(input_n > 0 && input_c > 0 && input_h > 0 && input_w > 0);
  QY_ASSERT_AS(__func__,
               "input_n <= (65535) && input_c <= (65535) && input_h <= (65535) && input_w <= (65535)",
               size_ok);
  QY_ASSERT(axis == 2 || axis == 3);
  QY_ASSERT(method == 0 || method == 1);
  QY_ASSERT(dtype == DT_FP32 || dtype == DT_FP16 || dtype == DT_BFP16 || dtype == DT_INT8 ||
            dtype == DT_UINT8);
  // With the checks off a bad layer emits nothing rather than bad commands.
  if (!dims_ok || !size_ok || !type_ok || (axis != 2 && axis != 3) || (method != 0 && method != 1))
    return;
  const uint32_t buffer = static_cast<uint32_t>(buffer_addr);
  const int len = axis == 2 ? input_h : input_w;
  const auto align64 = [](uint32_t v) { return (v + 63u) / 64u * 64u; };
  const uint32_t J = align64(buffer + 4u * static_cast<uint32_t>(len)) - buffer;
  // The mask area also receives the 32-bit masked indices: for narrower
  // types it is sized as the FP32 tensor, so the widened mask after it is
  // never overwritten while it is read.
  const uint32_t T = static_cast<uint32_t>(ceil_div(input_c, tpu_npu_num())) *
                     static_cast<uint32_t>(align_up(input_h * input_w, tpu_eu_num(DT_FP32))) *
                     static_cast<uint32_t>(input_n) * 4u;
  const uint32_t K = dtype == DT_FP32 ? kNoAddr : buffer + align64(J + T);
  nodechip_arg_loc_glb_switch(static_cast<uint32_t>(input_addr), static_cast<uint32_t>(output_addr),
                              static_cast<uint32_t>(output2_addr), buffer, buffer + J, K, input_n,
                              input_c, input_h, input_w, axis, method, is_index_int32 != 0,
                              has_output2 != 0, dtype, true, true);
}
