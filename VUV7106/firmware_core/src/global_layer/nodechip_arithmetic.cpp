// Add, subtract or multiply two FP32 tensors that fit into local memory
// together with the result: one load each, one operation, one store.
#include <cstdint>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "tpu_device.h"
#include "tpu_kernel.h"

extern "C" void nodechip_arithmetic(uint64_t a_addr, uint64_t b_addr, uint64_t output_addr,
                                    int32_t op, int32_t n, int32_t c, int32_t h, int32_t w) {
  QY_API_ASSERT(n >= 0 && c >= 0 && h >= 0 && w >= 0);
  const int64_t npu = tpu_npu_num();
  const int64_t plane = (int64_t{h} * w * 4 + 63) / 64 * 64;
  const int64_t tensor_sz = c == 0 ? 0 : plane * ((c + npu - 1) / npu) * n;
  QY_API_ASSERT(tensor_sz * 3 <= LOCAL_MEM_SIZE);
  if (tensor_sz == 0) return;
  const dim4 shape{n, c, h, w};
  const uint32_t a_local = 0, b_local = static_cast<uint32_t>(tensor_sz);
  const uint32_t out_local = static_cast<uint32_t>(2 * tensor_sz);
  tpu_gdma_cpy_S2L(a_local, a_addr, &shape, nullptr, nullptr, DT_FP32);
  tpu_gdma_cpy_S2L(b_local, b_addr, &shape, nullptr, nullptr, DT_FP32);
  if (op == 0)
    tpu_bdc_fp_add(out_local, a_local, b_local, &shape, nullptr, nullptr, nullptr, DT_FP32);
  else if (op == 1)
    tpu_bdc_fp_sub(out_local, a_local, b_local, &shape, nullptr, nullptr, nullptr, DT_FP32);
  else
    tpu_bdc_fp_mul(out_local, a_local, b_local, &shape, nullptr, nullptr, nullptr, DT_FP32);
  tpu_gdma_cpy_L2S(output_addr, out_local, &shape, nullptr, nullptr, DT_FP32);
}
