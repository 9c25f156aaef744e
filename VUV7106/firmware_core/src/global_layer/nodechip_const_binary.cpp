// A tensor combined with one scalar (C = A op s, or s op A), sliced by the
// matrix view over banks.
#include <cstdint>
#include <cstring>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "global_elementwise_kernels.h"
#include "kernel_not_built.h"
#include "layer_param_records.h"
#include "matrix_view.h"
#include "tpu_utils.h"

namespace {

enum {
  BINARY_ADD = 0,
  BINARY_SUB = 1,
  BINARY_MUL = 2,
  BINARY_DIV = 3,
  BINARY_MAX = 4,
  BINARY_MIN = 10000,
  BINARY_GT = 10001,
  BINARY_GE = 10002,
  BINARY_LT = 10003,
  BINARY_LE = 10004,
  BINARY_EQ = 10005,
  BINARY_NE = 10006,
};

scalar32_t fp_scalar(float v, data_type_t dtype) {
  scalar32_t s;
  s.f32 = v;
  if (dtype != DT_FP32) s.u32 = tpu_fp_cast(s.u32, dtype, DT_FP32, RM_HALF_TO_EVEN);
  return s;
}

// One section: the operation, then ReLU and the clamp.
void const_binary_fp_section(uint32_t in, uint32_t out, const dim4& s, int inversed,
                             int binary_type, data_type_t dtype, float value, float limit,
                             int if_relu) {
  const scalar32_t c = fp_scalar(value, dtype);
  const scalar32_t one = fp_scalar(1.f, dtype);
  using Select = void (*)(uint32_t, uint32_t, scalar32_t, scalar32_t, const dim4*, const dim4*,
                          const dim4*, data_type_t, data_type_t);
  Select select = nullptr;
  switch (binary_type) {
    case BINARY_ADD:
      tpu_bdc_fp_add_C(out, in, c, &s, nullptr, nullptr, dtype);
      break;
    case BINARY_SUB:
      if (inversed)
        tpu_bdc_fp_C_sub(out, in, c, &s, nullptr, nullptr, dtype);
      else
        tpu_bdc_fp_sub_C(out, in, c, &s, nullptr, nullptr, dtype);
      break;
    case BINARY_MUL:
      tpu_bdc_fp_mul_C(out, in, c, &s, nullptr, nullptr, dtype);
      break;
    case BINARY_DIV:
      QY_API_CHECK_ALWAYS(dtype == DT_FP32);
      if (inversed)
        tpu_bdc_fp32_C_div(out, in, &s, nullptr, nullptr, value);
      else
        tpu_bdc_fp32_div_C(out, in, &s, nullptr, nullptr, value);
      break;
    case BINARY_MAX:
      tpu_bdc_max_C(out, in, c, &s, nullptr, nullptr, dtype);
      break;
    case BINARY_MIN:
      tpu_bdc_min_C(out, in, c, &s, nullptr, nullptr, dtype);
      break;
    case BINARY_GT: select = tpu_bdc_greater_C; break;
    case BINARY_GE: select = tpu_bdc_greater_equal_C; break;
    case BINARY_LT: select = tpu_bdc_less_C; break;
    case BINARY_LE: select = tpu_bdc_less_equal_C; break;
    case BINARY_EQ: select = tpu_bdc_equal_C; break;
    case BINARY_NE: select = tpu_bdc_not_equal_C; break;
    default:
      // No path: fatal whatever the switch, never an unwritten output.
      QY_API_CHECK_ALWAYS(0 && "not supported binary type");
  }
  if (select != nullptr) {
    QY_API_ASSERT(inversed == 0);
    select(out, in, c, one, &s, nullptr, nullptr, dtype, dtype);
  }
  if (if_relu) {
    tpu_bdc_max_C(out, out, fp_scalar(0.f, dtype), &s, nullptr, nullptr, dtype);
    if (limit > 0) tpu_bdc_min_C(out, out, fp_scalar(limit, dtype), &s, nullptr, nullptr, dtype);
  }
}

}  // namespace

extern "C" {

void nodechip_const_binary_fp(uint64_t input_addr, uint64_t output_addr, const int32_t* shape,
                              int32_t dims, int32_t inversed, int32_t binary_type,
                              float B_const_val, float relu_upper_limit, data_type_t dtype,
                              int32_t if_relu) {
  uint64_t count = 1;
  for (int i = 0; i < dims; ++i) count *= static_cast<uint64_t>(shape[i]);
  const int bank = tpu_local_mem_size_per_npu() / tpu_bank_num();
  const matrix_view_buffers buf{{0, static_cast<uint32_t>(8 * bank)},
                                {static_cast<uint32_t>(4 * bank), static_cast<uint32_t>(12 * bank)}};
  const int eu = tpu_eu_num(dtype);
  matrix_view_pipeline(input_addr, output_addr, count, matrix_view_cols(count, eu, eu), dtype,
                       dtype, buf, [&](uint32_t in, uint32_t out, const dim4& s) {
                         const_binary_fp_section(in, out, s, inversed, binary_type, dtype,
                                                 B_const_val, relu_upper_limit, if_relu);
                       });
}

void api_constbinary_global(const local_tensor_spec* inputs, const local_tensor_spec* outputs,
                            void* param) {
  constbinary_common_spec_t spec;
  std::memcpy(&spec, param, sizeof(spec));
  const local_tensor_spec& in = inputs[0];
  if (in.dtype == 0 || in.dtype == 1 || in.dtype == 8) {
    QY_API_ASSERT_AS(__func__,
                     "input_spec->dtype == common_spec->B_dtype && \"const binary only support "
                     "same input dtype\"",
                     in.dtype == spec.B_dtype);
    nodechip_const_binary_fp(in.addr, outputs[0].addr, in.shape, in.dims, spec.inversed,
                             spec.binary_type, spec.B_const_val, spec.relu_upper_limit,
                             tpu_type_convert(in.dtype), spec.if_relu);
    return;
  }
  QY_API_ASSERT_AS(__func__, "!IS_FP(common_spec->B_dtype)",
                   !(spec.B_dtype == 0 || spec.B_dtype == 1 || spec.B_dtype == 8));
  kernel_not_built(__FILE__, "nodechip_const_binary_fix8b");
}

}  // extern "C"
