// Sections and pipeline of the matrix view over banks.
#include "matrix_view.h"

#include <algorithm>

#include "backend_assert.h"

// Multiplies the dimensions in unsigned 64 bits. No dimensions give 1, a scalar; a zero dimension
// gives 0, on which the pipeline returns without a transfer.
uint64_t matrix_view_count(const int32_t* shape, int32_t dims) {
  // Shapes come from records of at most eight dimensions.
  QY_API_CHECK_ALWAYS(dims <= 8);
  uint64_t count = 1;
  for (int i = 0; i < dims; ++i) {
    QY_API_CHECK_ALWAYS(shape[i] >= 0);
    count *= static_cast<uint64_t>(shape[i]);
  }
  return count;
}

// Columns per lane: a whole number k of EU rows, at least 2 and otherwise at most m - 1. With 64
// NPUs, eu and bound_eu 16 and count 100000, m is 64 and count / 1024 is 97, so k is 63: 1008
// columns and sections of 64512 elements, below 0x10000.
int matrix_view_cols(uint64_t count, int eu, int bound_eu) {
  const uint64_t npu = static_cast<uint64_t>(tpu_npu_num());
  const uint64_t m = 0x10000 / (npu * static_cast<uint64_t>(bound_eu));
  if (m <= 3) return 2 * eu;
  const uint64_t k = std::max<uint64_t>(2, std::min(count / (npu * eu), m - 1));
  return static_cast<int>(k) * eu;
}

void matrix_view_pipeline_inputs(const matrix_view_input* inputs, int input_num,
                                 uint64_t output_addr, data_type_t out_dtype,
                                 const uint32_t output_buffers[2], uint64_t count, int cols,
                                 const matrix_view_compute_at& compute) {
  if (count == 0) return;
  const uint64_t section = static_cast<uint64_t>(tpu_npu_num()) * cols;
  const uint64_t k = (count + section - 1) / section;
  const uint64_t out_size = static_cast<uint64_t>(tpu_data_type_size(out_dtype));
  auto len = [&](uint64_t i) { return std::min(section, count - i * section); };
  // Step i stores section i - 2, loads section i and computes section i - 1. Sections two apart
  // share a buffer, so the compute works on the other parity from both transfers; the two extra
  // steps drain the last sections.
  for (uint64_t i = 0; i < k + 2; ++i) {
    tpu_parallel_start();
    if (i >= 2) {
      const uint64_t s = i - 2;
      tpu_gdma_matrix_L2S(output_addr + s * section * out_size, output_buffers[i % 2], 1,
                          static_cast<int>(len(s)), cols, 1, out_dtype);
    }
    if (i < k)
      for (int j = 0; j < input_num; ++j) {
        const matrix_view_input& in = inputs[j];
        const uint64_t in_size = static_cast<uint64_t>(tpu_data_type_size(in.dtype));
        tpu_gdma_matrix_S2L(in.buffer[i % 2], in.addr + i * section * in_size, 1,
                            static_cast<int>(len(i)), cols, 1, in.dtype);
      }
    if (i >= 1 && i - 1 < k) {
      const uint64_t s = i - 1;
      // A short last section still computes whole rows: 2000 elements at 1008 columns take 2
      // lanes, and the store's length drops the 16 surplus results.
      const int lanes = static_cast<int>((len(s) + cols - 1) / cols);
      const dim4 shape{1, lanes, 1, cols};
      compute(static_cast<int>(s % 2), shape);
    }
    tpu_parallel_end();
  }
}

void matrix_view_pipeline(uint64_t input_addr, uint64_t output_addr, uint64_t count, int cols,
                          data_type_t in_dtype, data_type_t out_dtype,
                          const matrix_view_buffers& buf, const matrix_view_compute& compute) {
  const matrix_view_input in{input_addr, in_dtype, {buf.input[0], buf.input[1]}};
  matrix_view_pipeline_inputs(
      &in, 1, output_addr, out_dtype, buf.output, count, cols,
      [&](int p, const dim4& shape) { compute(buf.input[p], buf.output[p], shape); });
}
