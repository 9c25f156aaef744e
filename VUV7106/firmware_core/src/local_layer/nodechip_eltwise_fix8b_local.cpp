// 8-bit n-input weighted sum: each input times its integer multiplier and
// shifted right, accumulated in INT16, then narrowed to INT8 or UINT8.
#include "backend_kernels.h"
#include "local_kernel_frame.h"

namespace {

// A weighted sum is built input by input in an INT16 accumulator at the start of the buffer, then
// converted once to 8 bits. The first product initialises the accumulator, and later ones pass
// through a second area before being added. Whether an input is signed and whether ReLU is asked
// for together decide the output type.
constexpr int kNpuNum = 64;

inline int abs_i(int v) { return v < 0 ? -v : v; }

}  // namespace

extern "C" void nodechip_eltwise_fix8b_local(const uint32_t* input_addrs, uint32_t Y_addr,
                                             uint32_t buffer_addr, int n, int c, int h, int w,
                                             const int* strides, bool strided, int op_code,
                                             const int* multipliers, const int* rshifts,
                                             const int* is_signed, int input_num, bool if_relu,
                                             ROUND_MODE round_mode) {
  KERNEL_ASSERT_AS(__func__, "0", op_code != 0);
  QY_ASSERT_AS(__func__, "0", op_code == 0 || op_code == 1);
  // Only code 1 has a computation; others leave the output unwritten.
  if (op_code != 1) return;
  const dim4 shape{n, c, h, w};
  const int c_per_npu = (c + kNpuNum - 1) / kNpuNum;
  const int eu16 = tpu_eu_num(DT_INT16);
  const uint32_t acc = buffer_addr;
  // The second area follows one full INT16 tensor. With n 1, c 100, h * w 50 and 32 units, that is
  // 2 * 1 * 2 * 64 = 256 bytes.
  const uint32_t scaled = buffer_addr + static_cast<uint32_t>(2 * n * c_per_npu *
                                                              ((h * w + eu16 - 1) / eu16 * eu16));
  bool any_signed = false;
  for (int i = 0; i < input_num; ++i) {
    if (is_signed[i]) any_signed = true;
    dim4 s;
    const dim4* st = nullptr;
    // The array lists all channel-row sizes, then all row lengths: with three inputs, input 1 uses
    // entries 1 and 4.
    if (strided) {
      s = dim4{c_per_npu * strides[i], strides[i], strides[input_num + i], 1};
      st = &s;
    }
    scalar32_t m;
    m.s32 = multipliers[i];
    // The shift is always to the right, whatever sign the record gives it.
    const int8_t shift = static_cast<int8_t>(-abs_i(rshifts[i]));
    // The multiplier is read as INT8, so it must lie in -128..127. An input of 10 with multiplier
    // 3 and shift 1 adds 15.
    tpu_bdc_int_mul_C(i == 0 ? acc : scaled, input_addrs[i], m, &shape, nullptr, st, DT_INT16,
                      is_signed[i] ? DT_INT8 : DT_UINT8, DT_INT8, shift, round_mode, true);
    if (i > 0)
      tpu_bdc_int_add(acc, acc, scaled, &shape, nullptr, nullptr, nullptr, DT_INT16, DT_INT16,
                      DT_INT16, 0, static_cast<ROUND_MODE>(0), true);
  }
  if (any_signed && !if_relu) {
    tpu_bdc_int_add_C(Y_addr, acc, scalar32_t{0}, &shape, nullptr, nullptr, DT_INT8, DT_INT16,
                      DT_INT16, 0, round_mode, true);
    return;
  }
  // Negative sums must be cleared first, because the next command reads the accumulator as UINT16,
  // where -5 would be 65531.
  if (any_signed) tpu_bdc_max_C(acc, acc, scalar32_t{0}, &shape, nullptr, nullptr, DT_INT16);
  tpu_bdc_int_add_C(Y_addr, acc, scalar32_t{0}, &shape, nullptr, nullptr, DT_UINT8, DT_UINT16,
                    DT_UINT16, 0, round_mode, true);
}
