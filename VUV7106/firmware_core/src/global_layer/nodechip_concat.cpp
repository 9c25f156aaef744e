// Global concat: each input is one strided global-to-global copy of its
// rows into its column range of the output rows.
#include <cstdint>
#include <memory>
#include <vector>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "data_move_records.h"
#include "tpu_kernel.h"
#include "tpu_utils.h"

#ifndef FW_MAX_SHAPE_DIMS
#define FW_MAX_SHAPE_DIMS 8
#endif

extern "C" {

// Views the output as outer rows of inner elements, where outer is the product of the extents
// before the axis and inner the product from the axis on. Output {2, 5, 3} on axis 1 gives 2 rows
// of 15. Inputs {2, 2, 3} and {2, 3, 3} then bring m = 6 and m = 9 elements per row, starting at
// elements 0 and 6 of each row.
void nodechip_concat_md(int concat_axis, int shape_size, int input_num, const uint64_t* input_addrs,
                        uint64_t output_addr, const int (*input_shapes)[8], const int* output_shape,
                        const int* is_st_concat_way, data_type_t dtype) {
  const int dsize = tpu_data_type_size(dtype);
  // A negative axis counts from the end: -1 with four dimensions becomes 3.
  if (concat_axis < 0) concat_axis += shape_size;
  QY_API_ASSERT(concat_axis >= 0 && concat_axis < shape_size);
  QY_API_ASSERT(shape_size <= FW_MAX_SHAPE_DIMS);
  int64_t outer = 1, inner = 1;
  for (int i = 0; i < concat_axis; ++i) outer *= output_shape[i];
  for (int i = concat_axis; i < shape_size; ++i) inner *= output_shape[i];
  uint64_t offset = 0;
  for (int k = 0; k < input_num; ++k) {
    int64_t m = 1;
    for (int i = concat_axis; i < shape_size; ++i) m *= input_shapes[k][i];
    // An input flagged 1 gets no copy, so its columns of the output keep what they already hold. A
    // null flag array copies every input.
    if (is_st_concat_way == nullptr || is_st_concat_way[k] != 1) {
      const dim4 shape = {1, 1, static_cast<int>(outer), static_cast<int>(m)};
      dim4 src_stride;
      tpu_continuous_stride(&src_stride, &shape);
      // The source rows are packed m apart, while in the output a row starts every inner elements.
      // The two outer strides move nothing, as those extents are 1.
      const dim4 dst_stride = {static_cast<int>(outer * inner), static_cast<int>(outer * inner),
                               static_cast<int>(inner), 1};
      tpu_gdma_cpy_S2S(output_addr + offset, input_addrs[k], &shape, &dst_stride, &src_stride,
                       dtype);
    }
    // The offset is in bytes while the strides count elements. It moves on for a skipped input
    // too, or the later inputs would land in the wrong columns.
    offset += static_cast<uint64_t>(m) * dsize;
  }
}

// Every input must have the output's rank and extents off the axis, and the
// inputs' extents on the axis must add up to the output's: the copies write
// inside the output only then.
void api_concat_global(const local_tensor_spec* inputs, const local_tensor_spec* outputs,
                       void* param) {
  const concat_global_spec_t* p = static_cast<const concat_global_spec_t*>(param);
  const int input_num = p->common.input_num;
  // This has to come before inputs[0] is read for the rank.
  QY_API_CHECK_ALWAYS(input_num > 0);
  const int dims = inputs[0].dims;
  QY_API_CHECK_ALWAYS(dims > 0 && dims <= FW_MAX_SHAPE_DIMS);
  // The axis is resolved here because the checks below index shapes with it; the kernel then
  // receives it already non-negative.
  int axis = p->common.concat_axis;
  if (axis < 0) axis += dims;
  QY_API_CHECK_ALWAYS(axis >= 0 && axis < dims);
  QY_API_CHECK_ALWAYS(outputs[0].dims == dims);
  std::vector<uint64_t> addrs(input_num);
  std::unique_ptr<int[][8]> shapes(new int[input_num][8]);
  // A 64-bit sum, so that many large extents cannot overflow before the comparison with the
  // output.
  int64_t along = 0;
  for (int k = 0; k < input_num; ++k) {
    const local_tensor_spec& in = inputs[k];
    QY_API_CHECK_ALWAYS(in.dims == dims);
    for (int i = 0; i < dims; ++i) {
      QY_API_CHECK_ALWAYS(in.shape[i] > 0);
      QY_API_CHECK_ALWAYS(i == axis || in.shape[i] == outputs[0].shape[i]);
    }
    along += in.shape[axis];
    addrs[k] = in.addr;
    // The kernel takes rows of exactly eight extents; those past the rank are zeroed and it does
    // not read them.
    for (int i = 0; i < 8; ++i) shapes[k][i] = i < dims ? in.shape[i] : 0;
  }
  QY_API_CHECK_ALWAYS(along == outputs[0].shape[axis]);
  nodechip_concat_md(axis, dims, input_num, addrs.data(), outputs[0].addr, shapes.get(),
                     outputs[0].shape, p->is_st_concat_way, tpu_type_convert(inputs[0].dtype));
}

}  // extern "C"
