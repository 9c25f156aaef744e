// The matrix view over banks: a flat tensor moved in sections of fewer than
// 0x10000 elements, each spread over the lanes `cols` elements per lane, in a
// three-stage ping-pong pipeline (store of section i - 2, load of section i,
// compute of section i - 1 in each parallel section).
#ifndef MATRIX_VIEW_H_
#define MATRIX_VIEW_H_

#include <stdint.h>

#include <functional>

#include "tpu_kernel.h"

// Element count of a shape of at most eight non-negative dimensions (1 for
// none); other shapes end the process.
uint64_t matrix_view_count(const int32_t* shape, int32_t dims);

// Lane width of the sections of a tensor of `count` elements: whole EU rows
// of the loaded type (eu), bounded so that a section of the type with the
// larger EU count (bound_eu) stays under 0x10000 elements.
int matrix_view_cols(uint64_t count, int eu, int bound_eu);

// compute(input buffer, output buffer, shape {1, ceil(L / cols), 1, cols}).
using matrix_view_compute = std::function<void(uint32_t, uint32_t, const dim4&)>;

struct matrix_view_buffers {
  uint32_t input[2];
  uint32_t output[2];
};

// Loads with in_dtype and stores with out_dtype; count 0 emits nothing.
void matrix_view_pipeline(uint64_t input_addr, uint64_t output_addr, uint64_t count, int cols,
                          data_type_t in_dtype, data_type_t out_dtype,
                          const matrix_view_buffers& buffers, const matrix_view_compute& compute);

// Several inputs of one element count, each in its own type and ping-pong
// buffers, loaded in order; compute(parity, shape) works on the buffers of
// that parity (the inputs' and output's).
struct matrix_view_input {
  uint64_t addr;
  data_type_t dtype;
  uint32_t buffer[2];
};
using matrix_view_compute_at = std::function<void(int, const dim4&)>;
void matrix_view_pipeline_inputs(const matrix_view_input* inputs, int input_num,
                                 uint64_t output_addr, data_type_t out_dtype,
                                 const uint32_t output_buffers[2], uint64_t count, int cols,
                                 const matrix_view_compute_at& compute);

#endif  // MATRIX_VIEW_H_
