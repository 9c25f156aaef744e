// Division of a 32-bit integer tensor by a host-known integer: the FP32
// quotient, or the quotient rounded back to a 32-bit integer type. One local
// kernel serves the local layer and the global layer's pipeline.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "local_kernel_frame.h"
#include "quant_div_cast_records.h"
#include "quant_div_limits.h"
#include "split_util.h"
#include "tpu_utils.h"

namespace {

constexpr int32_t kWqDtypeInt32 = 6;  // the compiler's INT32 code

scalar32_t f32(float v) {
  scalar32_t s;
  s.f32 = v;
  return s;
}

// The divisor comes as a scalar INT32 descriptor with its host copy.
int32_t divisor_of(const char* func, const local_tensor_spec& d) {
  // These checks let exactly one kind of divisor through: an INT32 scalar with no dimensions whose
  // value is already on the host, because the divide command takes it as a constant and not as a
  // tensor.
  QY_ASSERT_AS(func, "ins[1].dtype == WQ_DTYPE_INT32", d.dtype == kWqDtypeInt32);
  QY_ASSERT_AS(func, "ins[1].dims == 0", d.dims == 0);
  QY_ASSERT_AS(func, "ins[1].host_data", d.host_data != nullptr);
  // Read from host memory: never through a null pointer.
  if (d.host_data == nullptr)
    backend_assert_fail("ASSERT", QY_ASSERT_SOURCE, func, __LINE__, "ins[1].host_data", nullptr);
  // Copying the bytes into a local integer asks nothing of the alignment of host_data.
  int32_t v;
  std::memcpy(&v, d.host_data, sizeof(v));
  return v;
}

}  // namespace

// The integers are cast to FP32 in the buffer, divided into the output and, for modes 1 and 2,
// rounded there. The buffer must hold the whole shape in FP32. The output can carry the FP32
// quotient before the final integers because both are 4 bytes wide.
extern "C" void nodechip_quant_div_local(uint32_t input_addr, uint32_t output_addr,
                                         uint32_t buffer_addr, int32_t divisor, const dim4* shape,
                                         int32_t quant_mode, data_type_t in_dtype,
                                         data_type_t out_dtype) {
  const char* f = "nodechip_quant_div_local";
  const bool out_fp32 = out_dtype == DT_FP32;
  const bool out_int = out_dtype == DT_INT32 || out_dtype == DT_UINT32;
  QY_ASSERT_AS(f, "in_dtype == DT_INT32 || in_dtype == DT_UINT32",
               quant_div_limits::input_fits(in_dtype == DT_INT32 || in_dtype == DT_UINT32));
  QY_ASSERT_AS(f, "out_dtype == DT_INT32 || out_dtype == DT_UINT32 || out_dtype == DT_FP32",
               quant_div_limits::output_fits(out_fp32, out_int));
  // Mode 0 leaves the quotient as it is and so pairs with an FP32 output; the rounding modes end
  // in an integer cast and need an integer output.
  QY_ASSERT_AS(f,
               "(quant_mode == 0 && out_dtype == DT_FP32) || (quant_mode != 0 && out_dtype != "
               "DT_FP32)",
               quant_div_limits::mode_pairs(quant_mode, out_fp32));
  // Another mode has no rounding: the output would be left half done.
  QY_CHECK_ALWAYS(quant_div_limits::mode_has_rounding(quant_mode),
                  "quantised divide: quant_mode %d is not 0, 1 or 2\n", quant_mode);
  // FP32 holds integers exactly up to 2^24 in magnitude. Beyond that the cast drops low bits
  // towards zero, so 16777217 becomes 16777216 before the division.
  tpu_bdc_cast(buffer_addr, input_addr, shape, nullptr, nullptr, DT_FP32, in_dtype,
               RM_TOWARDS_ZERO);
  tpu_bdc_fp32_div_C(output_addr, buffer_addr, shape, nullptr, nullptr,
                     static_cast<float>(divisor));
  // Mode 1 adds one half and truncates: 7 / 2 = 3.5 becomes 4.0 and then 4, while -7 / 2 = -3.5
  // becomes -3.0 and then -3. The sum goes back to the buffer, whose cast input is no longer
  // needed.
  if (quant_mode == 1) {
    tpu_bdc_fp_add_C(buffer_addr, output_addr, f32(0.5f), shape, nullptr, nullptr, DT_FP32);
    tpu_bdc_cast(output_addr, buffer_addr, shape, nullptr, nullptr, out_dtype, DT_FP32,
                 RM_TOWARDS_ZERO);
  } else if (quant_mode == 2) {
    // Mode 2 rounds in place, with ties going away from zero: 3.5 gives 4 and -3.5 gives -4.
    tpu_bdc_cast(output_addr, output_addr, shape, nullptr, nullptr, out_dtype, DT_FP32,
                 RM_HALF_AWAY_FROM_ZERO);
  }
}

// Slices pass through three stages, load, divide and store, which overlap on different slices
// inside one parallel section. Three buffers rotate between the stages, and a fourth area serves
// as the kernel's FP32 buffer.
extern "C" void nodechip_quant_div(uint64_t input_addr, uint64_t output_addr, int32_t divisor,
                                   uint64_t count, int32_t quant_mode, data_type_t in_dtype,
                                   data_type_t out_dtype) {
  const uint64_t s_in = tpu_data_type_size(in_dtype), s_out = tpu_data_type_size(out_dtype);
  const uint64_t m = std::max(s_in, s_out);
  const uint64_t bank = tpu_local_mem_size_per_npu() / tpu_bank_num();
  // The division by 4 + 3 * m comes first and is an integer one, so B is a whole number of banks
  // and the areas start on bank boundaries. With 4-byte types the divisor is 16: 16 banks give B
  // one bank, and fewer than 16 would give 0.
  const uint32_t B = static_cast<uint32_t>(tpu_bank_num() / (4 + 3 * m) * bank);
  const uint32_t buf[3] = {0, B, 2 * B};
  const uint32_t scratch = 3 * B;
  length_split_t split;
  pipeline_info_t info;
  init_length_split_with_hint(&split, count, B, DT_FP32);
  pipeline_info_init(&info, 3);
  // Offset and shape are kept per slot because the split has moved on to later slices by the time
  // a slice is divided and stored.
  uint64_t offset[3] = {0, 0, 0};
  dim4 shape[3] = {};
  int e = 0, slot = 0;
  while (pipeline_info_update(&info, update_length_split(&split))) {
    tpu_parallel_start();
    // The store is issued ahead of the load because both use buf[e]: the finished quotients must
    // leave before the next slice overwrites them.
    if (pipeline_should_work(&info, 2, &slot))
      tpu_gdma_cpy_L2S(output_addr + offset[slot], buf[e], &shape[slot], nullptr, nullptr,
                       out_dtype);
    if (pipeline_should_work(&info, 0, &slot)) {
      // The split counts elements, so the byte offsets come from multiplying by the element size
      // of the side concerned.
      offset[slot] = split.processed * s_out;
      shape[slot] = dim4{split.N, split.C, split.H, split.W};
      tpu_gdma_cpy_S2L(buf[e], input_addr + split.processed * s_in, &shape[slot], nullptr, nullptr,
                       out_dtype);
    }
    if (pipeline_should_work(&info, 1, &slot))
      nodechip_quant_div_local(buf[(e + 1) % 3], buf[(e + 2) % 3], scratch, divisor, &shape[slot],
                               quant_mode, in_dtype, out_dtype);
    tpu_parallel_end();
    // Stepping e down by one turns the buffer just loaded into the kernel's input, and the
    // kernel's output into the buffer to store. With e = 0 a slice loads into buf[0]; at e = 2 it
    // is divided from buf[0] into buf[1]; at e = 1 buf[1] is stored.
    e = e == 0 ? 2 : e - 1;
  }
}

extern "C" void api_quant_div_local(const local_sec_info* sec_info, const local_tensor_spec* inputs,
                                    const local_tensor_spec* outputs, void* param) {
  quant_div_local_spec_t p;
  std::memcpy(&p, param, sizeof(p));
  const int32_t d = divisor_of(__func__, inputs[1]);
  // Depth is folded into the batch dimension, which changes nothing in the result because the
  // division treats elements one by one.
  const dim4 shape{sec_info->n_slice * sec_info->d_slice, local_slice_channels(&inputs[0]),
                   sec_info->h_slice, sec_info->w_slice};
  nodechip_quant_div_local(
      static_cast<uint32_t>(inputs[0].addr), static_cast<uint32_t>(outputs[0].addr),
      static_cast<uint32_t>(p.buffer_addr), d, &shape, p.common.quant_mode,
      tpu_type_convert(inputs[0].dtype), tpu_type_convert(p.common.output_dtype));
}

extern "C" void api_quant_div_global(const local_tensor_spec* inputs,
                                     const local_tensor_spec* outputs, void* param) {
  quant_div_global_spec_t p;
  std::memcpy(&p, param, sizeof(p));
  const int32_t d = divisor_of(__func__, inputs[1]);
  // The tensor is handled as a flat run of elements. Starting at 1 makes an input without
  // dimensions count as one element, and a zero in the shape makes the count 0.
  uint64_t count = 1;
  for (int i = 0; i < inputs[0].dims && i < 8; ++i)
    count *= static_cast<uint64_t>(inputs[0].shape[i]);
  nodechip_quant_div(inputs[0].addr, outputs[0].addr, d, count, p.common.quant_mode,
                     tpu_type_convert(inputs[0].dtype), tpu_type_convert(p.common.output_dtype));
}
