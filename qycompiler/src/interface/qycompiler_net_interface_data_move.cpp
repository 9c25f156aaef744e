// Layers that move or re-describe data: reshape, flatten, squeeze, expand
// dims, permute, transpose, reorg, concat, split, slice, crop and pad.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "pad_limits.h"
#include "qycompiler_builder_args.h"
#include "qycompiler_common.h"
#include "qycompiler_if.h"
#include "qycompiler_if_guard.h"
#include "qycompiler_net.h"
#include "qycompiler_net_interface.h"
#include "qycompiler_net_interface_layers.h"
#include "qycompiler_utils.h"

namespace qycompiler {

namespace {

constexpr int MAX_SPLIT_OUTPUT_NUM = 8;

// A raw shape array from a record-builder caller, checked before it is read.
void check_raw_shape(const char* name, const int* shape, int dims) {
  QY_ASSERT(name != nullptr, "a tensor name is null");
  QY_ASSERT(dims <= MAX_SHAPE_DIMS, "tensor '%s' has %d dims, at most MAX_SHAPE_DIMS:8", name,
            dims);
  QY_ASSERT(dims <= 0 || shape != nullptr, "tensor '%s' has invalid shape", name);
}

void check_int_array(const int* values, int n, int max_n, const char* what, const char* layer) {
  QY_ASSERT(n >= 0 && n <= max_n, "layer '%s': %s count %d, expected 0 to %d", layer, what, n,
            max_n);
  QY_ASSERT(n == 0 || values != nullptr, "layer '%s': %s is null", layer, what);
}

void record_user_neuron(NetGraph* graph, const std::string& name, DATA_TYPE_T dtype,
                        const std::vector<int>& shape) {
  std::vector<int32_t> dims(shape.begin(), shape.end());
  qy_user_tensor_t info;
  info.tensor_type = QYNET_NEURON;
  info.data_type = dtype;
  info.shape = dims.data();
  info.dims = static_cast<int32_t>(dims.size());
  graph->set_user_tensor_info(name.c_str(), &info);
}

}  // namespace

void qycompiler_net_inf_reshape(const char* input_name, const int* input_shape, int input_shape_dim,
                                const char* output_name, const int* new_shape, int new_shape_dim,
                                DATA_TYPE_T dtype, qycompiler_net* net) {
  check_raw_shape(input_name, input_shape, input_shape_dim);
  check_int_array(new_shape, new_shape_dim, MAX_SHAPE_DIMS, "new shape", output_name);
  int resolved[MAX_SHAPE_DIMS];
  const int resolved_dims =
      reshape_helper(input_shape, input_shape_dim, new_shape, new_shape_dim, resolved, 0);
  tensor_list_t ins;
  tensor_list_t outs;
  tensor_param* existed = try_to_get_existed_tensor_param(input_name, net);
  if (existed != nullptr && is_COEFF(existed->tensor_type)) {
    // A constant is reshaped now: its data under the resolved shape.
    layer_param param(QYNET_COEFF_LAYER);
    tensor_param* out = common_insert_tensor(outs, output_name, existed);
    out->dims = resolved_dims;
    for (int i = 0; i < MAX_SHAPE_DIMS; ++i) out->shape[i] = i < resolved_dims ? resolved[i] : 1;
    net->net_graph_add_layer(param, ins, outs);
    return;
  }
  layer_param param(QYNET_RESHAPE);
  reshape_layer_param& rp = param.layer_param_u.reshape_param;
  rp.new_shape_size = new_shape_dim;
  for (int i = 0; i < new_shape_dim; ++i) rp.new_shape[i] = new_shape[i];
  rp.reserved = -1;
  insert_neuron_tensor_c(ins, input_name, input_shape, input_shape_dim, dtype, 0);
  common_insert_tensor(outs, output_name, nullptr);
  net->net_graph_add_layer(param, std::move(ins), std::move(outs));
}

void qycompiler_net_inf_squeeze(const char* input_name, const int* input_shape, int input_shape_dim,
                                DATA_TYPE_T dtype, const int* axis_list, int axis_num,
                                const char* output_name, qycompiler_net* net) {
  check_raw_shape(input_name, input_shape, input_shape_dim);
  check_int_array(axis_list, axis_num, MAX_SHAPE_DIMS, "axis list", output_name);
  layer_param param(QYNET_SQUEEZE_DIM);
  squeeze_dim_layer_param& sp = param.layer_param_u.squeeze_dim_param;
  for (int i = 0; i < axis_num; ++i) sp.axis_list[i] = axis_list[i];
  sp.axis_num = axis_num;
  tensor_list_t ins;
  tensor_list_t outs;
  insert_neuron_tensor_c(ins, input_name, input_shape, input_shape_dim, dtype, 0);
  common_insert_tensor(outs, output_name, nullptr);
  net->net_graph_add_layer(param, std::move(ins), std::move(outs));
}

void qycompiler_net_inf_expand_ndims(const char* input_name, const int* input_shape,
                                     int input_shape_dim, const void* data, DATA_TYPE_T dtype,
                                     int axis, int ndims, const char* output_name,
                                     qycompiler_net* net) {
  check_raw_shape(input_name, input_shape, input_shape_dim);
  if (data != nullptr) {
    int expanded[MAX_SHAPE_DIMS];
    const int dims = expand_shape(input_shape, input_shape_dim, axis, ndims, expanded);
    qycompiler_net_inf_coeff_layer(output_name, expanded, data, dims, dtype, net);
    return;
  }
  layer_param param(QYNET_EXPAND_DIM);
  param.layer_param_u.expand_dim_param.axis = axis;
  param.layer_param_u.expand_dim_param.ndims = ndims;
  tensor_list_t ins;
  tensor_list_t outs;
  insert_neuron_tensor_c(ins, input_name, input_shape, input_shape_dim, dtype, 0);
  common_insert_tensor(outs, output_name, nullptr);
  net->net_graph_add_layer(param, std::move(ins), std::move(outs));
}

void qycompiler_net_inf_permute(const std::vector<int>& input_shape,
                                const std::vector<int>& output_shape, const std::string& input_name,
                                const std::string& output_name, const int* order,
                                qycompiler_net* net, DATA_TYPE_T dtype) {
  QY_ASSERT(order != nullptr, "permute '%s': the order is null", output_name.c_str());
  layer_param param(QYNET_PERMUTE);
  for (int i = 0; i < 4; ++i) param.layer_param_u.permute_param.permute_order[i] = order[i];
  add_neuron_io_layer(param, input_shape, input_name, dtype, output_shape, output_name,
                      dtype, net);
}

void qycompiler_net_inf_transpose(const char* input_name, const int* input_shape,
                                  int input_shape_dim, DATA_TYPE_T dtype, const char* output_name,
                                  const char* order_name, const int* order_data,
                                  qycompiler_net* net) {
  QY_ASSERT(order_name != nullptr || order_data != nullptr,
            "order_name:%s or order_data shouldn't be null",
            order_name != nullptr ? order_name : "(null)");
  check_raw_shape(input_name, input_shape, input_shape_dim);
  layer_param param(QYNET_TRANSPOSE);
  if (order_data != nullptr) {
    for (int i = 0; i < input_shape_dim; ++i) {
      param.layer_param_u.transpose_param.order[i] = order_data[i];
    }
  }
  tensor_list_t ins;
  tensor_list_t outs;
  insert_neuron_tensor_c(ins, input_name, input_shape, input_shape_dim, dtype, 0);
  if (order_name != nullptr) common_insert_tensor(ins, order_name, nullptr);
  common_insert_tensor(outs, output_name, nullptr);
  net->net_graph_add_layer(param, std::move(ins), std::move(outs));
}

void qycompiler_net_inf_reorg(const std::vector<int>& input_shape,
                              const std::vector<int>& output_shape, const std::string& input_name,
                              const std::string& output_name, int stride, bool reverse,
                              qycompiler_net* net, DATA_TYPE_T dtype) {
  layer_param param(QYNET_REORG);
  reorg_layer_param& rp = param.layer_param_u.reorg_param;
  rp.stride = stride;
  rp.reverse = reverse ? 1 : 0;
  if (reverse) {
    rp.out_split_c = 1;
    rp.out_merge_c = 1;
  } else {
    // The merge count divides by the height: it must exist and be non-zero.
    QY_ASSERT(input_shape.size() >= 3 && input_shape[2] > 0,
              "reorg '%s': input dims %zu, height %d", output_name.c_str(), input_shape.size(),
              input_shape.size() >= 3 ? input_shape[2] : 0);
    rp.out_split_c = stride * stride;
    rp.out_merge_c = lcm(input_shape[2], stride * stride) / input_shape[2];
  }
  // The input typed as asked: one no layer declared before would be made
  // FP32. The output follows it through inference.
  (void)output_shape;
  tensor_list_t ins;
  tensor_list_t outs;
  insert_neuron_tensor(ins, input_shape, input_name, dtype, 0);
  common_insert_tensor(outs, output_name.c_str(), nullptr);
  net->net_graph_add_layer(param, std::move(ins), std::move(outs));
}

void qycompiler_net_inf_concat(const shape_list_t& input_shapes,
                               const std::vector<int>& output_shape, const name_list_t& input_names,
                               const std::string& output_name, int concat_axis, qycompiler_net* net,
                               const std::vector<DATA_TYPE_T>& input_dtypes,
                               DATA_TYPE_T output_dtype, const std::vector<int>& rshifts,
                               const std::vector<int>& scales) {
  const size_t n = input_names.size();
  QY_ASSERT(input_shapes.size() == n, "concat '%s': %zu input shapes for %zu inputs",
            output_name.c_str(), input_shapes.size(), n);
  QY_ASSERT(input_dtypes.empty() || input_dtypes.size() >= n,
            "concat '%s': %zu input data types for %zu inputs", output_name.c_str(),
            input_dtypes.size(), n);
  std::vector<bool> rescaled(n, false);
  if (!rshifts.empty() && !scales.empty() && n > 1) {
    QY_ASSERT(rshifts.size() >= n && scales.size() >= n && input_dtypes.size() >= n,
              "concat '%s': %zu rshifts, %zu scales and %zu data types for %zu inputs",
              output_name.c_str(), rshifts.size(), scales.size(), input_dtypes.size(), n);
    for (size_t i = 0; i < n; ++i) {
      const bool plain = rshifts[i] >= 0 && rshifts[i] < 31 &&
                         (int64_t{1} << rshifts[i]) == scales[i] && input_dtypes[i] == output_dtype;
      if (plain) continue;
      rescaled[i] = true;
      qycompiler_net_inf_mulshift(input_shapes[i], input_shapes[i], input_names[i],
                                  input_names[i] + "_concat_scale", scales[i], rshifts[i], net,
                                  input_dtypes[i], output_dtype);
    }
  }
  layer_param param(QYNET_CONCAT);
  param.layer_param_u.concat_param.concat_axis = concat_axis;
  tensor_list_t ins;
  tensor_list_t outs;
  for (size_t i = 0; i < n; ++i) {
    if (input_dtypes.empty()) {
      insert_neuron_tensor(ins, input_shapes[i], input_names[i], DTYPE_FP32, 0);
    } else if (rescaled[i]) {
      insert_neuron_tensor(ins, input_shapes[i], input_names[i] + "_concat_scale", output_dtype, 0);
    } else {
      insert_neuron_tensor(ins, input_shapes[i], input_names[i], input_dtypes[i], 0);
    }
  }
  insert_neuron_tensor(outs, output_shape, output_name, output_dtype, 0);
  net->net_graph_add_layer(param, std::move(ins), std::move(outs));
}

void qycompiler_net_inf_split(const std::vector<int>& input_shape,
                              const shape_list_t& output_shapes, const std::string& input_name,
                              const name_list_t& output_names, qycompiler_net* net,
                              DATA_TYPE_T dtype) {
  NetGraph* graph = net->get_net_graph();
  tensor_param* existed = try_to_get_existed_tensor_param(input_name.c_str(), net);
  if (existed != nullptr && is_COEFF(existed->tensor_type)) {
    // Copies of a constant are constants; the graph grows below, so keep our own copy.
    const tensor_param source = *existed;
    int64_t count = 1;
    for (int v : input_shape) count *= v;
    QY_ASSERT(
        source.host_mem.data() == nullptr || count * get_type_len(source.data_type) <=
                                                 static_cast<int64_t>(source.host_mem.mem_size()),
        "split of constant '%s': shape of %ld elements exceeds its data", input_name.c_str(),
        static_cast<long>(count));
    for (const std::string& out : output_names) {
      qycompiler_net_inf_coeff_layer(out.c_str(), input_shape.data(), source.host_mem.data(),
                                     static_cast<int>(input_shape.size()), source.data_type, net);
    }
    return;
  }
  const DATA_TYPE_T data_type = existed != nullptr ? existed->data_type : dtype;
  for (const std::string& out : output_names) {
    qycompiler_net_inf_identity(input_name.c_str(), out.c_str(), net);
  }
  record_user_neuron(graph, input_name, data_type, input_shape);
}

void qycompiler_net_inf_split_tf(const std::vector<int>& input_shape,
                                 const shape_list_t& output_shapes, const std::string& input_name,
                                 const name_list_t& output_names, int shape_dim, int axis,
                                 const int* split_sizes, int split_num, qycompiler_net* net,
                                 DATA_TYPE_T input_dtype, DATA_TYPE_T output_dtype) {
  if (output_names.size() == 1) {
    qycompiler_net_inf_identity(input_name.c_str(), output_names[0].c_str(), net);
    return;
  }
  QY_ASSERT(output_shapes.size() >= output_names.size(),
            "split '%s': %zu output shapes for %zu outputs", input_name.c_str(),
            output_shapes.size(), output_names.size());
  QY_ASSERT(split_num <= 0 || split_sizes != nullptr, "split '%s': the split sizes are null",
            input_name.c_str());
  layer_param param(QYNET_SPLIT_TF);
  split_tf_layer_param_t& sp = param.layer_param_u.split_tf_layer_param;
  sp.shape_dim = shape_dim;
  sp.axis = axis;
  bool even = split_num > 1;
  for (int i = 1; even && i < split_num; ++i) even = split_sizes[i] == split_sizes[0];
  if (even) {
    sp.split_num = 1;
    sp.split_size[0] = split_num;
  } else {
    // The condition is logged as written: keep its spacing.
    // clang-format off
    QY_ASSERT(split_num<MAX_SPLIT_OUTPUT_NUM,
              "split_num=%d must not be greater than max_output_num=%d\n", split_num,
              MAX_SPLIT_OUTPUT_NUM);
    // clang-format on
    sp.split_num = split_num;
    for (int i = 0; i < split_num; ++i) sp.split_size[i] = split_sizes[i];
  }
  tensor_list_t ins;
  tensor_list_t outs;
  insert_neuron_tensor(ins, input_shape, input_name, input_dtype, 0);
  for (size_t i = 0; i < output_names.size(); ++i) {
    insert_neuron_tensor(outs, output_shapes[i], output_names[i], output_dtype, 0);
  }
  net->net_graph_add_layer(param, std::move(ins), std::move(outs));
}

void qycompiler_net_inf_slice_like(const shape_list_t& input_shapes,
                                   const std::vector<int>& output_shape,
                                   const name_list_t& input_names, const std::string& output_name,
                                   const int* axis_list, int axis_num, qycompiler_net* net,
                                   const std::vector<DATA_TYPE_T>& input_dtypes,
                                   DATA_TYPE_T output_dtype) {
  const shape_list_t& bottom_shape_ = input_shapes;
  const name_list_t& bottom_name_ = input_names;
  QY_ASSERT(axis_num <= MAX_SHAPE_DIMS, "axis_num dims:%d <= MAX_SHAPE_DIMS:8", axis_num);
  QY_ASSERT(bottom_shape_.size() == 2, "bottom_shape_.size():%lu should be 2",
            bottom_shape_.size());
  QY_ASSERT(bottom_name_.size() == 2, "bottom_name_.size():%lu should be 2", bottom_name_.size());
  check_int_array(axis_list, axis_num, MAX_SHAPE_DIMS, "axis list", output_name.c_str());
  QY_ASSERT(input_dtypes.empty() || input_dtypes.size() >= 2,
            "slice like '%s': %zu input data types for 2 inputs", output_name.c_str(),
            input_dtypes.size());
  layer_param param(QYNET_SLICELIKE);
  slicelike_layer_param& sp = param.layer_param_u.slicelike_param;
  for (int i = 0; i < axis_num; ++i) sp.axis[i] = axis_list[i];
  sp.axis_num = axis_num;
  tensor_list_t ins;
  tensor_list_t outs;
  for (size_t i = 0; i < 2; ++i) {
    insert_neuron_tensor(ins, input_shapes[i], input_names[i],
                         input_dtypes.empty() ? DTYPE_FP32 : input_dtypes[i], 0);
  }
  insert_neuron_tensor(outs, output_shape, output_name, output_dtype, 0);
  net->net_graph_add_layer(param, std::move(ins), std::move(outs));
}

void qycompiler_net_inf_stride_slice(const char* input_name, const int* input_shape,
                                     int input_shape_dim, const char* output_name,
                                     const int* begin_index, const int* end_index,
                                     const int* stride, int shape_size, int begin_mask,
                                     int end_mask, int shrink_axis_mask, int new_axis_mask,
                                     int ellipsis_mask, qycompiler_net* net,
                                     DATA_TYPE_T input_dtype, DATA_TYPE_T output_dtype) {
  check_raw_shape(input_name, input_shape, input_shape_dim);
  check_int_array(begin_index, shape_size, MAX_SHAPE_DIMS, "begin index", output_name);
  check_int_array(end_index, shape_size, MAX_SHAPE_DIMS, "end index", output_name);
  check_int_array(stride, shape_size, MAX_SHAPE_DIMS, "stride", output_name);
  layer_param param(QYNET_STRIDESLICE);
  stride_slice_layer_param& sp = param.layer_param_u.stride_slice_param;
  sp.shape_size = shape_size;
  sp.begin_mask = begin_mask;
  sp.end_mask = end_mask;
  for (int i = 0; i < shape_size; ++i) {
    sp.begin_index[i] = begin_index[i];
    sp.end_index[i] = end_index[i];
    sp.stride[i] = stride[i];
  }
  sp.shrink_axis_mask = shrink_axis_mask;
  sp.new_axis_mask = new_axis_mask;
  sp.ellipsis_mask = ellipsis_mask;
  tensor_list_t ins;
  tensor_list_t outs;
  insert_neuron_tensor_c(ins, input_name, input_shape, input_shape_dim, input_dtype, 0);
  common_insert_tensor(outs, output_name, nullptr);
  net->net_graph_add_layer(param, std::move(ins), std::move(outs));
}

void qycompiler_net_inf_crop(const std::vector<int>& input_shape,
                             const std::vector<int>& output_shape, const std::string& input_name,
                             const std::string& shape_ref_name, const std::string& output_name,
                             const std::vector<int>& offsets, unsigned slice_mask,
                             qycompiler_net* net, DATA_TYPE_T dtype) {
  // Shared by every compiler of the process; never reset.
  static int name_count = 0;
  const int crop_offset_len = static_cast<int>(input_shape.size());
  const std::vector<int>& top_shape_ = output_shape;
  QY_ASSERT(static_cast<int>(offsets.size()) >= crop_offset_len,
            "crop '%s': %zu offsets for an input of %d dims", output_name.c_str(), offsets.size(),
            crop_offset_len);
  const bool size_from_output = shape_ref_name == output_name;
  if (size_from_output) {
    QY_ASSERT(crop_offset_len == (int)top_shape_.size(), "crop_offset_len:%d top_shape_ dims:%d",
              crop_offset_len, static_cast<int>(top_shape_.size()));
  }
  const std::string offset_name = input_name + "@crop_offset" + std::to_string(name_count);
  const std::string size_name = input_name + "@crop_size" + std::to_string(name_count);
  ++name_count;

  const int len[1] = {crop_offset_len};
  qycompiler_net_inf_coeff_layer(offset_name.c_str(), len, offsets.data(), 1, DTYPE_INT32, net);
  if (size_from_output) {
    qycompiler_net_inf_coeff_layer(size_name.c_str(), len, output_shape.data(), 1, DTYPE_INT32,
                                   net);
  } else {
    qycompiler_net_inf_shape_ref(shape_ref_name.c_str(), nullptr, -1, DTYPE_UNKNOWN,
                                 size_name.c_str(), net, false);
  }
  qycompiler_net_inf_sizeslice({input_name, offset_name, size_name}, {output_name}, slice_mask,
                               net);
  record_user_neuron(net->get_net_graph(), input_name, dtype, input_shape);
}

void qycompiler_net_inf_pad(const std::vector<int>& input_shape,
                            const std::vector<int>& output_shape, const std::string& input_name,
                            const std::string& output_name, const int paddings[4][2], float pad_val,
                            int pad_mode, qycompiler_net* net, DATA_TYPE_T input_dtype,
                            DATA_TYPE_T output_dtype) {
  layer_param param(QYNET_PAD);
  pad_layer_param& pp = param.layer_param_u.pad_param;
  for (int i = 0; i < 4; ++i) {
    pp.paddings[i][0] = paddings[i][0];
    pp.paddings[i][1] = paddings[i][1];
  }
  pp.pad_val = pad_val;
  pp.pad_mode = pad_mode;
  add_neuron_io_layer(param, input_shape, input_name, input_dtype, output_shape, output_name,
                      output_dtype, net);
}

void qycompiler_net_inf_pad3d(const std::vector<int>& input_shape,
                              const std::vector<int>& output_shape, const std::string& input_name,
                              const std::string& output_name, const int paddings[5][2],
                              float pad_val, int pad_mode, qycompiler_net* net,
                              DATA_TYPE_T input_dtype, DATA_TYPE_T output_dtype) {
  layer_param param(QYNET_PAD3D);
  pad3d_layer_param& pp = param.layer_param_u.pad3d_param;
  for (int i = 0; i < 5; ++i) {
    pp.paddings[i][0] = paddings[i][0];
    pp.paddings[i][1] = paddings[i][1];
  }
  pp.pad_val = pad_val;
  pp.pad_mode = pad_mode;
  add_neuron_io_layer(param, input_shape, input_name, input_dtype, output_shape, output_name,
                      output_dtype, net);
}

// The pad kernels fill a side from at most the input's extent: a constant
// or edge pad past it goes as pads that each fit, every one growing the
// extent the next may fill (an LRN's window over one channel). An edge pad
// of an edge pad repeats the same border element, so the parts compute the
// one pad; a reflection or a wrap of a padded tensor would not, and those
// stay one layer for the kernels' own limits.
void qycompiler_net_inf_pad_in_parts(const std::vector<int>& input_shape,
                                     const std::vector<int>& output_shape,
                                     const std::string& input_name, const std::string& output_name,
                                     const int (*paddings)[2], float pad_val, int pad_mode,
                                     qycompiler_net* net, DATA_TYPE_T input_dtype,
                                     DATA_TYPE_T output_dtype) {
  const int rank = static_cast<int>(input_shape.size());
  int table[5][2] = {};
  for (int a = 0; a < 5; ++a)
    for (int side = 0; side < 2; ++side) table[a][side] = paddings[a][side];
  auto add = [&](const std::vector<int>& from, const std::vector<int>& to, const std::string& src,
                 const std::string& dst, const int(*pads)[2], DATA_TYPE_T to_dtype) {
    if (rank <= 4) {
      qycompiler_net_inf_pad(from, to, src, dst, pads, pad_val, pad_mode, net, input_dtype,
                             to_dtype);
    } else {
      qycompiler_net_inf_pad3d(from, to, src, dst, pads, pad_val, pad_mode, net, input_dtype,
                               to_dtype);
    }
  };
  std::vector<int> from = input_shape;
  std::string src = input_name;
  const bool splits = pad_mode == pad_limits::kConstant || pad_mode == pad_limits::kEdge;
  for (int part = 0; splits; ++part) {
    int step[5][2] = {}, rest[5][2] = {};
    bool past = false;
    std::vector<int> to = from;
    for (int a = 0; a < rank && a < 5; ++a) {
      for (int side = 0; side < 2; ++side) {
        const int left = table[a][side];
        step[a][side] = from[a] > 0 && !pad_limits::side_fits(left, from[a]) ? from[a] : left;
        rest[a][side] = left - step[a][side];
        past = past || rest[a][side] > 0;
      }
      to[a] += step[a][0] + step[a][1];
    }
    if (!past) break;
    const std::string dst = output_name + "$pad_part" + std::to_string(part);
    add(from, to, src, dst, step, input_dtype);
    from = to;
    src = dst;
    for (int a = 0; a < 5; ++a)
      for (int side = 0; side < 2; ++side) table[a][side] = rest[a][side];
  }
  add(from, output_shape, src, output_name, table, output_dtype);
}

}  // namespace qycompiler

using namespace qycompiler;

namespace {

// A caller's array of shapes, names and their dimension counts.
void flat_tensor_lists(int n, const int* const* shapes, const int* dims, const char* const* names,
                       shape_list_t& shape_out, name_list_t& name_out, const char* what,
                       const char* entry) {
  QY_ASSERT(n >= 0, "%s: %s count %d is negative", entry, what, n);
  QY_ASSERT(n == 0 || (shapes != nullptr && dims != nullptr && names != nullptr),
            "%s: the %s arrays are null", entry, what);
  for (int i = 0; i < n; ++i) {
    name_out.push_back(flat_string(names[i], what, entry));
    shape_out.push_back(flat_shape(shapes[i], dims[i], what, entry));
  }
}

}  // namespace

extern "C" {

void add_reshape_layer_v2(void* handle, const char* input_name, const int* input_shape,
                          int input_shape_dim, const char* output_name, const int* new_shape,
                          int new_shape_dim) {
  const char* entry = "add_reshape_layer_v2";
  flat_call(entry, [&] {
    qycompiler_net* net = flat_net(handle, entry);
    std::vector<int> in = flat_shape(input_shape, input_shape_dim, "input shape", entry);
    std::vector<int> spec = flat_shape(new_shape, new_shape_dim, "new shape", entry);
    qycompiler_net_inf_reshape(flat_string(input_name, "input name", entry), in.data(),
                               input_shape_dim, flat_string(output_name, "output name", entry),
                               spec.data(), new_shape_dim, DTYPE_FP32, net);
  });
}

void add_reshape_layer(void* handle, const int* input_shape, int input_shape_dim,
                       const char* input_name, const int* output_shape, int new_shape_dim,
                       const char* output_name, const int* new_shape) {
  add_reshape_layer_v2(handle, input_name, input_shape, input_shape_dim, output_name, new_shape,
                       new_shape_dim);
}

void add_flatten_layer(void* handle, const int* input_shape, int input_shape_dim,
                       const char* input_name, const int* output_shape, int new_shape_dim,
                       const char* output_name, const int* new_shape) {
  add_reshape_layer_v2(handle, input_name, input_shape, input_shape_dim, output_name, new_shape,
                       new_shape_dim);
}

void add_flatten_layer_v2(void* handle, const char* input_name, const int* input_shape,
                          int input_shape_dim, const char* output_name, int begin_dim,
                          int end_dim) {
  const char* entry = "add_flatten_layer_v2";
  flat_call(entry, [&] {
    std::vector<int> in = flat_shape(input_shape, input_shape_dim, "input shape", entry);
    const int input_dim = input_shape_dim;
    QY_ASSERT(begin_dim >= 0 && begin_dim <= end_dim && end_dim <= input_dim,
              "0 <= begin_dim:%d <= end_dim:%d <= input_dim:%d", begin_dim, end_dim, input_dim);
    // Dimensions begin_dim .. end_dim - 1 become one inferred dimension.
    std::vector<int> spec(begin_dim, 0);
    spec.push_back(-1);
    spec.insert(spec.end(), in.begin() + end_dim, in.end());
    add_reshape_layer_v2(handle, input_name, input_shape, input_shape_dim, output_name, spec.data(),
                         static_cast<int>(spec.size()));
  });
}

void add_squeeze_layer(void* handle, const char* input_name, const int* input_shape,
                       int input_shape_dim, const int* axis_list, int axis_num,
                       const char* output_name) {
  const char* entry = "add_squeeze_layer";
  flat_call(entry, [&] {
    qycompiler_net* net = flat_net(handle, entry);
    std::vector<int> in = flat_shape(input_shape, input_shape_dim, "input shape", entry);
    std::vector<int> axes = flat_ints(axis_list, axis_num, MAX_SHAPE_DIMS, "axis list", entry);
    qycompiler_net_inf_squeeze(flat_string(input_name, "input name", entry), in.data(),
                               input_shape_dim, DTYPE_FP32, axes.data(), axis_num,
                               flat_string(output_name, "output name", entry), net);
  });
}

void add_expand_ndims_layer(void* handle, const char* input_name, const int* input_shape,
                            int input_shape_dim, const float* data, int axis, int ndims,
                            const char* output_name) {
  const char* entry = "add_expand_ndims_layer";
  flat_call(entry, [&] {
    qycompiler_net* net = flat_net(handle, entry);
    std::vector<int> in = flat_shape(input_shape, input_shape_dim, "input shape", entry);
    // The input name is read only when there are no data.
    const char* in_name = data != nullptr ? (input_name != nullptr ? input_name : "")
                                          : flat_string(input_name, "input name", entry);
    qycompiler_net_inf_expand_ndims(in_name, in.data(), input_shape_dim, data, DTYPE_FP32, axis,
                                    ndims, flat_string(output_name, "output name", entry), net);
  });
}

void add_expand_dims_layer(void* handle, const char* input_name, const int* input_shape,
                           int input_shape_dim, int axis, const char* output_name) {
  add_expand_ndims_layer(handle, input_name, input_shape, input_shape_dim, nullptr, axis, 1,
                         output_name);
}

void add_transpose_layer_v2(void* handle, const char* input_name, const int* input_shape,
                            int input_shape_dim, int dtype, const char* output_name,
                            const char* order_name, const int* order) {
  const char* entry = "add_transpose_layer_v2";
  flat_call(entry, [&] {
    qycompiler_net* net = flat_net(handle, entry);
    std::vector<int> in = flat_shape(input_shape, input_shape_dim, "input shape", entry);
    std::vector<int> ord;
    if (order != nullptr) ord = flat_ints(order, input_shape_dim, MAX_SHAPE_DIMS, "order", entry);
    qycompiler_net_inf_transpose(flat_string(input_name, "input name", entry), in.data(),
                                 input_shape_dim, static_cast<DATA_TYPE_T>(dtype),
                                 flat_string(output_name, "output name", entry), order_name,
                                 order != nullptr ? ord.data() : nullptr, net);
  });
}

void add_transpose_layer(void* handle, const char* input_name, const char* output_name,
                         const int* input_shape, const int* order, int input_shape_dim) {
  add_transpose_layer_v2(handle, input_name, input_shape, input_shape_dim, 0, output_name, nullptr,
                         order);
}

void add_permute_layer(void* handle, const int* input_shape, int input_shape_dim,
                       const char* input_name, const int* output_shape, int output_shape_dim,
                       const char* output_name, const int* permute_order) {
  add_transpose_layer(handle, input_name, output_name, input_shape, permute_order, input_shape_dim);
}

void add_reorg_layer(void* handle, const int* input_shape, int input_shape_dim,
                     const char* input_name, const int* output_shape, int output_shape_dim,
                     const char* output_name, int stride, int reverse) {
  const char* entry = "add_reorg_layer";
  flat_call(entry, [&] {
    qycompiler_net* net = flat_net(handle, entry);
    qycompiler_net_inf_reorg(flat_shape(input_shape, input_shape_dim, "input shape", entry),
                             flat_shape(output_shape, output_shape_dim, "output shape", entry),
                             flat_string(input_name, "input name", entry),
                             flat_string(output_name, "output name", entry), stride, reverse == 1,
                             net, DTYPE_FP32);
  });
}

void add_concat_layer(void* handle, int input_num, const int* const* input_shapes,
                      const int* input_shape_dims, const char* const* input_names,
                      const int* output_shape, int output_shape_dim, const char* output_name,
                      int concat_axis) {
  const char* entry = "add_concat_layer";
  flat_call(entry, [&] {
    qycompiler_net* net = flat_net(handle, entry);
    shape_list_t shapes;
    name_list_t names;
    flat_tensor_lists(input_num, input_shapes, input_shape_dims, input_names, shapes, names,
                      "input", entry);
    qycompiler_net_inf_concat(
        shapes, flat_shape(output_shape, output_shape_dim, "output shape", entry), names,
        flat_string(output_name, "output name", entry), concat_axis, net, {}, DTYPE_FP32, {}, {});
  });
}

void add_split_layer(void* handle, const int* input_shape, int input_shape_dim,
                     const char* input_name, int output_num, const int* const* output_shapes,
                     const int* output_shape_dims, const char* const* output_names) {
  const char* entry = "add_split_layer";
  flat_call(entry, [&] {
    qycompiler_net* net = flat_net(handle, entry);
    shape_list_t shapes;
    name_list_t names;
    flat_tensor_lists(output_num, output_shapes, output_shape_dims, output_names, shapes, names,
                      "output", entry);
    qycompiler_net_inf_split(flat_shape(input_shape, input_shape_dim, "input shape", entry), shapes,
                             flat_string(input_name, "input name", entry), names, net, DTYPE_FP32);
  });
}

void add_tf_split_layer(void* handle, const int* input_shape, int input_shape_dim,
                        const char* input_name, int output_num, const int* const* output_shapes,
                        const int* output_shape_dims, const char* const* output_names,
                        int shape_dim, int axis, const int* split_sizes, int split_num) {
  const char* entry = "add_tf_split_layer";
  flat_call(entry, [&] {
    qycompiler_net* net = flat_net(handle, entry);
    shape_list_t shapes;
    name_list_t names;
    flat_tensor_lists(output_num, output_shapes, output_shape_dims, output_names, shapes, names,
                      "output", entry);
    QY_ASSERT(split_num <= 0 || split_sizes != nullptr, "%s: the split sizes are null", entry);
    qycompiler_net_inf_split_tf(flat_shape(input_shape, input_shape_dim, "input shape", entry),
                                shapes, flat_string(input_name, "input name", entry), names,
                                shape_dim, axis, split_sizes, split_num, net, DTYPE_FP32,
                                DTYPE_FP32);
  });
}

void add_slice_like_layer(void* handle, const int* const* input_shapes, const int* input_shape_dims,
                          const char* const* input_names, const int* output_shape,
                          int output_shape_dim, const char* output_name, const int* axis_list,
                          int axis_num) {
  const char* entry = "add_slice_like_layer";
  flat_call(entry, [&] {
    qycompiler_net* net = flat_net(handle, entry);
    shape_list_t shapes;
    name_list_t names;
    flat_tensor_lists(2, input_shapes, input_shape_dims, input_names, shapes, names, "input",
                      entry);
    qycompiler_net_inf_slice_like(
        shapes, flat_shape(output_shape, output_shape_dim, "output shape", entry), names,
        flat_string(output_name, "output name", entry), axis_list, axis_num, net, {}, DTYPE_FP32);
  });
}

void add_stride_slice_layer_v2(void* handle, const char* input_name, const int* input_shape,
                               int input_shape_dim, const char* output_name, const int* begin_index,
                               const int* end_index, const int* stride, int shape_size,
                               int begin_mask, int end_mask, int shrink_axis_mask,
                               int new_axis_mask, int ellipsis_mask) {
  const char* entry = "add_stride_slice_layer_v2";
  flat_call(entry, [&] {
    qycompiler_net* net = flat_net(handle, entry);
    std::vector<int> in = flat_shape(input_shape, input_shape_dim, "input shape", entry);
    std::vector<int> begin = flat_ints(begin_index, shape_size, MAX_SHAPE_DIMS, "begin", entry);
    std::vector<int> end = flat_ints(end_index, shape_size, MAX_SHAPE_DIMS, "end", entry);
    std::vector<int> steps = flat_ints(stride, shape_size, MAX_SHAPE_DIMS, "stride", entry);
    qycompiler_net_inf_stride_slice(flat_string(input_name, "input name", entry), in.data(),
                                    input_shape_dim, flat_string(output_name, "output name", entry),
                                    begin.data(), end.data(), steps.data(), shape_size, begin_mask,
                                    end_mask, shrink_axis_mask, new_axis_mask, ellipsis_mask, net,
                                    DTYPE_FP32, DTYPE_FP32);
  });
}

void add_stride_slice_layer(void* handle, const int* input_shape, int input_shape_dim,
                            const char* input_name, const int* output_shape, int output_shape_dim,
                            const char* output_name, int shape_size, int begin_mask, int end_mask,
                            const int* begin_index, const int* end_index, const int* stride) {
  add_stride_slice_layer_v2(handle, input_name, input_shape, input_shape_dim, output_name,
                            begin_index, end_index, stride, shape_size, begin_mask, end_mask, 0, 0,
                            0);
}

void add_crop_layer_v2(void* handle, const int* input_shape, int input_shape_dim,
                       const char* input_name, const char* shape_ref_name, const int* output_shape,
                       int output_shape_dim, const char* output_name, const int* offsets,
                       unsigned slice_mask) {
  const char* entry = "add_crop_layer_v2";
  flat_call(entry, [&] {
    qycompiler_net* net = flat_net(handle, entry);
    const char* out_name = flat_string(output_name, "output name", entry);
    qycompiler_net_inf_crop(flat_shape(input_shape, input_shape_dim, "input shape", entry),
                            flat_shape(output_shape, output_shape_dim, "output shape", entry),
                            flat_string(input_name, "input name", entry),
                            shape_ref_name != nullptr ? shape_ref_name : out_name, out_name,
                            flat_ints(offsets, 4, 4, "offsets", entry), slice_mask, net,
                            DTYPE_FP32);
  });
}

void add_crop_layer(void* handle, const int* input_shape, int input_shape_dim,
                    const char* input_name, const char* shape_ref_name, const int* output_shape,
                    int output_shape_dim, const char* output_name, const int* offsets) {
  add_crop_layer_v2(handle, input_shape, input_shape_dim, input_name, shape_ref_name, output_shape,
                    output_shape_dim, output_name, offsets, 0);
}

void add_pad_layer(void* handle, const int* input_shape, int input_shape_dim,
                   const char* input_name, const int* output_shape, int output_shape_dim,
                   float pad_val, const char* output_name, const int* paddings, int pad_num,
                   int pad_mode) {
  const char* entry = "add_pad_layer";
  flat_call(entry, [&] {
    qycompiler_net* net = flat_net(handle, entry);
    QY_ASSERT(input_shape_dim <= 5, "input_shape dims:%d shouldn't larger than 5", input_shape_dim);
    std::vector<int> in = flat_shape(input_shape, input_shape_dim, "input shape", entry);
    std::vector<int> out = flat_shape(output_shape, output_shape_dim, "output shape", entry);
    // The given pairs pad the last pad_num dimensions.
    QY_ASSERT(pad_num >= 0 && pad_num <= input_shape_dim,
              "%s: pad count %d for an input of %d dims", entry, pad_num, input_shape_dim);
    std::vector<int> pairs = flat_ints(paddings, 2 * pad_num, 2 * 5, "paddings", entry);
    const char* in_name = flat_string(input_name, "input name", entry);
    const char* out_name = flat_string(output_name, "output name", entry);
    int table[5][2] = {};
    const int first = input_shape_dim - pad_num;
    for (int i = 0; i < pad_num; ++i) {
      table[first + i][0] = pairs[2 * i];
      table[first + i][1] = pairs[2 * i + 1];
    }
    // A pad moves data: a tensor an earlier layer typed keeps its type (the
    // 5-dims layer has no inference that would correct a float output).
    DATA_TYPE_T dtype = DTYPE_FP32;
    const GraphEdge* known = net->get_net_graph()->get_tensor_by_name(in_name);
    if (known != nullptr && known->param.dims >= 0 && known->get_data_type() != DTYPE_UNKNOWN) {
      dtype = known->get_data_type();
    }
    qycompiler_net_inf_pad_in_parts(in, out, in_name, out_name, table, pad_val, pad_mode, net,
                                    dtype, dtype);
  });
}

}  // extern "C"
