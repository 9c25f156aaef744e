// Global constant fill: the first four dims as n, c, h, w, every further dim
// folded into w, and one DMA fill with a 4-byte value.
#include <cstdint>
#include <cstdio>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "constant_fill_limits.h"
#include "rearrange_records.h"
#include "tpu_kernel.h"
#include "tpu_utils.h"

extern "C" {

void nodechip_constant_fill(uint64_t dst_addr, const int* shape, int dims, uint32_t filled_value,
                            data_type_t filled_dtype) {
  QY_API_ASSERT_AS(__func__, "tpu_data_type_size(filled_dtype) == 4",
                   constant_fill_limits::global_elem_bytes_fit(tpu_data_type_size(filled_dtype)));
  int d[4] = {1, 1, 1, 1};
  for (int i = 0; i < dims && i < 4; ++i) d[i] = shape[i];
  int64_t prod = d[3];
  for (int i = 4; i < dims; ++i) {
    prod *= shape[i];
    QY_API_CHECK_ALWAYS(prod <= __INT32_MAX__);
    d[3] = static_cast<int>(prod);
  }
  const dim4 shape4 = {d[0], d[1], d[2], d[3]};
  scalar32_t c;
  c.u32 = filled_value;
  tpu_gdma_set_C_system(dst_addr, c, &shape4, nullptr, filled_dtype);
}

// The shape filled is input 0's, the place output 0's.
void api_constant_fill_global(const local_tensor_spec* inputs, const local_tensor_spec* outputs,
                              void* param) {
  const constantfill_common_spec_t* p = static_cast<const constantfill_common_spec_t*>(param);
  // Input 0's shape is filled at output 0: it must not hold more elements.
  // -1 for a rank past eight, a negative extent or a count past 64 bits.
  auto elements = [](const local_tensor_spec& t) -> int64_t {
    if (t.dims < 0 || t.dims > 8) return -1;
    int64_t n = 1;
    for (int i = 0; i < t.dims; ++i)
      if (t.shape[i] < 0 || __builtin_mul_overflow(n, int64_t{t.shape[i]}, &n)) return -1;
    return n;
  };
  const int64_t filled = elements(inputs[0]), room = elements(outputs[0]);
  if (filled < 0 || room < 0 || filled > room)
    std::printf(
        "[FW ERR] constant fill of %lld elements (input 0, %d dims) into an output of "
        "%lld elements (%d dims)\n",
        static_cast<long long>(filled), inputs[0].dims, static_cast<long long>(room),
        outputs[0].dims);
  QY_API_CHECK_ALWAYS(filled >= 0 && room >= 0 && filled <= room);
  nodechip_constant_fill(outputs[0].addr, inputs[0].shape, inputs[0].dims, p->filled_value,
                         tpu_type_convert(p->dtype));
}

}  // extern "C"
