// Rounding of a global float tensor to integral values, sliced by the
// matrix view over banks with buffers sized by the rounding mode's work.
#include <cstdint>

#include "backend_kernels.h"
#include "global_elementwise_kernels.h"
#include "matrix_view.h"

// Treats the tensor as a flat run of elements, splits local memory into equal pieces for two input
// and two output buffers plus any work space, and lets matrix_view_pipeline call the local
// rounding kernel on each piece.
extern "C" void nodechip_round_fp(uint64_t input_addr, uint64_t output_addr, const int32_t* shape,
                                  int32_t dims, data_type_t dtype, int32_t round_mode) {
  uint64_t count = 1;
  for (int i = 0; i < dims; ++i) count *= static_cast<uint64_t>(shape[i]);
  // Four pieces are the ping-pong buffers; the rest is work space starting at 4 * size. With 16
  // banks, d = 5 gives pieces of 3 banks and work space from bank 12, while d = 8 gives 2 banks
  // and work space from bank 8.
  const int d = round_mode == 1 || round_mode == 2   ? 5
                : round_mode == 5 || round_mode == 7 ? 6
                : round_mode == 4                    ? 8
                                                     : 4;
  const uint32_t bank = static_cast<uint32_t>(tpu_local_mem_size_per_npu() / tpu_bank_num());
  const uint32_t size = static_cast<uint32_t>(tpu_bank_num() / d) * bank;
  const matrix_view_buffers buf{{0, size}, {2 * size, 3 * size}};
  const int eu = tpu_eu_num(dtype);
  matrix_view_pipeline(input_addr, output_addr, count, matrix_view_cols(count, eu, eu), dtype,
                       dtype, buf, [&](uint32_t in, uint32_t out, const dim4& s) {
                         const int32_t sh[4] = {s.n, s.c, s.h, s.w};
                         nodechip_round_fp_local(static_cast<int32_t>(in),
                                                 static_cast<int32_t>(out),
                                                 static_cast<int32_t>(4 * size), sh, dtype,
                                                 round_mode, static_cast<int32_t>(size));
                       });
}
