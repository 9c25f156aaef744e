// Single-input layers that reduce, rank, index, look up or convert:
// reductions, arg, top-k, sort, cumulative sum, index select, lookup table,
// type conversion and channel shift.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "graph/qycompiler_basics.h"
#include "layers/pool/qycompiler_reducefulllayer.h"
#include "qycompiler_builder_args.h"
#include "qycompiler_if.h"
#include "qycompiler_if_guard.h"
#include "qycompiler_net.h"
#include "qycompiler_net_interface.h"
#include "qycompiler_net_interface_layers.h"
#include "reduce_full_limits.h"

namespace qycompiler {

namespace {

// REDUCE_FULL holds this many axes.
constexpr int kMaxReduceAxes = 8;

}  // namespace

// The `method` argument carries two values in one int, split below into two fields of the reduce
// record. One `dtype` serves input and output alike, so this path has no way to change type. The
// output shape is taken from the caller as given; `qycompiler_net_inf_reduce_full` works its
// output shape out itself.
void qycompiler_net_inf_reduce(const std::vector<int>& input_shape, std::vector<int>& output_shape,
                               const std::string& input_name, const std::string& output_name,
                               int method, DATA_TYPE_T dtype, qycompiler_net* net) {
  layer_param param(QYNET_REDUCE);
  // The low 16 bits select the reduction and the bits above them go to `reduce_w`. A `method` of
  // 0x00030001, for example, gives `reduce_method` 1 and `reduce_w` 3. A plain method number below
  // 65536 leaves `reduce_w` at 0.
  param.layer_param_u.reduce_param.reduce_method = method & 0xFFFF;
  param.layer_param_u.reduce_param.reduce_w = method >> 16;
  add_neuron_io_layer(param, input_shape, input_name, dtype, output_shape, output_name, dtype, net);
}

namespace {

// Whether a reduction may go as reductions of a few of its axes at a time:
// the chip's kernels take at most four axes once axes of extent 1 are
// dropped and neighbouring kept ones merged. A maximum or a minimum of the
// parts is the whole one's in any float type; a sum or a mean of parts
// (equal counts each) is the whole one's too, but a 16-bit part would round
// between the parts: those are built only in FP32 (a 16-bit type pass keeps
// the parts' sums and means in FP32, see the QY7104X reduction's types).
bool reduces_in_parts(DATA_TYPE_T in, DATA_TYPE_T out, int method, float in_scale,
                      float out_scale) {
  // Scales must be exactly 1.0 because the split passes 1.0f for both scales to each part, so any
  // other scale would be lost on the way.
  if (in != out || in_scale != 1.0f || out_scale != 1.0f) return false;
  // Max and min pick an existing element and do no arithmetic, hence the wider choice of float
  // types. Types outside the list, integers among them, are refused and stay a single layer.
  if (method == REDUCE_MAX || method == REDUCE_MIN)
    return in == DTYPE_FP32 || in == DTYPE_FP16 || in == DTYPE_BFP16;
  // Any method other than the four tested in this function ends up false here, whatever its type.
  return (method == REDUCE_MEAN || method == REDUCE_SUM) && in == DTYPE_FP32;
}

}  // namespace

// Builds one REDUCE_FULL layer, or a chain of them when the kept and reduced axes alternate too
// often. The chain is made by calling this function again for each group of axes, with
// intermediate tensors linking the calls. The output shape is derived from the input shape, the
// axes and `keep_dims`, so callers don't supply one. Negative axes count from the end.
void qycompiler_net_inf_reduce_full(const char* input_name, const char* output_name,
                                    const int* input_shape, int input_dims, int reduce_method,
                                    int keep_dims, const int* axis_list, int axis_num,
                                    DATA_TYPE_T input_dtype, DATA_TYPE_T output_dtype,
                                    qycompiler_net* net, float input_scale, float output_scale) {
  // Both names have to be checked before anything else: the split builds std::string objects from
  // them, which is undefined for a null pointer, and the later assertions print the output name
  // with %s.
  QY_ASSERT(input_name != nullptr && output_name != nullptr, "reduce full: a tensor name is null");
  // Kept and reduced axes that alternate past four go in groups of axes
  // that each fit, ascending, the earlier groups keeping their axes as 1;
  // the last layer takes every axis (the reduced ones are 1 by then) and
  // the caller's keep_dims.
  if (input_dims > 4 && input_dims <= reduce_full_limits::kMaxDims && axis_num > 1 &&
      axis_num <= kMaxReduceAxes && input_shape != nullptr && axis_list != nullptr &&
      reduces_in_parts(input_dtype, output_dtype, reduce_method, input_scale, output_scale) &&
      reduce_full_limits::merged_dims(input_shape, input_dims, axis_list, axis_num) > 4) {
    // The split works on its own normalised copy of the axes. The caller's list stays untouched,
    // since the single-layer path further down reads it again when no split takes place.
    std::vector<int> axes;
    for (int i = 0; i < axis_num; ++i) {
      // With six input dims, axis -1 becomes 5. This has to come before the sort and the duplicate
      // removal, otherwise -1 would sort to the front and would not be recognised as the same axis
      // as 5.
      const int axis = axis_list[i] < 0 ? axis_list[i] + input_dims : axis_list[i];
      QY_ASSERT(axis >= 0 && axis < input_dims, "0 <= axis:%d < input_dims:%d", axis, input_dims);
      axes.push_back(axis);
    }
    // std::unique drops only adjacent duplicates, so the sort must run first. Ascending order also
    // lets the grouping loop grow each group from the outermost axis inwards. For example, {4, 0,
    // 2, 0} becomes {0, 2, 4}.
    std::sort(axes.begin(), axes.end());
    axes.erase(std::unique(axes.begin(), axes.end()), axes.end());
    // `shape` follows the tensor as it stands after the groups emitted so far, and `src` names
    // that tensor. They must advance together, because each new layer takes its input from this
    // pair.
    std::vector<int> shape(input_shape, input_shape + input_dims);
    std::string src = input_name;
    std::vector<int> group;
    int part = 0;
    // Adds one layer reducing the current group and moves the chain on to its result. It passes
    // keep_dims 1 so that the rank, and with it every axis number still waiting in `axes`, stays
    // valid. The nested call does not split again: a group of several axes was already found to
    // merge to four or fewer, and a group of one fails the `axis_num > 1` test.
    auto emit = [&] {
      // The counter makes each intermediate name distinct within one reduction, starting at 0. Its
      // increment also tells the code after the loop that at least one part was built.
      const std::string dst = std::string(output_name) + kReducePartMark + std::to_string(part++);
      qycompiler_net_inf_reduce_full(src.c_str(), dst.c_str(), shape.data(), input_dims,
                                     reduce_method, 1, group.data(),
                                     static_cast<int>(group.size()), input_dtype, output_dtype,
                                     net, 1.0f, 1.0f);
      // The extents change only after the layer has been added, since that layer needs the shape
      // from before its own reduction. Clearing the group must likewise wait, as the call reads
      // its axes through `group.data()` and this loop walks it.
      for (int a : group) shape[a] = 1;
      src = dst;
      group.clear();
    };
    // Greedy grouping: each axis is tried in the current group, and if that makes more than four
    // merged dims it is taken out, the group is emitted and the axis starts a new one. Take shape
    // {2,3,4,5,6} with axes {0,2,4}. Axes 0 and 2 give reduced, kept, reduced, kept, which is
    // four; axis 4 would make five. So {0,2} is emitted, the shape becomes {1,3,1,5,6}, and the
    // group is then {4}.
    for (int a : axes) {
      group.push_back(a);
      if (group.size() > 1 && reduce_full_limits::merged_dims(shape.data(), input_dims,
                                                              group.data(),
                                                              static_cast<int>(group.size())) > 4) {
        // The axis that did not fit must leave the group before the emit and come back after it,
        // because `emit` reduces whatever the group holds and then empties it.
        group.pop_back();
        emit();
        group.push_back(a);
      }
    }
    // The last group is never emitted by the loop; its axes are reduced by the closing call, which
    // writes to the caller's output name. That call lists every axis so that keep_dims 0 can drop
    // them all at once; reducing an extent of 1 again leaves max, min, sum and mean unchanged. If
    // no part was emitted, control falls through to the single layer below.
    if (part > 0) {
      // Whatever is left, with the axes reduced before (extent 1 now).
      qycompiler_net_inf_reduce_full(src.c_str(), output_name, shape.data(), input_dims,
                                     reduce_method, keep_dims, axes.data(),
                                     static_cast<int>(axes.size()), input_dtype, output_dtype,
                                     net, 1.0f, 1.0f);
      return;
    }
  }
  // A null shape pointer is accepted only for rank 0, where the shape copy below is an empty
  // range.
  QY_ASSERT(input_dims >= 0 && input_dims <= MAX_SHAPE_DIMS &&
                (input_dims == 0 || input_shape != nullptr),
            "reduce full '%s': input shape of %d dims at %p", output_name, input_dims,
            static_cast<const void*>(input_shape));
  // This check guards the writes to `r.axis_list[i]` in the loop below, which has no bound of its
  // own besides `axis_num`.
  QY_ASSERT(axis_num >= 0 && axis_num <= kMaxReduceAxes,
            "reduce full '%s': %d axes, the record holds at most %d", output_name, axis_num,
            kMaxReduceAxes);
  QY_ASSERT(axis_num == 0 || axis_list != nullptr, "reduce full '%s': the axis list is null",
            output_name);
  layer_param param(QYNET_REDUCE_FULL);
  reduce_full_layer_param& r = param.layer_param_u.reduce_full_param;
  r.keep_dims = keep_dims;
  r.reduce_method = reduce_method;
  r.axis_num = axis_num;
  r.bottom_scale = input_scale;
  r.top_scale = output_scale;
  r.out_dtype = output_dtype;

  // The copy is marked up to find the output shape, while `input_shape` itself must stay intact
  // for the input tensor inserted later.
  std::vector<int> shape(input_shape, input_shape + input_dims);
  // Each axis is stored in the record in the caller's order with negatives resolved. In the shape
  // copy it becomes 1 when kept, or the marker -1 when it is to be dropped. A repeated axis is
  // stored twice but marks the same position, so the output shape does not change.
  for (int i = 0; i < axis_num; ++i) {
    int axis = axis_list[i];
    if (axis < 0) axis += input_dims;
    // clang-format off
    QY_ASSERT(axis >= 0 && axis <input_dims, "0 <= axis:%d < input_dims:%d", axis, input_dims);
    // clang-format on
    r.axis_list[i] = axis;
    shape[axis] = keep_dims ? 1 : -1;
  }
  // Collects the extents that were not marked. Shape {2,3,4} with axis 1 gives {2,4} for keep_dims
  // 0 and {2,1,4} otherwise. Reducing every axis with keep_dims 0 leaves an empty shape, and an
  // empty axis list leaves it empty too. An extent of 0 passes the check.
  std::vector<int> output_shape;
  if (axis_num > 0) {
    for (int d : shape) {
      if (d == -1) continue;
      // clang-format off
      QY_ASSERT(d>=0, "order may not be valid!");
      // clang-format on
      output_shape.push_back(d);
    }
  }
  tensor_list_t ins;
  tensor_list_t outs;
  insert_neuron_tensor_c(ins, input_name, input_shape, input_dims, input_dtype, 0);
  insert_neuron_tensor(outs, output_shape, output_name, output_dtype, 0);
  net->net_graph_add_layer(param, std::move(ins), std::move(outs));
}

// The axis and method go into the record unchecked and unchanged, so a negative axis is stored as
// negative.
void qycompiler_net_inf_arg(const std::vector<int>& input_shape, std::vector<int>& output_shape,
                            const std::string& input_name, const std::string& output_name, int axis,
                            int method, qycompiler_net* net, DATA_TYPE_T input_dtype,
                            DATA_TYPE_T output_dtype) {
  layer_param param(QYNET_ARG);
  param.layer_param_u.arg_param.method = method;
  param.layer_param_u.arg_param.axis = axis;
  // The index format follows the output type alone: the flag is 1 for DTYPE_INT32 and 0 for any
  // other type, including the FP32 that `add_arg_layer` passes.
  param.layer_param_u.arg_param.is_index_int32 = output_dtype == DTYPE_INT32 ? 1 : 0;
  add_neuron_io_layer(param, input_shape, input_name, input_dtype, output_shape, output_name,
                      output_dtype, net);
}

// Both outputs are always created, values first and indices second, and each has its own type.
// `qycompiler_net_inf_sort` uses the opposite order, so output lists can't be swapped between the
// two builders.
void qycompiler_net_inf_topk(const std::vector<int>& input_shape, shape_list_t& output_shapes,
                             const std::string& input_name, const name_list_t& output_names, int k,
                             int dim, qycompiler_net* net, bool descending, DATA_TYPE_T input_dtype,
                             DATA_TYPE_T values_dtype, DATA_TYPE_T indices_dtype) {
  // Exactly two entries are required in each list, because both are indexed at 0 and 1 below.
  QY_ASSERT(output_shapes.size() == 2 && output_names.size() == 2,
            "topk: %zu output shapes and %zu output names, expected values and indices",
            output_shapes.size(), output_names.size());
  layer_param param(QYNET_TOPK);
  param.layer_param_u.topk_param.k = k;
  param.layer_param_u.topk_param.dim = dim;
  param.layer_param_u.topk_param.descending = descending ? 1 : 0;
  tensor_list_t ins;
  tensor_list_t outs;
  insert_neuron_tensor(ins, input_shape, input_name, input_dtype, 0);
  insert_neuron_tensor(outs, output_shapes[0], output_names[0], values_dtype, 0);
  insert_neuron_tensor(outs, output_shapes[1], output_names[1], indices_dtype, 0);
  net->net_graph_add_layer(param, std::move(ins), std::move(outs));
}

// Output 0 holds the INT32 indices and output 1 the sorted values, which exist only when
// `is_argsort` is false. `values_dtype` therefore has no effect on an argsort.
void qycompiler_net_inf_sort(const std::vector<int>& input_shape, const shape_list_t& output_shapes,
                             const std::string& input_name, const name_list_t& output_names,
                             int dim, bool stable, bool descending, bool is_argsort,
                             qycompiler_net* net, DATA_TYPE_T input_dtype,
                             DATA_TYPE_T values_dtype) {
  // An argsort needs one output and a full sort needs two. The check is a minimum, so a caller may
  // pass both entries for an argsort and the second is ignored.
  const size_t outputs = is_argsort ? 1 : 2;
  QY_ASSERT(output_shapes.size() >= outputs && output_names.size() >= outputs,
            "sort: %zu output shapes and %zu output names, expected %zu", output_shapes.size(),
            output_names.size(), outputs);
  layer_param param(QYNET_SORT_PER_DIM);
  sort_per_dim_layer_param& s = param.layer_param_u.sort_per_dim_param;
  s.dim = dim;
  s.stable = stable ? 1 : 0;
  s.descending = descending ? 1 : 0;
  s.is_argsort = is_argsort ? 1 : 0;
  tensor_list_t ins;
  tensor_list_t outs;
  insert_neuron_tensor(ins, input_shape, input_name, input_dtype, 0);
  insert_neuron_tensor(outs, output_shapes[0], output_names[0], DTYPE_INT32, 0);
  if (!is_argsort) insert_neuron_tensor(outs, output_shapes[1], output_names[1], values_dtype, 0);
  net->net_graph_add_layer(param, std::move(ins), std::move(outs));
}

// The axis is stored as given, with no range check and no conversion of negative values; the input
// and output types may differ.
void qycompiler_net_inf_cumsum(const std::vector<int>& input_shape, std::vector<int>& output_shape,
                               const std::string& input_name, const std::string& output_name,
                               int axis, qycompiler_net* net, DATA_TYPE_T input_dtype,
                               DATA_TYPE_T output_dtype) {
  layer_param param(QYNET_CUMSUM);
  param.layer_param_u.cumsum_param.dim = axis;
  add_neuron_io_layer(param, input_shape, input_name, input_dtype, output_shape, output_name,
                      output_dtype, net);
}

// The layer takes two inputs in a fixed order, data and then index. The index is INT32 either as a
// constant or as a tensor computed in the net, and `index_data` is used only for the constant.
void qycompiler_net_inf_index_select(const shape_list_t& input_shapes,
                                     const std::vector<int>& output_shape,
                                     const name_list_t& input_names, bool index_is_coeff,
                                     void* index_data, const std::string& output_name, int dim,
                                     qycompiler_net* net, DATA_TYPE_T input_dtype,
                                     DATA_TYPE_T output_dtype) {
  QY_ASSERT(input_shapes.size() == 2 && input_names.size() == 2,
            "index select '%s': %zu input shapes and %zu input names, expected data and index",
            output_name.c_str(), input_shapes.size(), input_names.size());
  QY_ASSERT(!input_shapes[1].empty(), "index select '%s': the index has no dims",
            output_name.c_str());
  layer_param param(QYNET_INDEX_SELECT);
  index_select_layer_param& r = param.layer_param_u.index_select_param;
  r.dim = dim;
  r.index_is_coeff = index_is_coeff ? 1 : 0;
  // The count is the first extent of the index shape: {5} gives 5. The check above for an empty
  // shape must come first, or this would read past the end of the vector.
  r.index_num = input_shapes[1][0];
  tensor_list_t ins;
  tensor_list_t outs;
  insert_neuron_tensor(ins, input_shapes[0], input_names[0], input_dtype, 0);
  if (index_is_coeff) {
    insert_coeff_tensor(ins, input_shapes[1], input_names[1], DTYPE_INT32, index_data);
  } else {
    insert_neuron_tensor(ins, input_shapes[1], input_names[1], DTYPE_INT32, 0);
  }
  insert_neuron_tensor(outs, output_shape, output_name, output_dtype, 0);
  net->net_graph_add_layer(param, std::move(ins), std::move(outs));
}

// The table is the second input, after the data. It is either a coefficient filled from `table` or
// a tensor of the net, in which case `table` is not read and may be null. The record gets no
// parameters of its own in this function, so the layer is described by its tensors.
void qycompiler_net_inf_lut(const std::vector<int>& input_shape, std::vector<int>& output_shape,
                            const std::vector<int>& table_shape, const std::string& input_name,
                            const std::string& output_name, const std::string& table_name,
                            const float* table, bool table_is_coeff, qycompiler_net* net,
                            DATA_TYPE_T input_dtype, DATA_TYPE_T output_dtype,
                            DATA_TYPE_T table_dtype) {
  check_extents(table_shape, "table shape", "lut '" + output_name + "'");
  layer_param param(QYNET_LUT);
  tensor_list_t ins;
  tensor_list_t outs;
  insert_neuron_tensor(ins, input_shape, input_name, input_dtype, 0);
  if (table_is_coeff) {
    insert_coefficient_tensor(ins, table_shape, table_name, table_dtype, 0, table);
  } else {
    insert_neuron_tensor(ins, table_shape, table_name, table_dtype, 0);
  }
  insert_neuron_tensor(outs, output_shape, output_name, output_dtype, 0);
  net->net_graph_add_layer(param, std::move(ins), std::move(outs));
}

void qycompiler_net_inf_dtype_convert(const std::vector<int>& input_shape,
                                      const std::vector<int>& output_shape,
                                      const std::string& input_name, const std::string& output_name,
                                      qycompiler_net* net, DATA_TYPE_T dtype_i, DATA_TYPE_T dtype_o,
                                      ROUND_MODE_T round_mode) {
  // Equal types turn the layer into an identity, so FP32 to FP32 adds no conversion while FP32 to
  // INT32 does. The conversion record is filled in both cases.
  layer_param param(dtype_i == dtype_o ? QYNET_IDENTITY : QYNET_DTYPE_CONVERT);
  dtype_convert_layer_param& r = param.layer_param_u.dtype_convert_param;
  r.dtype_i = dtype_i;
  r.dtype_o = dtype_o;
  r.round_mode = round_mode;
  add_neuron_io_layer(param, input_shape, input_name, dtype_i, output_shape, output_name, dtype_o,
                      net);
}

// Direction and count are written to the record without a check. The shapes come separately from
// the caller, so nothing in this function ties the output shape to the input shape.
void qycompiler_net_inf_channel_shift(const std::vector<int>& input_shape,
                                      const std::vector<int>& output_shape,
                                      const std::string& input_name, const std::string& output_name,
                                      int shift_dir, int shift_num, qycompiler_net* net,
                                      DATA_TYPE_T input_dtype, DATA_TYPE_T output_dtype) {
  layer_param param(QYNET_CHSHIFT);
  param.layer_param_u.chshift_param.shift_dir = shift_dir;
  param.layer_param_u.chshift_param.shift_num = shift_num;
  add_neuron_io_layer(param, input_shape, input_name, input_dtype, output_shape, output_name,
                      output_dtype, net);
}

}  // namespace qycompiler

using namespace qycompiler;

extern "C" {

// Like most of the C entry points below, it runs its body through `flat_call` under its own name,
// gets the net from the opaque handle, turns raw pointers into vectors and strings, and calls the
// C++ builder with FP32 types. `method` stays packed, so callers can set `reduce_w` through its
// upper 16 bits.
void add_reduce_layer(void* handle, const int* input_shape, int input_shape_dim,
                      const char* input_name, const int* output_shape, int output_shape_dim,
                      const char* output_name, int method) {
  const char* entry = "add_reduce_layer";
  flat_call(entry, [&] {
    qycompiler_net* net = flat_net(handle, entry);
    std::vector<int> in_shape, out_shape;
    std::string in_name, out_name;
    common_proc_io_info(in_shape, out_shape, in_name, out_name, input_shape, input_shape_dim,
                        input_name, output_shape, output_shape_dim, output_name);
    qycompiler_net_inf_reduce(in_shape, out_shape, in_name, out_name, method, DTYPE_FP32, net);
  });
}

// Pointers are forwarded raw because the builder checks the names, shape and axis list itself.
// With FP32 and unit scales, max, min, mean and sum all qualify for the split into parts. The
// argument order differs from the builder's, where the method and `keep_dims` come before the axis
// list.
void add_reduce_full_layer(void* handle, const char* input_name, const char* output_name,
                           const int* input_shape, int input_dims, const int* axis_list,
                           int axis_num, int reduce_method, int keep_dims) {
  const char* entry = "add_reduce_full_layer";
  flat_call(entry, [&] {
    qycompiler_net_inf_reduce_full(input_name, output_name, input_shape, input_dims, reduce_method,
                                   keep_dims, axis_list, axis_num, DTYPE_FP32, DTYPE_FP32,
                                   flat_net(handle, entry), 1.0f, 1.0f);
  });
}

// The output is declared as FP32, so `is_index_int32` is 0 for layers added through this entry.
void add_arg_layer(void* handle, const int* input_shape, int input_shape_dim,
                   const char* input_name, const int* output_shape, int output_shape_dim,
                   const char* output_name, int axis, int method) {
  const char* entry = "add_arg_layer";
  flat_call(entry, [&] {
    qycompiler_net* net = flat_net(handle, entry);
    std::vector<int> in_shape, out_shape;
    std::string in_name, out_name;
    common_proc_io_info(in_shape, out_shape, in_name, out_name, input_shape, input_shape_dim,
                        input_name, output_shape, output_shape_dim, output_name);
    qycompiler_net_inf_arg(in_shape, out_shape, in_name, out_name, axis, method, net, DTYPE_FP32,
                           DTYPE_FP32);
  });
}

// The output arrays must describe two tensors, values at position 0 and indices at position 1.
// Both are declared FP32, so the indices come out as floats as well.
void add_topk_layer(void* handle, const int* input_shape, int input_shape_dim,
                    const char* input_name, int k, int dim, const int* const* output_shape,
                    const int* output_shape_dim, const char* const* output_name, bool descending) {
  const char* entry = "add_topk_layer";
  flat_call(entry, [&] {
    qycompiler_net* net = flat_net(handle, entry);
    std::vector<int> in_shape;
    std::string in_name;
    common_proc_tensor_info(in_shape, in_name, input_shape, input_shape_dim, input_name);
    shape_list_t out_shapes;
    name_list_t out_names;
    flat_tensor_list(2, output_shape, output_shape_dim, output_name, out_shapes, out_names,
                     "output", entry);
    qycompiler_net_inf_topk(in_shape, out_shapes, in_name, out_names, k, dim, net, descending,
                            DTYPE_FP32, DTYPE_FP32, DTYPE_FP32);
  });
}

// FP32 on both sides; `add_cumsum_layer_v2` takes the types from the caller.
void add_cumsum_layer(void* handle, const int* input_shape, int input_shape_dim,
                      const char* input_name, int axis, const int* output_shape,
                      int output_shape_dim, const char* output_name) {
  const char* entry = "add_cumsum_layer";
  flat_call(entry, [&] {
    qycompiler_net* net = flat_net(handle, entry);
    std::vector<int> in_shape, out_shape;
    std::string in_name, out_name;
    common_proc_io_info(in_shape, out_shape, in_name, out_name, input_shape, input_shape_dim,
                        input_name, output_shape, output_shape_dim, output_name);
    qycompiler_net_inf_cumsum(in_shape, out_shape, in_name, out_name, axis, net, DTYPE_FP32,
                              DTYPE_FP32);
  });
}

// The typed round and cumsum hand their arguments to the layer builder as a
// direct call of it would: no entry is claimed (the builder's checks name
// the layer as they always have) and only what it could not read at all is
// refused here.
void add_cumsum_layer_v2(void* handle, const int* input_shape, int input_shape_dim,
                         const char* input_name, int axis, const int* output_shape,
                         int output_shape_dim, const char* output_name, DATA_TYPE_T input_dtype,
                         DATA_TYPE_T output_dtype) {
  const char* entry = "add_cumsum_layer_v2";
  qycompiler_net* net = flat_net(handle, entry);
  // Checks the rank and pointer before building the vector, since a negative rank would form an
  // invalid range and a null pointer can't be read. Rank 0 with a null pointer is allowed and
  // gives an empty shape. `what` lets the message tell the input shape from the output shape.
  const auto shape = [entry](const int* values, int dims, const char* what) {
    QY_ASSERT(dims >= 0 && (dims == 0 || values != nullptr), "%s: %s of %d dims at %p", entry,
              what, dims, static_cast<const void*>(values));
    return std::vector<int>(values, values + dims);
  };
  const std::vector<int> in_shape = shape(input_shape, input_shape_dim, "input shape");
  std::vector<int> out_shape = shape(output_shape, output_shape_dim, "output shape");
  qycompiler_net_inf_cumsum(in_shape, out_shape, flat_string(input_name, "input name", entry),
                            flat_string(output_name, "output name", entry), axis, net,
                            input_dtype, output_dtype);
}

// Only the handle and the names are converted in this function. Both shapes pass on as raw
// pointers with their ranks, without being read, so any checking of them is left to the builder.
void add_round_layer(void* handle, const char* input_name, const int* input_shape, int input_dim,
                     DATA_TYPE_T input_dtype, const char* output_name, const int* output_shape,
                     int output_dim, DATA_TYPE_T output_dtype, ROUND_MODE_T round_mode) {
  const char* entry = "add_round_layer";
  qycompiler_net_inf_round(flat_net(handle, entry), flat_string(input_name, "input name", entry),
                           input_shape, input_dim, input_dtype,
                           flat_string(output_name, "output name", entry), output_shape,
                           output_dim, output_dtype, round_mode);
}

// The same shape vector is passed as input and output, as shifting channels keeps the extents.
void add_channel_shift_layer(void* handle, const int* shape, int dims, const char* input_name,
                             const char* output_name, int shift_dir, int shift_num) {
  const char* entry = "add_channel_shift_layer";
  flat_call(entry, [&] {
    qycompiler_net* net = flat_net(handle, entry);
    std::vector<int> in_shape;
    std::string in_name;
    common_proc_tensor_info(in_shape, in_name, shape, dims, input_name);
    qycompiler_net_inf_channel_shift(in_shape, in_shape, in_name,
                                     flat_string(output_name, "output name", entry), shift_dir,
                                     shift_num, net, DTYPE_FP32, DTYPE_FP32);
  });
}

void add_lut_layer(void* handle, const int* shape, int dims, const char* input_name,
                   const char* output_name, int table_len, const float* table) {
  const char* entry = "add_lut_layer";
  flat_call(entry, [&] {
    qycompiler_net* net = flat_net(handle, entry);
    std::vector<int> in_shape;
    std::string in_name;
    common_proc_tensor_info(in_shape, in_name, shape, dims, input_name);
    QY_ASSERT(table_len > 0 && table != nullptr, "%s: table of %d entries at %p", entry, table_len,
              static_cast<const void*>(table));
    // The builder takes the output shape by non-const reference, so it gets its own copy and
    // `in_shape` stays separate.
    std::vector<int> out_shape = in_shape;
    // The indices are UINT8 codes: a shorter table is filled up with zeros
    // to every code, so that no code reads the memory past its end.
    constexpr int kCodes = 256;
    // Declared outside the `if` because `table` may point into it until the builder call has
    // returned.
    std::vector<float> filled;
    // A table of 16 entries keeps them at codes 0 to 15 and gets 0.0 for codes 16 to 255. The copy
    // must run before `table` and `table_len` are redirected, since it reads through both. A table
    // of 256 entries or more is passed on unchanged at its full length.
    if (table_len < kCodes) {
      filled.assign(kCodes, 0.0f);
      std::copy(table, table + table_len, filled.begin());
      table = filled.data();
      table_len = kCodes;
    }
    // The table goes in as a constant of one dimension, named after the input: an input "x" gives
    // "x_table". The input is declared UINT8, the table and output FP32.
    qycompiler_net_inf_lut(in_shape, out_shape, {table_len}, in_name,
                           flat_string(output_name, "output name", entry), in_name + "_table",
                           table, true, net, DTYPE_UINT8, DTYPE_FP32, DTYPE_FP32);
  });
}

// A conversion keeps the shape, so one vector serves both sides. Passing equal types is valid and
// yields an identity layer.
void add_dtype_convert_layer_v2(void* handle, const int* shape, int dims, const char* input_name,
                                const char* output_name, DATA_TYPE_T dtype_i, DATA_TYPE_T dtype_o,
                                ROUND_MODE_T round_mode) {
  const char* entry = "add_dtype_convert_layer_v2";
  flat_call(entry, [&] {
    qycompiler_net* net = flat_net(handle, entry);
    std::vector<int> in_shape;
    std::string in_name;
    common_proc_tensor_info(in_shape, in_name, shape, dims, input_name);
    qycompiler_net_inf_dtype_convert(in_shape, in_shape, in_name,
                                     flat_string(output_name, "output name", entry), net, dtype_i,
                                     dtype_o, round_mode);
  });
}

// Same as the v2 entry with the rounding mode fixed to the enumeration's value 0. The work runs
// under the v2 entry name, so that is the name handed to `flat_call` and the argument checks.
void add_dtype_convert_layer(void* handle, const int* shape, int dims, const char* input_name,
                             const char* output_name, DATA_TYPE_T dtype_i, DATA_TYPE_T dtype_o) {
  add_dtype_convert_layer_v2(handle, shape, dims, input_name, output_name, dtype_i, dtype_o,
                             static_cast<ROUND_MODE_T>(0));
}

}  // extern "C"
