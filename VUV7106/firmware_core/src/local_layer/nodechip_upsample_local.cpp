// Nearest upsample of a local tensor by strided tensor-engine copies: one
// copy per column phase spreads each input row over its output row, then
// each written row is repeated on the next size - 1 rows.
#include "backend_assert.h"
#include "backend_kernels.h"
#include "tpu_kernel.h"

extern "C" void nodechip_upsample_local(int32_t input_addr, int32_t output_addr,
                                        const int32_t* input_shape, const int32_t* output_shape,
                                        int32_t size, int32_t if_relu, data_type_t dtype) {
  QY_API_ASSERT(size > 0);
  if (size <= 0) return;
  const dim4 in{input_shape[0], input_shape[1], input_shape[2], input_shape[3]};
  const dim4 out{output_shape[0], output_shape[1], output_shape[2], output_shape[3]};
  const int es = tpu_data_type_size(dtype), eu = tpu_eu_num(dtype), npu = tpu_npu_num();
  const int plane = (out.h * out.w + eu - 1) / eu * eu;
  const dim4 X{(out.c + npu - 1) / npu * plane, plane, size * out.w, size};
  const uint32_t o = static_cast<uint32_t>(output_addr), i0 = static_cast<uint32_t>(input_addr);
  for (int i = 0; i < size; ++i)
    tpu_bdc_cpy(o + static_cast<uint32_t>(i * es), i0, &in, &X, nullptr, dtype);
  const dim4 rows{in.n, in.c, in.h, out.w};
  const dim4 row_stride{X.n, X.c, X.h, 1};
  for (int j = 1; j < size; ++j)
    tpu_bdc_cpy(o + static_cast<uint32_t>(j * out.w * es), o, &rows, &row_stride, &row_stride,
                dtype);
  // Odd firmware codes are the signed types.
  if (if_relu && (static_cast<int>(dtype) & 1)) tpu_bdc_relu(o, o, &out, nullptr, nullptr, dtype);
}
