// Batch norm of a local slice with the compiler's prepared coefficients:
// an additive term and a multiplier per channel.
#include <cstdio>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "tpu_kernel.h"

extern "C" void nodechip_batchnorm_layer_local_v2(float relu_upper_limit, uint32_t input_addr,
                                                  uint32_t output_addr, uint32_t mean_addr,
                                                  uint32_t variance_addr, int32_t n, int32_t c,
                                                  int32_t h, int32_t w, int32_t if_relu,
                                                  data_type_t dtype, uint32_t /*work_addr*/) {
  const dim4 shape{n, c, h, w};
  tpu_bdc_fp_bias(output_addr, input_addr, mean_addr, &shape, dtype);
  tpu_bdc_fp_scale(output_addr, output_addr, variance_addr, &shape, dtype);
  if (if_relu) nodechip_relu_local(output_addr, output_addr, n, c, h, w, relu_upper_limit, dtype);
}

// x * scale (+ bias), the coefficients broadcast over the dimensions where
// their shape is 1: a zero stride for n, h and w; a coefficient of one
// channel is first copied from the first NPU to the others, in place.
extern "C" void nodechip_scale_local_forward(int32_t input_addr, int32_t scale_addr,
                                             int32_t bias_addr, int32_t output_addr,
                                             uint64_t shape, uint64_t scale_shape,
                                             float relu_limit, int32_t has_bias, int32_t if_relu,
                                             int32_t scale_is_coeff, int32_t bias_is_coeff,
                                             data_type_t dtype) {
  const auto* sp = reinterpret_cast<const int32_t*>(static_cast<uintptr_t>(shape));
  const auto* cp = reinterpret_cast<const int32_t*>(static_cast<uintptr_t>(scale_shape));
  const dim4 s{sp[0], sp[1], sp[2], sp[3]};
  dim4 cs{cp[0], cp[1], cp[2], cp[3]};
  // A channel count of -1: the coefficients are already on every NPU.
  const bool on_every_npu = cs.c == -1;
  if (on_every_npu) cs.c = 1;
  const int in_dims[4] = {s.n, s.c, s.h, s.w}, co_dims[4] = {cs.n, cs.c, cs.h, cs.w};
  // A coefficient extent that is neither 1 nor the input's would read past
  // the coefficients.
  for (int d = 0; d < 4; ++d) QY_API_CHECK_ALWAYS(co_dims[d] == in_dims[d] || co_dims[d] == 1);
  const bool bcast_c = cs.c == 1 && s.c != 1;
  auto prepare = [&](uint32_t addr, int is_coeff) {
    dim4 st;
    if (is_coeff)
      tpu_compact_stride(&st, 0, &cs);
    else
      tpu_aligned_stride(&st, 0, &cs, dtype);
    if (bcast_c && !on_every_npu) {
      const int c1 = s.c < tpu_npu_num() ? s.c : tpu_npu_num();
      dim4 b{cs.n, c1, cs.h, cs.w};
      if (is_coeff) {
        if (int64_t(cs.n) * cs.h < 65536) {
          b = dim4{1, c1, cs.n * cs.h, cs.w};
        } else if (int64_t(cs.n) * cs.w < 65536) {
          b = dim4{1, c1, cs.h, cs.n * cs.w};
        } else {
          printf("[ERR] May broadcast data that are out of tensor bounds.\n");
          fflush(stdout);
          QY_API_ASSERT_AS("tpu_local_c_broadcast", "0", false);
        }
      }
      tpu_bdc_npu_bcast(addr, addr, &b, dtype);
    }
    if (cs.n == 1 && s.n != 1) st.n = 0;
    if (bcast_c) st.c = 0;
    if (cs.h == 1 && s.h != 1) st.h = 0;
    if (cs.w == 1 && s.w != 1) st.w = 0;
    return st;
  };
  const uint32_t in = static_cast<uint32_t>(input_addr), out = static_cast<uint32_t>(output_addr);
  const dim4 sst = prepare(static_cast<uint32_t>(scale_addr), scale_is_coeff);
  tpu_bdc_fp_mul(out, in, static_cast<uint32_t>(scale_addr), &s, nullptr, nullptr, &sst, dtype);
  if (has_bias) {
    const dim4 bst = prepare(static_cast<uint32_t>(bias_addr), bias_is_coeff);
    tpu_bdc_fp_add(out, out, static_cast<uint32_t>(bias_addr), &s, nullptr, nullptr, &bst, dtype);
  }
  if (if_relu) nodechip_relu_local(out, out, s.n, s.c, s.h, s.w, relu_limit, dtype);
}
