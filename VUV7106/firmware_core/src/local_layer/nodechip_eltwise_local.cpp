// Float n-input element-wise kernel: product, weighted sum or maximum of
// up to eight local tensors of one slice extent, with optional ReLU.
#include "backend_kernels.h"
#include "local_kernel_frame.h"

namespace {

constexpr int kNpuNum = 64;

// Read stride of input i: its own channel-row size and row length when the
// slice is strided, the command's default otherwise.
const dim4* input_stride(dim4* s, const int* strides, int input_num, int i, int c, bool strided) {
  if (!strided) return nullptr;
  const int row_size = strides[i];
  *s = dim4{(c + kNpuNum - 1) / kNpuNum * row_size, row_size, strides[input_num + i], 1};
  return s;
}

}  // namespace

extern "C" void nodechip_eltwise_local(const uint32_t* input_addrs, uint32_t Y_addr,
                                       uint32_t buffer_addr, int input_num, int n, int c, int h,
                                       int w, int op_code, const uint32_t* coeffs,
                                       const int* strides, bool strided, bool if_relu,
                                       data_type_t dtype) {
  KERNEL_ASSERT_AS(__func__, "0", op_code >= 0 && op_code <= 2);
  if (op_code < 0 || op_code > 2) return;
  const dim4 shape{n, c, h, w};
  dim4 s0, s1;
  const dim4* st0 = input_stride(&s0, strides, input_num, 0, c, strided);
  if (op_code == 1) {
    scalar32_t k;
    k.u32 = coeffs[0];
    tpu_bdc_fp_mul_C(Y_addr, input_addrs[0], k, &shape, nullptr, st0, dtype);
    for (int i = 1; i < input_num; ++i) {
      const dim4* sti = input_stride(&s1, strides, input_num, i, c, strided);
      k.u32 = coeffs[i];
      if (dtype == DT_FP32) {
        tpu_bdc_fp32_mac_C(Y_addr, input_addrs[i], k.f32, &shape, nullptr, sti);
      } else {
        tpu_bdc_fp_mul_C(buffer_addr, input_addrs[i], k, &shape, nullptr, sti, dtype);
        tpu_bdc_fp_add(Y_addr, Y_addr, buffer_addr, &shape, nullptr, nullptr, nullptr, dtype);
      }
    }
  } else if (input_num < 2) {
    // The product or maximum of one input is the input itself; the two-input
    // command would read an address the caller never passed.
    tpu_bdc_cpy(Y_addr, input_addrs[0], &shape, nullptr, st0, dtype);
  } else {
    auto op = op_code == 0 ? tpu_bdc_fp_mul : tpu_bdc_max;
    op(Y_addr, input_addrs[0], input_addrs[1], &shape, nullptr, st0,
       input_stride(&s1, strides, input_num, 1, c, strided), dtype);
    for (int i = 2; i < input_num; ++i)
      op(Y_addr, Y_addr, input_addrs[i], &shape, nullptr, nullptr,
         input_stride(&s1, strides, input_num, i, c, strided), dtype);
  }
  if (if_relu) tpu_bdc_max_C(Y_addr, Y_addr, scalar32_t{0}, &shape, nullptr, nullptr, dtype);
}
