#include "layers/slice/qycompiler_strideslicelayer.h"

#include <algorithm>
#include <vector>

#include "../general/general_attr_util.h"
#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "../layer_local_slice.h"
#include "qycompiler_log.h"
#include "qycompiler_utils.h"
#include "../shape_layer_util.h"

namespace qycompiler {

int stride_slice_channel_begin(const stride_slice_layer_param& lp, int channels) {
  const int b = lp.begin_index[1];
  return b < 0 ? b + channels : b;
}

bool stride_slice_changes_axes(const stride_slice_layer_param& lp) {
  return lp.shrink_axis_mask != 0 || lp.new_axis_mask != 0;
}

void read_stride_slice_bounds(NetGraph* graph, int id, const std::vector<GraphEdge*>& ins,
                              stride_slice_layer_param& lp) {
  // Eight values fill the record's arrays; more are refused by the copy.
  GraphEdge* begin_tensor = graph->insert_device2host_layer_for_input(ins[1], id);
  general::copy_host_ints(begin_tensor, lp.begin_index, 8, id);
  QY_ASSERT(begin_tensor->param.dims == 1, "layer_id: %d, begin_tensor dims:%d should be 1", id,
            begin_tensor->param.dims);
  GraphEdge* end_tensor = graph->insert_device2host_layer_for_input(ins[2], id);
  general::copy_host_ints(end_tensor, lp.end_index, 8, id);
  QY_ASSERT(end_tensor->param.dims == 1, "layer_id: %d, end_tensor dims:%d should be 1", id,
            end_tensor->param.dims);
  GraphEdge* stride_tensor = graph->insert_device2host_layer_for_input(ins[3], id);
  general::copy_host_ints(stride_tensor, lp.stride, 8, id);
  QY_ASSERT(stride_tensor->param.dims == 1, "layer_id: %d, stride_tensor dims:%d should be 1", id,
            stride_tensor->param.dims);
  lp.shape_size = stride_tensor->param.shape[0];
  shape_layers::check_record_count(lp.shape_size, "shape_size", id);
}

bool qycompiler_strideslicelayer::allow_data_split(int layer_id, int dim) {
  return !net_graph->dynamic();
}

bool qycompiler_strideslicelayer::may_support_reorder(int id) {
  const stride_slice_layer_param& lp =
      net_graph->get_layer_param(id).layer_param_u.stride_slice_param;
  return lp.shrink_axis_mask == 0 && lp.ellipsis_mask == 0 && lp.new_axis_mask != 0;
}

bool qycompiler_strideslicelayer::tensor_inference(int id) {
  GraphNode* layer = net_graph->get_layer_by_id(id);
  const std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
  GraphEdge* in = ins[0];
  if (in->is(QYNET_NEURON_SHAPE)) {
    layer->param.layer_type = QYNET_SHAPE_SLICE;
    return net_graph->layer_inference(id);
  }
  stride_slice_layer_param& lp = layer->param.layer_param_u.stride_slice_param;
  if (ins.size() == 4) read_stride_slice_bounds(net_graph, id, ins, lp);
  shape_layers::check_record_count(lp.shape_size, "shape_size", id);
  GraphEdge* out = net_graph->get_layer_output_edges(id).at(0);
  int out_shape[MAX_SHAPE_DIMS];
  const int out_dims =
      slice_data<int>(nullptr, in->param.shape, in->param.dims, lp.begin_index, lp.stride,
                      lp.end_index, lp.shape_size, lp.begin_mask, lp.end_mask, lp.shrink_axis_mask,
                      lp.new_axis_mask, lp.ellipsis_mask, nullptr, out_shape);
  const DATA_TYPE_T dtype = in->get_data_type();
  out->set_type(QYNET_NEURON);
  out->set_data_type(dtype);
  out->set_shape(out_shape, out_dims);
  if (in->has_host_data() && (dtype == DTYPE_FP32 || dtype == DTYPE_INT32)) {
    // Both types move as 32-bit words.
    const int64_t count = shape_layers::elem_count(out);
    out->param.host_mem.raw_assign(nullptr, static_cast<int>(count), dtype);
    slice_data<int>(shape_layers::words(in, shape_layers::elem_count(in), id), in->param.shape,
                    in->param.dims, lp.begin_index, lp.stride, lp.end_index, lp.shape_size,
                    lp.begin_mask, lp.end_mask, lp.shrink_axis_mask, lp.new_axis_mask,
                    lp.ellipsis_mask, count > 0 ? out->param.host_mem.int_data() : nullptr,
                    out_shape);
    out->set_shape(out_shape, out_dims);
  }
  return true;
}

namespace {

[[noreturn]] void negative_stride(const char* where) {
  QYLOG(0) << "Stride slice nodechip " << where << " layer didn't implemented stride < 0";
  QY_ASSERT(0);
  __builtin_unreachable();
}

}  // namespace

void qycompiler_strideslicelayer::get_global_info() {
  const int in = in_tensors.at(0);
  const tensor_param& ip = net_graph->get_tensor_param(in);
  const stride_slice_layer_param& lp = param->layer_param_u.stride_slice_param;
  int dense_begin[8] = {0}, dense_end[8] = {0};
  stride_slice_dense_spec(ip.shape, ip.dims, lp.begin_index, lp.end_index, lp.stride, lp.shape_size,
                          lp.begin_mask, lp.end_mask, lp.ellipsis_mask, lp.new_axis_mask,
                          lp.shrink_axis_mask, shape, &dims, dense_begin, dense_end, stride,
                          &begin_mask, &end_mask, &shrink_mask);
  for (int i = 0; i < dims; ++i) {
    if (stride[i] < 0) negative_stride("global");
    // The kernels take begins counted from the start of the axis; a negative
    // begin or end counts from its end. A shrunk axis with begin -1 would
    // otherwise end at 0 and select nothing.
    begin[i] = (begin_mask >> i) & 1 ? 0 : dense_begin[i];
    if (begin[i] < 0) begin[i] += shape[i];
    if ((end_mask >> i) & 1) {
      end[i] = shape[i];
    } else {
      end[i] = dense_end[i] < 0 ? dense_end[i] + shape[i] : dense_end[i];
    }
    // Past the axis, either way, a bound stops at its edge (TensorFlow's
    // reading): -20 on an axis of 4 is its start.
    begin[i] = std::min(std::max(begin[i], 0), shape[i]);
    end[i] = std::min(std::max(end[i], 0), shape[i]);
    if ((shrink_mask >> i) & 1) end[i] = begin[i] + stride[i];
  }
  input_addr = net_graph->get_tensor_global_mem(in)->address;
  output_addr = net_graph->get_tensor_global_mem(out_tensors.at(0))->address;
  dtype = ip.data_type;
}

void qycompiler_strideslicelayer::get_local_info() {
  const int in = in_tensors.at(0);
  const tensor_param& ip = net_graph->get_tensor_param(in);
  // The slice record describes n, c, h and w only.
  QY_ASSERT(ip.dims <= 4,
            "layer_id:%d, a strided slice of a %d-dims tensor cannot run inside a layer group",
            layer_id, ip.dims);
  int slice_shape[8];
  for (int i = 0; i < 8; ++i) slice_shape[i] = ip.shape[i];
  slice_shape[0] = std::min(slice_shape[0], ip.n_slice);
  slice_shape[2] = ip.h_slice;
  slice_shape[3] = ip.w_slice;
  int h_start = 0, w_start = 0;
  if (is_h_split) {
    h_start = std::max(ip.h_idx, 0);
    slice_shape[2] =
        std::min(ip.h_idx + ip.h_slice, net_graph->get_tensor_height(in, group_type)) - h_start;
  }
  if (is_w_split) {
    w_start = std::max(ip.w_idx, 0);
    slice_shape[3] =
        std::min(ip.w_idx + ip.w_slice, net_graph->get_tensor_width(in, group_type)) - w_start;
  }
  input_addr = static_cast<uint32_t>(get_local_offset(time_step, in, ts_idx));
  output_addr = static_cast<uint32_t>(get_local_offset(time_step, out_tensors.at(0), ts_idx));
  dtype = ip.data_type;

  const stride_slice_layer_param& lp = param->layer_param_u.stride_slice_param;
  int dense_begin[8] = {0}, dense_end[8] = {0};
  stride_slice_dense_spec(slice_shape, ip.dims, lp.begin_index, lp.end_index, lp.stride,
                          lp.shape_size, lp.begin_mask, lp.end_mask, lp.ellipsis_mask,
                          lp.new_axis_mask, lp.shrink_axis_mask, shape, &dims, dense_begin,
                          dense_end, stride, &begin_mask, &end_mask, &shrink_mask);
  for (int i = 0; i < dims; ++i) {
    if (stride[i] < 0) negative_stride("local");
    begin[i] = (begin_mask >> i) & 1 ? 0 : dense_begin[i];
    end[i] = (end_mask >> i) & 1 ? shape[i] : dense_end[i];
  }
  // The channels are never split in a group: their bounds count on the whole
  // axis and stop at its edge (TensorFlow's reading, as globally); the kernel
  // would take -192 on 64 channels as -128 and stop.
  if (dims > 1) {
    const int c = shape[1];
    if (begin[1] < 0) begin[1] += c;
    if (end[1] < 0) end[1] += c;
    begin[1] = std::min(std::max(begin[1], 0), c);
    end[1] = std::min(std::max(end[1], 0), c);
  }
  // A slice that does not start at the tensor's start begins at local
  // index 0; otherwise the start moves into the slice.
  const int start[8] = {ip.n_idx, 0, h_start, w_start, 0, 0, 0, 0};
  if (ip.n_idx > 0) begin[0] = 0;
  if (h_start > 0) begin[2] = 0;
  if (w_start > 0) begin[3] = 0;
  for (int a : {0, 2, 3}) {
    if (a >= dims) break;
    if (begin[a] < 0) begin[a] += shape[a];
    begin[a] = begin[a] - start[a] >= 0 ? begin[a] - start[a] : 0;
  }
  // Every slice ends at the end position translated into the slice and
  // clipped to its extent; an end of 0 counts as the end of the axis.
  for (int p = 0; p < dims; ++p) {
    if (p == 1) continue;
    int e = (end_mask >> p) & 1 ? ip.shape[p] : dense_end[p];
    if (e <= 0) e += ip.shape[p];
    end[p] = std::min(e - start[p], shape[p]);
  }
  for (int p = 0; p < dims; ++p) {
    if ((shrink_mask >> p) & 1) end[p] = begin[p] + stride[p];
  }
}

void qycompiler_strideslicelayer::global_layer_proc() {
  get_global_info();
  qytpu_forward_global();
}

void qycompiler_strideslicelayer::local_layer_proc() {
  get_local_info();
  qytpu_forward_local();
}

}  // namespace qycompiler
