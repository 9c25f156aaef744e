// Integer add, subtract or multiply of local tensors (or a tensor and a
// constant) with a rounding right shift and saturation.
#include <algorithm>
#include <cstring>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "chip_number.h"
#include "layer_param_records.h"
#include "local_kernel_frame.h"
#include "shift_slice_limits.h"
#include "tpu_device.h"
#include "tpu_utils.h"

namespace {

bool is_signed(data_type_t t) { return (static_cast<int>(t) & 1) != 0; }

// The type the integer command computes and saturates in, and whether it
// goes into the scratch buffer first.
data_type_t result_type(data_type_t a, data_type_t b, data_type_t out, int op, bool* to_buffer) {
  const int width = tpu_data_type_size(out);
  *to_buffer = false;
  if (is_signed(a) || is_signed(b) || op == 1) {
    if (is_signed(out)) return out;
    *to_buffer = true;
    return width == 1 ? DT_INT16 : DT_INT32;
  }
  if (!is_signed(out)) return out;
  return width == 1 ? DT_UINT8 : width == 2 ? DT_UINT16 : DT_UINT32;
}

int64_t aligned_batch(const dim4& s, data_type_t t) {
  dim4 st;
  tpu_aligned_stride(&st, 0, &s, t);
  return st.n;
}

}  // namespace

static void nodechip_binary_shift_tensor_local(uint32_t a_addr, uint32_t b_addr, uint32_t out_addr,
                                               uint32_t buffer_addr, dim4 a, dim4 b, int op,
                                               int rshift_num, int a_compact, int b_compact,
                                               int inversed, data_type_t a_dtype,
                                               data_type_t b_dtype, data_type_t out_dtype) {
  const dim4 o{std::max(a.n, b.n), std::max(a.c, b.c), std::max(a.h, b.h), std::max(a.w, b.w)};
  dim4 as, bs;
  if (a_compact)
    tpu_compact_stride(&as, 0, &a);
  else
    tpu_aligned_stride(&as, 0, &a, a_dtype);
  if (b_compact)
    tpu_compact_stride(&bs, 0, &b);
  else
    tpu_aligned_stride(&bs, 0, &b, b_dtype);
  bool a_strided = a_compact != 0, b_strided = b_compact != 0;
  const int npu = tpu_npu_num();
  if (a.c != o.c) {
    KERNEL_ASSERT_AS(__func__, "ina_shape.c == 1 && \"broadcast shape must be 1\"", a.c == 1);
    local_bcast_one_channel(a_addr, &a, &as, std::min(npu, o.c), a_dtype);
    as.c = 0, a_strided = true;
  }
  if (b.c != o.c) {
    KERNEL_ASSERT_AS(__func__, "inb_shape.c == 1 && \"broadcast shape must be 1\"", b.c == 1);
    local_bcast_one_channel(b_addr, &b, &bs, std::min(npu, o.c), b_dtype);
    bs.c = 0, b_strided = true;
  }
  int* av = &a.n;
  int* bv = &b.n;
  const int* ov = &o.n;
  int* ast = &as.n;
  int* bst = &bs.n;
  for (int i : {0, 2, 3}) {
    if (av[i] != ov[i]) {
      KERNEL_ASSERT_AS(__func__, "((int*)&ina_shape)[i] == 1 && \"broadcast shape must be 1\"",
                       av[i] == 1);
      ast[i] = 0, a_strided = true;
    }
    if (bv[i] != ov[i]) {
      KERNEL_ASSERT_AS(__func__, "((int*)&inb_shape)[i] == 1 && \"broadcast shape must be 1\"",
                       bv[i] == 1);
      bst[i] = 0, b_strided = true;
    }
  }
  bool to_buffer = false;
  const data_type_t r = result_type(a_dtype, b_dtype, out_dtype, op, &to_buffer);
  const dim4 shape{1, o.c, o.h, o.w};
  const int64_t out_batch = aligned_batch(o, out_dtype);
  dim4 as_n, bs_n;  // the batch strides, before they are zeroed for the per-batch calls
  tpu_aligned_stride(&as_n, 0, &a, a_dtype);
  tpu_aligned_stride(&bs_n, 0, &b, b_dtype);
  if (a_compact) tpu_compact_stride(&as_n, 0, &a);
  if (b_compact) tpu_compact_stride(&bs_n, 0, &b);
  const int8_t shift = static_cast<int8_t>(-rshift_num);
  for (int j = 0; j < o.n; ++j) {
    const uint32_t aj = a_addr + static_cast<uint32_t>(int64_t{std::min(j, a.n - 1)} * as_n.n *
                                                       tpu_data_type_size(a_dtype));
    const uint32_t bj = b_addr + static_cast<uint32_t>(int64_t{std::min(j, b.n - 1)} * bs_n.n *
                                                       tpu_data_type_size(b_dtype));
    const uint32_t out_j =
        out_addr + static_cast<uint32_t>(j * out_batch * tpu_data_type_size(out_dtype));
    const uint32_t dst = to_buffer ? buffer_addr : out_j;
    const dim4* sa = a_strided ? &as : nullptr;
    const dim4* sb = b_strided ? &bs : nullptr;
    if (op == 0)
      tpu_bdc_int_add(dst, aj, bj, &shape, nullptr, sa, sb, r, a_dtype, b_dtype, shift,
                      ROUND_HALF_UP, true);
    else if (op == 2)
      tpu_bdc_int_mul(dst, aj, bj, &shape, nullptr, sa, sb, r, a_dtype, b_dtype, shift,
                      ROUND_HALF_UP, true);
    else if (op == 1 && inversed)
      tpu_bdc_int_sub(dst, bj, aj, &shape, nullptr, sb, sa, r, b_dtype, a_dtype, shift,
                      ROUND_HALF_UP, true);
    else if (op == 1)
      tpu_bdc_int_sub(dst, aj, bj, &shape, nullptr, sa, sb, r, a_dtype, b_dtype, shift,
                      ROUND_HALF_UP, true);
    else
      continue;  // other codes issue no arithmetic command
    if (r != out_dtype)
      tpu_bdc_cast(out_j, dst, &shape, nullptr, nullptr, out_dtype, r, RM_HALF_AWAY_FROM_ZERO);
  }
}

static void nodechip_binary_shift_scale_local(uint32_t a_addr, uint32_t out_addr,
                                              uint32_t buffer_addr, const dim4& a, int op,
                                              int rshift_num, int b_const_val, int a_compact,
                                              int inversed, data_type_t a_dtype,
                                              data_type_t b_dtype, data_type_t out_dtype) {
  scalar32_t C;
  C.u32 = tpu_cast(static_cast<uint32_t>(b_const_val), b_dtype, DT_INT32, RM_HALF_AWAY_FROM_ZERO);
  bool to_buffer = false;
  const data_type_t r = result_type(a_dtype, b_dtype, out_dtype, op, &to_buffer);
  dim4 as, os;
  if (a_compact)
    tpu_compact_stride(&as, 0, &a);
  else
    tpu_aligned_stride(&as, 0, &a, a_dtype);
  tpu_aligned_stride(&os, 0, &a, out_dtype);
  const int npu = tpu_npu_num();
  const int asz = tpu_data_type_size(a_dtype), osz = tpu_data_type_size(out_dtype);
  const int8_t shift = static_cast<int8_t>(-rshift_num);
  for (int j = 0; j < a.n; ++j)
    for (int k = 0; k < a.c; k += 65535) {
      const dim4 shape{1, std::min(65535, a.c - k), a.h, a.w};
      const uint32_t src = a_addr + static_cast<uint32_t>((int64_t{j} * as.n + (k / npu) * as.c) * asz) +
                           static_cast<uint32_t>(k % npu) * LOCAL_MEM_SIZE;
      const uint32_t out_k = out_addr + static_cast<uint32_t>((int64_t{j} * os.n + (k / npu) * os.c) * osz) +
                             static_cast<uint32_t>(k % npu) * LOCAL_MEM_SIZE;
      const uint32_t dst = to_buffer ? buffer_addr : out_k;
      const dim4* sa = a_compact ? &as : nullptr;
      if (op == 0)
        tpu_bdc_int_add_C(dst, src, C, &shape, nullptr, sa, r, a_dtype, b_dtype, shift,
                          ROUND_HALF_UP, true);
      else if (op == 2)
        tpu_bdc_int_mul_C(dst, src, C, &shape, nullptr, sa, r, a_dtype, b_dtype, shift,
                          ROUND_HALF_UP, true);
      else if (op == 1 && inversed)
        tpu_bdc_int_C_sub(dst, src, C, &shape, nullptr, sa, r, a_dtype, b_dtype, shift,
                          ROUND_HALF_UP, true);
      else if (op == 1)
        tpu_bdc_int_sub_C(dst, src, C, &shape, nullptr, sa, r, a_dtype, b_dtype, shift,
                          ROUND_HALF_UP, true);
      else
        continue;
      if (r != out_dtype)
        tpu_bdc_cast(out_k, dst, &shape, nullptr, nullptr, out_dtype, r, RM_HALF_AWAY_FROM_ZERO);
    }
}

extern "C" void nodechip_binary_shift_local(uint32_t a_addr, uint32_t b_addr, uint32_t out_addr,
                                            uint32_t buffer_addr, const dim4* a_shape,
                                            const dim4* b_shape, int binary_op, int rshift_num,
                                            int b_is_const, int b_const_val, int a_compact,
                                            int b_compact, int inversed, data_type_t a_dtype,
                                            data_type_t b_dtype, data_type_t out_dtype) {
  // An unknown operation would issue no command and leave the output as it
  // was: refused, whatever the switch.
  QY_CHECK_ALWAYS(shift_slice_limits::binary_shift_op_has_kernel(binary_op),
                  "binary shift operation %d is not add (0), sub (1) or mul (2)\n", binary_op);
  if (b_is_const)
    nodechip_binary_shift_scale_local(a_addr, out_addr, buffer_addr, *a_shape, binary_op,
                                      rshift_num, b_const_val, a_compact, inversed, a_dtype,
                                      b_dtype, out_dtype);
  else
    nodechip_binary_shift_tensor_local(a_addr, b_addr, out_addr, buffer_addr, *a_shape, *b_shape,
                                       binary_op, rshift_num, a_compact, b_compact, inversed,
                                       a_dtype, b_dtype, out_dtype);
}

// B a constant: its type is the narrowest that holds it.
static data_type_t const_b_dtype(int32_t v) {
  if (v >= 0) return v <= 127 ? DT_UINT8 : DT_UINT16;
  return v >= -128 ? DT_INT8 : DT_INT16;
}

extern "C" void api_binary_shift_local(const local_sec_info* sec_info,
                                       const local_tensor_spec* inputs,
                                       const local_tensor_spec* outputs, void* param) {
  binaryshift_local_param_t p;
  std::memcpy(&p, param, sizeof(p));
  const binaryshift_spec& s = p.spec.spec;
  const dim4 a_shape = local_slice_shape(sec_info, &inputs[0]);
  dim4 b_shape = a_shape;
  data_type_t b_dtype;
  uint32_t b_addr = 0;
  if (s.b_is_const) {
    b_dtype = const_b_dtype(s.b_const_val);
  } else {
    b_shape = local_slice_shape(sec_info, &inputs[1]);
    b_dtype = tpu_type_convert(inputs[1].dtype);
    b_addr = static_cast<uint32_t>(inputs[1].addr);
  }
  nodechip_binary_shift_local(
      static_cast<uint32_t>(inputs[0].addr), b_addr, static_cast<uint32_t>(outputs[0].addr),
      static_cast<uint32_t>(p.spec.buffer_addr), &a_shape, &b_shape, s.binary_type, s.rshift_num,
      s.b_is_const, s.b_const_val, p.a_is_coeff, p.b_is_coeff, s.inversed,
      tpu_type_convert(inputs[0].dtype), b_dtype, tpu_type_convert(outputs[0].dtype));
}
