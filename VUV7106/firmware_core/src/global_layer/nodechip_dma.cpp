// Plain global copies and fills of contiguous tensors: the shape folded into
// four dims, then one DMA command (the DMA cuts long dims itself).
#include <cstdint>

#include "backend_7104x_api.h"
#include "backend_assert.h"
#include "backend_kernels.h"
#include "tpu_kernel.h"

extern "C" {

// Dims fill n first; a dim that would take the running product to 2^31 or
// more starts the next one.
void shapeNd_to_dim4(const int* shape, int dims, dim4* out) {
  int64_t acc[4] = {1, 1, 1, 1};
  int j = 0;
  for (int i = 0; i < dims; ++i) {
    if (acc[j] * shape[i] >= (int64_t(1) << 31)) {
      ++j;
      QY_CHECK_ALWAYS(j < 4, nullptr);
    }
    acc[j] *= shape[i];
  }
  out->n = static_cast<int>(acc[0]);
  out->c = static_cast<int>(acc[1]);
  out->h = static_cast<int>(acc[2]);
  out->w = static_cast<int>(acc[3]);
}

void nodechip_memcpy(uint64_t src_addr, uint64_t dst_addr, const int* shape, int dims,
                     data_type_t dtype) {
  dim4 d;
  shapeNd_to_dim4(shape, dims, &d);
  tpu_gdma_cpy_S2S(dst_addr, src_addr, &d, nullptr, nullptr, dtype);
}

void nodechip_memset(uint64_t dst_addr, uint32_t value, const int* shape, int dims, int dtype) {
  dim4 d;
  shapeNd_to_dim4(shape, dims, &d);
  scalar32_t c;
  c.u32 = value;
  tpu_gdma_set_C_system(dst_addr, c, &d, nullptr, static_cast<data_type_t>(dtype));
}

}  // extern "C"
