// Shape and data-movement builders of the unified family: rearranging,
// slicing, joining, padding, resizing, pooling and reducing tensors, and
// producing shapes and constants. Reshape, pad and strided slice take their
// parameters either as constants or, with more than one input, as tensors
// that the builder declares itself.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "qycompiler_builder_args.h"
#include "qycompiler_if_guard.h"
#include "qycompiler_if_lite.h"
#include "qycompiler_if_shape.h"
#include "qycompiler_if_unified_datatype.h"
#include "qycompiler_log.h"
#include "qycompiler_net.h"
#include "qycompiler_net_interface.h"
#include "qycompiler_net_interface_layers.h"
#include "qycompiler_net_interface_shape.h"
#include "qycompiler_unified_records.h"

namespace qycompiler {

namespace {

struct unified_io {
  std::vector<int> in_shape, out_shape;
  std::string in_name, out_name;
};

unified_io unified_io_info(const DataInfo& input, const DataInfo& output, const char* entry) {
  check_unified_record(input, "input", entry);
  check_unified_record(output, "output", entry);
  unified_io io;
  common_proc_io_info(io.in_shape, io.out_shape, io.in_name, io.out_name, input.shape, input.dim,
                      input.name, output.shape, output.dim, output.name);
  return io;
}

// Declares an operand that a by-name layer reads, with its data when given.
void declare_operand(void* handle, const DataInfo& d, bool with_data, const char* what,
                     const char* entry) {
  check_unified_record(d, what, entry);
  qy_user_tensor_t t;
  t.tensor_type = 0;
  t.data_type = d.data_type;
  t.shape = d.shape;
  t.dims = d.dim;
  if (with_data) {
    QY_ASSERT(d.data != nullptr, "%s: the %s '%s' has no data", entry, what, d.name);
    qy_set_input_param_and_data(handle, d.name, &t, d.data);
  } else {
    qy_set_input_param(handle, d.name, &t);
  }
}

// The interpolation mode of a (platform, method) pair; 2 for any other pair.
struct interp_mode_row {
  int platform, method, mode;
};
constexpr interp_mode_row kInterpModes[] = {
    {0, 0, 2}, {0, 1, 0}, {1, 0, 3}, {1, 1, 1}, {2, 0, 5}, {2, 1, 4}, {3, 1, 6}, {4, 0, 7},
};
constexpr int kInterpDefaultMode = 2;

int interp_mode(int platform, int method) {
  for (const interp_mode_row& r : kInterpModes) {
    if (r.platform == platform && r.method == method) return r.mode;
  }
  return kInterpDefaultMode;
}

}  // namespace

}  // namespace qycompiler

using namespace qycompiler;

extern "C" {

void add_reshape_layer_unified(void* handle, int* new_shape, int input_num, DataInfo input,
                               DataInfo shape_tensor, DataInfo output) {
  const char* e = "add_reshape_layer_unified";
  flat_call(e, [&] {
    qycompiler_net* net = flat_net(handle, e);
    check_unified_record(input, "input", e);
    check_unified_record(output, "output", e);
    if (input_num == 1) {
      const std::vector<int> shape = flat_shape(new_shape, output.dim, "new shape", e);
      qycompiler_net_inf_reshape(input.name, input.shape, input.dim, output.name, shape.data(),
                                 output.dim, input.data_type, net);
      return;
    }
    check_unified_record(shape_tensor, "shape tensor", e);
    qy_add_shape_assign_layer(handle, input.name, shape_tensor.name, output.name);
    declare_operand(handle, input, false, "input", e);
    declare_operand(handle, shape_tensor, true, "shape tensor", e);
  });
}

void add_permute_layer_unified(void* handle, int* order, DataInfo input, DataInfo output) {
  const char* e = "add_permute_layer_unified";
  flat_call(e, [&] {
    qycompiler_net* net = flat_net(handle, e);
    const unified_io io = unified_io_info(input, output, e);
    const std::vector<int> ord = flat_ints(order, input.dim, MAX_SHAPE_DIMS, "order", e);
    qycompiler_net_inf_permute(io.in_shape, io.out_shape, io.in_name, io.out_name, ord.data(), net,
                               input.data_type);
  });
}

void add_transpose_layer_unified(void* handle, int* order, DataInfo input, DataInfo output) {
  const char* e = "add_transpose_layer_unified";
  flat_call(e, [&] {
    qycompiler_net* net = flat_net(handle, e);
    check_unified_record(input, "input", e);
    check_unified_record(output, "output", e);
    const std::vector<int> ord = flat_ints(order, input.dim, MAX_SHAPE_DIMS, "order", e);
    qycompiler_net_inf_transpose(input.name, input.shape, input.dim, input.data_type, output.name,
                                 nullptr, ord.data(), net);
  });
}

void add_tile_layer_unified(void* handle, int tiles_are_const, char* tile_name, int* tiles,
                            int type, DataInfo input, DataInfo output) {
  const char* e = "add_tile_layer_unified";
  flat_call(e, [&] {
    qycompiler_net* net = flat_net(handle, e);
    check_unified_record(input, "input", e);
    check_unified_record(output, "output", e);
    qycompiler_net_inf_tile(input.name, input.shape, input.dim, input.is_coeff,
                            static_cast<const float*>(input.data), tiles_are_const, tile_name,
                            tiles, output.name, net, type, input.data_type, output.data_type);
  });
}

void add_expand_layer_unified(void* handle, int shape_is_const, char* shape_name, int unused,
                              DataInfo input, DataInfo output) {
  const char* e = "add_expand_layer_unified";
  (void)unused;
  flat_call(e, [&] {
    qycompiler_net* net = flat_net(handle, e);
    check_unified_record(input, "input", e);
    check_unified_record(output, "output", e);
    qycompiler_net_inf_expand(input.name, input.shape, input.dim, input.is_coeff,
                              static_cast<const float*>(input.data), shape_is_const, shape_name,
                              output.shape, output.dim, output.name, input.data_type, net, 0);
  });
}

void add_expand_dims_layer_unified(void* handle, int axis, int ndims, DataInfo input,
                                   DataInfo output) {
  const char* e = "add_expand_dims_layer_unified";
  flat_call(e, [&] {
    qycompiler_net* net = flat_net(handle, e);
    check_unified_record(input, "input", e);
    check_unified_record(output, "output", e);
    qycompiler_net_inf_expand_ndims(input.name, input.shape, input.dim, nullptr, input.data_type,
                                    axis, ndims, output.name, net);
  });
}

void add_squeeze_layer_unified(void* handle, int* axes, int axis_num, DataInfo input,
                               DataInfo output) {
  const char* e = "add_squeeze_layer_unified";
  flat_call(e, [&] {
    qycompiler_net* net = flat_net(handle, e);
    check_unified_record(input, "input", e);
    check_unified_record(output, "output", e);
    const std::vector<int> ax = flat_ints(axes, axis_num, MAX_SHAPE_DIMS, "axes", e);
    qycompiler_net_inf_squeeze(input.name, input.shape, input.dim, input.data_type, ax.data(),
                               axis_num, output.name, net);
  });
}

void add_concat_layer_unified(void* handle, DataInfo* inputs, int input_num, int axis,
                              DataInfo output) {
  const char* e = "add_concat_layer_unified";
  flat_call(e, [&] {
    qycompiler_net* net = flat_net(handle, e);
    QY_ASSERT(input_num > 0 && inputs != nullptr, "%s: %d inputs at %p", e, input_num,
              static_cast<const void*>(inputs));
    check_unified_record(output, "output", e);
    shape_list_t shapes;
    name_list_t names;
    std::vector<DATA_TYPE_T> dtypes;
    std::vector<int> scales, rshifts;
    bool requant = false;
    for (int i = 0; i < input_num; ++i) {
      const DataInfo& d = inputs[i];
      check_unified_record(d, "input", e);
      const unified_tensor t = unified_info(d);
      shapes.push_back(t.shape);
      names.push_back(t.name);
      dtypes.push_back(d.data_type);
      scales.push_back(d.scale);
      rshifts.push_back(d.rshift_num);
      requant |= d.scale != 1 || d.rshift_num != 0;
    }
    // Identity inputs only: no requantisation lists at all.
    if (!requant) {
      scales.clear();
      rshifts.clear();
    }
    qycompiler_net_inf_concat(shapes, unified_info(output).shape, names, output.name, axis, net,
                              dtypes, output.data_type, rshifts, scales);
  });
}

void add_split_layer_unified(void* handle, DataInfo input, DataInfo* outputs, int output_num,
                             int input_dims, int axis, int* sizes, int split_num) {
  const char* e = "add_split_layer_unified";
  flat_call(e, [&] {
    qycompiler_net* net = flat_net(handle, e);
    check_unified_record(input, "input", e);
    QY_ASSERT(output_num > 0 && outputs != nullptr, "%s: %d outputs at %p", e, output_num,
              static_cast<const void*>(outputs));
    for (int i = 0; i < output_num; ++i) check_unified_record(outputs[i], "output", e);
    if (output_num == 1) {
      // A reshape keeping every extent, typed as the input: an input that
      // no layer declared before would otherwise be made FP32.
      const unified_tensor in = unified_info(input);
      const std::vector<int> keep(in.shape.size(), 0);
      qycompiler_net_inf_reshape(input.name, in.shape.data(), static_cast<int>(in.shape.size()),
                                 outputs[0].name, keep.data(), static_cast<int>(keep.size()),
                                 input.data_type, net);
      return;
    }
    shape_list_t shapes;
    name_list_t names;
    for (int i = 0; i < output_num; ++i) {
      const unified_tensor t = unified_info(outputs[i]);
      shapes.push_back(t.shape);
      names.push_back(t.name);
    }
    const std::vector<int> split_sizes =
        flat_ints(sizes, split_num, std::numeric_limits<int>::max(), "sizes", e);
    qycompiler_net_inf_split_tf(unified_info(input).shape, shapes, input.name, names, input_dims,
                                axis, split_sizes.data(), split_num, net, input.data_type,
                                outputs[0].data_type);
  });
}

void add_interleave_layer_unified(void* handle, const std::vector<DataInfo>& inputs, int axis,
                                  int step, DataInfo output) {
  const char* e = "add_interleave_layer_unified";
  flat_call(e, [&] {
    qycompiler_net* net = flat_net(handle, e);
    QY_ASSERT(!inputs.empty(), "%s: no inputs", e);
    check_unified_record(output, "output", e);
    shape_list_t shapes;
    name_list_t names;
    for (const DataInfo& d : inputs) {
      check_unified_record(d, "input", e);
      const unified_tensor t = unified_info(d);
      shapes.push_back(t.shape);
      names.push_back(t.name);
    }
    qycompiler_net_inf_interleave(shapes, unified_info(output).shape, names, output.name, axis,
                                  step, net, inputs[0].data_type, output.data_type);
  });
}

void add_pad_layer_unified(void* handle, int* paddings, float pad_value, int pad_mode,
                           int input_num, DataInfo input, DataInfo paddings_tensor,
                           DataInfo output) {
  const char* e = "add_pad_layer_unified";
  flat_call(e, [&] {
    qycompiler_net* net = flat_net(handle, e);
    if (input_num == 1) {
      const unified_io io = unified_io_info(input, output, e);
      QY_ASSERT(input.dim <= 5, "%s '%s': constant paddings of a %d-D input, at most 5-D", e,
                output.name, input.dim);
      const int pairs = input.dim <= 4 ? 4 : 5;
      const std::vector<int> p = flat_ints(paddings, 2 * pairs, 2 * pairs, "paddings", e);
      int table[5][2] = {};
      for (int i = 0; i < pairs; ++i) {
        table[i][0] = p[2 * i];
        table[i][1] = p[2 * i + 1];
      }
      qycompiler_net_inf_pad_in_parts(io.in_shape, io.out_shape, io.in_name, io.out_name, table,
                                      pad_value, pad_mode, net, input.data_type, output.data_type);
      return;
    }
    check_unified_record(input, "input", e);
    check_unified_record(paddings_tensor, "paddings tensor", e);
    check_unified_record(output, "output", e);
    qy_add_pad_layer(handle, input.name, paddings_tensor.name, output.name, pad_mode, pad_value);
    declare_operand(handle, input, false, "input", e);
    declare_operand(handle, paddings_tensor, true, "paddings tensor", e);
  });
}

void add_stride_slice_layer_unified(void* handle, int input_num, int begin_mask, int end_mask,
                                    int* begin, int* end, DataInfo input, DataInfo begin_tensor,
                                    DataInfo end_tensor, DataInfo stride_tensor, DataInfo output,
                                    int* stride) {
  const char* e = "add_stride_slice_layer_unified";
  flat_call(e, [&] {
    qycompiler_net* net = flat_net(handle, e);
    QY_ASSERT(input_num == 1 || input_num == 4, "input num:%d should be 1 or 4", input_num);
    check_unified_record(input, "input", e);
    check_unified_record(output, "output", e);
    if (input_num == 1) {
      const std::vector<int> b = flat_ints(begin, input.dim, MAX_SHAPE_DIMS, "begin", e);
      const std::vector<int> en = flat_ints(end, input.dim, MAX_SHAPE_DIMS, "end", e);
      const std::vector<int> s = flat_ints(stride, input.dim, MAX_SHAPE_DIMS, "stride", e);
      qycompiler_net_inf_stride_slice(input.name, input.shape, input.dim, output.name, b.data(),
                                      en.data(), s.data(), input.dim, begin_mask, end_mask, 0, 0, 0,
                                      net, input.data_type, output.data_type);
      return;
    }
    check_unified_record(begin_tensor, "begin tensor", e);
    check_unified_record(end_tensor, "end tensor", e);
    check_unified_record(stride_tensor, "stride tensor", e);
    qy_add_stride_slice_layer(handle, input.name, begin_tensor.name, end_tensor.name,
                              stride_tensor.name, output.name, begin_mask, end_mask, 0, 0, 0);
    declare_operand(handle, input, input.data_type == DTYPE_INT32, "input", e);
    declare_operand(handle, begin_tensor, true, "begin tensor", e);
    declare_operand(handle, end_tensor, true, "end tensor", e);
    declare_operand(handle, stride_tensor, true, "stride tensor", e);
  });
}

void add_space_to_batch_layer_unified(void* handle, int* block, int* paddings, DataInfo input,
                                      DataInfo output) {
  const char* e = "add_space_to_batch_layer_unified";
  flat_call(e, [&] {
    qycompiler_net* net = flat_net(handle, e);
    check_unified_record(input, "input", e);
    check_unified_record(output, "output", e);
    qycompiler_net_inf_space2batch(input.name, input.shape, input.dim, 0, "", block, 0, "",
                                   paddings, output.name, net, input.data_type, output.data_type);
  });
}

void add_batch_to_space_layer_unified(void* handle, int* block, int* crops, DataInfo input,
                                      DataInfo output) {
  const char* e = "add_batch_to_space_layer_unified";
  flat_call(e, [&] {
    qycompiler_net* net = flat_net(handle, e);
    check_unified_record(input, "input", e);
    check_unified_record(output, "output", e);
    qycompiler_net_inf_batch2space(input.name, input.shape, input.dim, 0, "", block, 0, "", crops,
                                   output.name, net, input.data_type, output.data_type);
  });
}

void add_channel_shift_layer_unified(void* handle, int direction, int shift_num, DataInfo input,
                                     DataInfo output) {
  const char* e = "add_channel_shift_layer_unified";
  flat_call(e, [&] {
    qycompiler_net* net = flat_net(handle, e);
    check_unified_record(input, "input", e);
    QY_ASSERT(output.name != nullptr, "%s: the output has no name", e);
    // The output keeps the input's shape; the record's shape is not read.
    const unified_tensor in = unified_info(input);
    qycompiler_net_inf_channel_shift(in.shape, in.shape, in.name, output.name, direction, shift_num,
                                     net, input.data_type, output.data_type);
  });
}

void add_upsample_layer_unified(void* handle, int size, DataInfo input, DataInfo output) {
  const char* e = "add_upsample_layer_unified";
  flat_call(e, [&] {
    qycompiler_net* net = flat_net(handle, e);
    const unified_io io = unified_io_info(input, output, e);
    qycompiler_net_inf_upsample(io.in_shape, io.out_shape, io.in_name, io.out_name, size, net,
                                input.data_type, output.data_type);
  });
}

void add_interp_layer_unifined(void* handle, int pad_bag, int pad_end, int platform, int method,
                               bool align_corners, DataInfo input, DataInfo output,
                               bool half_pixel_centers) {
  const char* e = "add_interp_layer_unifined";
  flat_call(e, [&] {
    qycompiler_net* net = flat_net(handle, e);
    check_unified_record(input, "input", e);
    check_unified_record(output, "output", e);
    qycompiler_net_inf_interp(input.shape, input.dim, input.name, 1, output.shape, output.dim,
                              nullptr, output.name, pad_bag, pad_end, align_corners ? 1 : 0,
                              half_pixel_centers ? 1 : 0, interp_mode(platform, method),
                              input.data_type, net);
  });
}

void add_pooling_layer_unified(void* handle, DataInfo input, const std::vector<DataInfo>& outputs,
                               int kh, int kw, int pad_top, int pad_bottom, int pad_left,
                               int pad_right, int stride_h, int stride_w, int is_avg, int avg_mode,
                               int is_global, int ceil_mode, float* mask_coeff) {
  const char* e = "add_pooling_layer_unified";
  flat_call(e, [&] {
    qycompiler_net* net = flat_net(handle, e);
    check_unified_record(input, "input", e);
    QY_ASSERT(!outputs.empty(), "%s: no outputs", e);
    shape_list_t shapes;
    name_list_t names;
    for (const DataInfo& d : outputs) {
      check_unified_record(d, "output", e);
      const unified_tensor t = unified_info(d);
      shapes.push_back(t.shape);
      names.push_back(t.name);
    }
    qycompiler_net_inf_pooling(
        unified_info(input).shape, shapes, input.name, names, kh, kw, pad_top, pad_bottom, pad_left,
        pad_right, stride_h, stride_w, is_avg == 1, avg_mode == 1, is_global != 0, ceil_mode,
        names[0], mask_coeff, net, input.data_type, outputs[0].data_type, 1, 0, 0, 1, 1, 0);
  });
}

void add_reduce_full_layer_unified(void* handle, int keep_dims, int axis_num, int* axes, int method,
                                   DataInfo input, DataInfo output) {
  const char* e = "add_reduce_full_layer_unified";
  flat_call(e, [&] {
    qycompiler_net* net = flat_net(handle, e);
    check_unified_record(input, "input", e);
    check_unified_record(output, "output", e);
    const std::vector<int> ax = flat_ints(axes, axis_num, MAX_SHAPE_DIMS, "axes", e);
    qycompiler_net_inf_reduce_full(input.name, output.name, input.shape, input.dim, method,
                                   keep_dims, ax.data(), axis_num, input.data_type,
                                   output.data_type, net, 1.0f, 1.0f);
  });
}

void add_shape_fetch_layer_unified(void* handle, QyShapeFetchParam* param, DataInfo input,
                                   DataInfo output) {
  const char* e = "add_shape_fetch_layer_unified";
  flat_call(e, [&] {
    qycompiler_net* net = flat_net(handle, e);
    QY_ASSERT(param != nullptr, "%s: the shape fetch parameters are null", e);
    check_unified_record(input, "input", e);
    check_unified_record(output, "output", e);
    const std::string ref = fitting_name(std::string(output.name) + "@shaperef", e);
    qycompiler_net_inf_shape_ref(input.name, input.shape, input.dim, input.data_type, ref.c_str(),
                                 net, input.is_coeff != 0);
    add_shape_slice_layer(handle, ref.c_str(), param->begin_axis, param->end_axis, param->step,
                          output.name);
  });
}

void add_number_like_layer_unified(void* handle, DataInfo input, DataInfo value, DataInfo output) {
  const char* e = "add_number_like_layer_unified";
  flat_call(e, [&] {
    check_unified_record(input, "input", e);
    QY_ASSERT(output.name != nullptr, "%s: the output has no name", e);
    QY_ASSERT(value.data != nullptr, "%s '%s': the value has no data", e, output.name);
    add_number_like_layer_v2(handle, input.name, input.shape, input.dim, output.name, value.data,
                             value.data_type);
  });
}

void add_sequence_gen_layer_unifined(void* handle, DataInfo* input, DataInfo* output) {
  const char* e = "add_sequence_gen_layer_unifined";
  flat_call(e, [&] {
    QY_ASSERT(input != nullptr && output != nullptr, "%s: a tensor record is null", e);
    check_unified_record(*input, "input", e);
    check_unified_record(*output, "output", e);
    qy_add_sequence_gen_layer(handle, input->name, output->name, output->data_type == DTYPE_FP32);
    declare_operand(handle, *input, true, "input", e);
  });
}

void add_const_data_layer_unified(void* handle, DataInfo input) {
  const char* e = "add_const_data_layer_unified";
  flat_call(e, [&] {
    qycompiler_net* net = flat_net(handle, e);
    check_unified_record(input, "input", e);
    qycompiler_net_inf_coeff_layer(input.name, input.shape, input.data, input.dim, input.data_type,
                                   net);
  });
}

}  // extern "C"
