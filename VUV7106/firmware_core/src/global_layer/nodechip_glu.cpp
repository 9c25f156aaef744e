// Gated linear unit over global memory: the input is halved along one axis
// into a and b and out = a x sigmoid(b), in n and h blocks without a
// software pipeline.
#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "tpu_kernel.h"

namespace {
int64_t div_up(int64_t a, int64_t b) { return (a + b - 1) / b; }
}  // namespace

extern "C" void nodechip_glu(uint64_t input_addr, uint64_t output_addr, int32_t shape0,
                             int32_t shape1, int32_t shape2, int32_t shape3, int32_t split_dim,
                             data_type_t dtype) {
  // Any other axis would mean x x sigmoid(x), which no caller asks for.
  QY_API_ASSERT(split_dim >= 0 && split_dim <= 3);
  // The sigmoid runs on the FP32 special-function path only.
  QY_API_ASSERT(dtype == DT_FP32);
  QY_API_ASSERT(shape0 >= 0 && shape1 >= 0 && shape2 >= 0 && shape3 >= 0);
  const int in[4] = {shape0, shape1, shape2, shape3};
  int half[4] = {shape0, shape1, shape2, shape3};
  half[split_dim] = in[split_dim] / 2;
  const int N = half[0], C = half[1], H = half[2], W = half[3];
  if (N == 0 || C == 0 || H == 0 || W == 0) return;
  const int64_t esize = tpu_data_type_size(dtype);
  const int64_t T = 32 * esize, D = 192 * esize + T;
  const int64_t lmem = tpu_local_mem_size_per_npu();
  const int64_t c_groups = div_up(in[1], tpu_npu_num());
  int n_slice = N, h_slice = H;
  auto v_of = [&](int ns, int hs) {
    return esize * ns * c_groups * ((int64_t{hs} * in[3] + 15) / 16 * 16);
  };
  while (D + 4 * v_of(n_slice, h_slice) > lmem) {
    if (n_slice >= 3) {
      n_slice -= 2;
    } else if (h_slice >= 3) {
      h_slice -= 2;
    } else {
      std::printf("tensor is too large for glu\n");
      QY_API_ASSERT(false);
      break;
    }
  }
  const int64_t v = v_of(n_slice, h_slice);
  const uint32_t exp_coeff = 0, exp_table = static_cast<uint32_t>(T);
  const uint32_t a_local = static_cast<uint32_t>(D), b_local = static_cast<uint32_t>(D + v);
  const uint32_t prod_local = static_cast<uint32_t>(D + 2 * v);
  const uint32_t work_local = static_cast<uint32_t>(D + 3 * v);
  // Input strides are those of the whole input; b starts L - L/2 entries on.
  const dim4 istride{in[1] * in[2] * in[3], in[2] * in[3], in[3], 1};
  const int64_t istr[4] = {istride.n, istride.c, istride.h, istride.w};
  const uint64_t b_offset =
      static_cast<uint64_t>((in[split_dim] - half[split_dim]) * istr[split_dim] * esize);
  const dim4 ostride{C * H * W, H * W, W, 1};
  for (int n0 = 0; n0 < N; n0 += n_slice) {
    const int ns = std::min(n_slice, N - n0);
    for (int h0 = 0; h0 < H; h0 += h_slice) {
      const int hs = std::min(h_slice, H - h0);
      const dim4 shape{ns, C, hs, W};
      const uint64_t at = static_cast<uint64_t>((n0 * istr[0] + h0 * istr[2]) * esize);
      tpu_parallel_start();
      tpu_bdc_load_fp32_exp_coeff(exp_coeff);
      tpu_bdc_load_fp32_exp_table(exp_table);
      tpu_gdma_cpy_S2L(b_local, input_addr + at + b_offset, &shape, nullptr, &istride, dtype);
      tpu_parallel_end();
      tpu_parallel_start();
      tpu_bdc_fp32_sigmoid(b_local, b_local, work_local, prod_local, exp_coeff, exp_table, &shape);
      tpu_gdma_cpy_S2L(a_local, input_addr + at, &shape, nullptr, &istride, dtype);
      tpu_parallel_end();
      tpu_bdc_fp_mul(prod_local, a_local, b_local, &shape, nullptr, nullptr, nullptr, dtype);
      const uint64_t out_at = static_cast<uint64_t>((int64_t{n0} * ostride.n + int64_t{h0} * W) * esize);
      tpu_gdma_cpy_L2S(output_addr + out_at, prod_local, &shape, &ostride, nullptr, dtype);
    }
  }
}
