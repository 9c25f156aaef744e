// Shape slicing and packing: slices, packs, splits, tiles, reversals,
// reorders and selections of shape tensors. Every member moves 32-bit words,
// so int32 and float32 values are handled alike.
#include <cstdint>
#include <vector>

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/shape/qycompiler_shape_layers.h"
#include "layers/slice/qycompiler_strideslicelayer.h"
#include "qycompiler_log.h"
#include "qycompiler_utils.h"
#include "../shape_layer_util.h"

namespace qycompiler {

using namespace shape_layers;

namespace {

int wrapped_axis(int axis, int dims, int id) {
  const int a = axis < 0 ? axis + dims : axis;
  QY_ASSERT(a >= 0 && a < dims, "layer_id:%d, axis:%d is out of range for dims:%d", id, axis, dims);
  return a;
}

}  // namespace

bool qycompiler_shapeslicelayer::tensor_inference(int id) {
  std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
  GraphEdge* out = net_graph->get_layer_output_edges(id)[0];
  stride_slice_layer_param& lp = net_graph->get_layer_param(id).layer_param_u.stride_slice_param;
  if (ins.size() == 4) read_stride_slice_bounds(net_graph, id, ins, lp);
  check_record_count(lp.shape_size, "shape_size", id);
  ins[0] = net_graph->insert_device2host_layer_for_input(ins[0], id);
  const DATA_TYPE_T dtype = ins[0]->get_data_type();
  int shape[MAX_SHAPE_DIMS];
  const int dims =
      slice_data<int>(nullptr, ins[0]->param.shape, ins[0]->param.dims, lp.begin_index, lp.stride,
                      lp.end_index, lp.shape_size, lp.begin_mask, lp.end_mask, lp.shrink_axis_mask,
                      lp.new_axis_mask, lp.ellipsis_mask, nullptr, shape);
  describe(out, ins[0]->get_type(), dtype, shape, dims);
  out->param.host_mem.raw_assign(nullptr, elem_count(out), dtype);
  QY_ASSERT(dtype == DTYPE_INT32 || dtype == DTYPE_FP32,
            "layer_id:%d, ins[0] data_type:%d should be DTYPE_FP32:0 or DTYPE_INT32:6", id, dtype);
  slice_data<int>(words(ins[0], elem_count(ins[0]), id), ins[0]->param.shape, ins[0]->param.dims,
                  lp.begin_index, lp.stride, lp.end_index, lp.shape_size, lp.begin_mask,
                  lp.end_mask, lp.shrink_axis_mask, lp.new_axis_mask, lp.ellipsis_mask,
                  out->param.host_mem.int_data(), shape);
  return true;
}

bool qycompiler_shapesizeslicelayer::tensor_inference(int id) {
  std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
  GraphEdge* out = net_graph->get_layer_output_edges(id)[0];
  const slice_layer_param& lp = net_graph->get_layer_param(id).layer_param_u.slice_param;
  QY_ASSERT(ins.size() == 3, "layer_id:%d, ins.size():%d should be 3", id,
            static_cast<int>(ins.size()));
  ins[0] = net_graph->insert_device2host_layer_for_input(ins[0], id);
  const DATA_TYPE_T dtype = ins[0]->get_data_type();
  QY_ASSERT(dtype == DTYPE_INT32 || dtype == DTYPE_FP32,
            "layer_id:%d, ins[0] data_type:%d should be DTYPE_FP32:0 or DTYPE_INT32:6", id, dtype);
  const GraphEdge* begin_tensor = ins[1];
  const GraphEdge* size_tensor = ins[2];
  QY_ASSERT(
      begin_tensor->get_data_type() == DTYPE_INT32 && begin_tensor->param.dims == 1,
      "layer_id:%d, begin_tensor data_type:%d should be DTYPE_INT32:6 and dims:%d should be 1", id,
      begin_tensor->get_data_type(), begin_tensor->param.dims);
  QY_ASSERT(size_tensor->get_data_type() == DTYPE_INT32 && size_tensor->param.dims == 1,
            "layer_id:%d, size_tensor data_type:%d should be DTYPE_INT32:6 and dims:%d should be 1",
            id, size_tensor->get_data_type(), size_tensor->param.dims);
  QY_ASSERT(begin_tensor->param.shape[0] == size_tensor->param.shape[0],
            "begin_tensor(ins[1]) shape[0]:%d and size_tensor(ins[2]) shape[0]: %d should be equal",
            begin_tensor->param.shape[0], size_tensor->param.shape[0]);
  QY_ASSERT(begin_tensor->param.shape[0] == ins[0]->param.dims,
            "begin_tensor(ins[1]) shape[0]:%d and ins[0] dims: %d should be equal",
            begin_tensor->param.shape[0], ins[0]->param.dims);
  const int dims = ins[0]->param.dims;
  const std::vector<int> begin_v = int_values(begin_tensor, dims, id);
  const std::vector<int> size_v = int_values(size_tensor, dims, id);
  int begin[MAX_SHAPE_DIMS] = {0}, end[MAX_SHAPE_DIMS] = {0}, stride[MAX_SHAPE_DIMS] = {0};
  for (int i = 0; i < dims; ++i) {
    const int e = ins[0]->param.shape[i];
    stride[i] = 1;
    if ((lp.slice_mask >> i) & 1) {
      begin[i] = 0;
      end[i] = e;
      continue;
    }
    begin[i] = begin_v[i] < 0 ? begin_v[i] + e : begin_v[i];
    const int64_t stop = static_cast<int64_t>(begin[i]) + size_v[i];
    end[i] = size_v[i] < 0 || stop > e ? e : static_cast<int>(stop);
  }
  int shape[MAX_SHAPE_DIMS];
  const int out_dims = slice_data<int>(nullptr, ins[0]->param.shape, dims, begin, stride, end, dims,
                                       0, 0, 0, 0, 0, nullptr, shape);
  describe(out, ins[0]->get_type(), dtype, shape, out_dims);
  out->param.host_mem.raw_assign(nullptr, elem_count(out), dtype);
  slice_data<int>(words(ins[0], elem_count(ins[0]), id), ins[0]->param.shape, dims, begin, stride,
                  end, dims, 0, 0, 0, 0, 0, out->param.host_mem.int_data(), shape);
  return true;
}

bool qycompiler_shapepacklayer::tensor_inference(int id) {
  std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
  GraphEdge* out = net_graph->get_layer_output_edges(id)[0];
  const shape_pack_layer_param& lp = net_graph->get_layer_param(id).layer_param_u.shape_pack_param;
  // clang-format off
  QY_ASSERT(ins.size()>=1, "layer_id:%d, ins.size():%d shouldn't less than 1", id,
            static_cast<int>(ins.size()));
  // clang-format on
  for (GraphEdge*& in : ins) {
    in = net_graph->insert_device2host_layer_for_input(in, id);
    QY_ASSERT(in->param.data_type == ins[0]->param.data_type,
              "layer_id:%d ,in data_type:%d and ins[0] data_type:%d should be equal", id,
              in->param.data_type, ins[0]->param.data_type);
  }
  const DATA_TYPE_T dtype = ins[0]->get_data_type();
  if (dtype != DTYPE_INT32 && dtype != DTYPE_FP32) QY_ASSERT(0, "dtype=%d is not supported", dtype);
  // The inputs must agree off the axis, or the copy would read past them.
  const int dims = ins[0]->param.dims;
  QY_ASSERT(dims >= 1, "layer_id:%d, ins[0] dims:%d should be at least 1", id, dims);
  const int axis = wrapped_axis(lp.axis, dims, id);
  std::vector<const int32_t*> data;
  std::vector<const int*> shapes;
  std::vector<int> dims_v;
  for (size_t k = 0; k < ins.size(); ++k) {
    const GraphEdge* in = ins[k];
    QY_ASSERT(in->param.dims == dims, "layer_id:%d, ins[%d] dims:%d should be %d", id,
              static_cast<int>(k), in->param.dims, dims);
    for (int d = 0; d < dims; ++d) {
      QY_ASSERT(d == axis || in->param.shape[d] == ins[0]->param.shape[d],
                "layer_id:%d, ins[%d] shape[%d]:%d should be %d", id, static_cast<int>(k), d,
                in->param.shape[d], ins[0]->param.shape[d]);
    }
    data.push_back(words(in, elem_count(in), id));
    shapes.push_back(in->param.shape);
    dims_v.push_back(dims);
  }
  int shape[MAX_SHAPE_DIMS];
  concat_data<int>(data.data(), shapes.data(), dims_v.data(), static_cast<int>(ins.size()), axis,
                   nullptr, shape);
  describe(out, ins[0]->get_type(), dtype, shape, dims);
  out->param.host_mem.raw_assign(nullptr, elem_count(out), dtype);
  if (elem_count(out) > 0) {
    concat_data<int>(data.data(), shapes.data(), dims_v.data(), static_cast<int>(ins.size()), axis,
                     out->param.host_mem.int_data(), shape);
  }
  return true;
}

bool qycompiler_shapesplitlayer::tensor_inference(int id) {
  GraphEdge* in = net_graph->get_layer_input_edges(id)[0];
  const std::vector<GraphEdge*> outs = net_graph->get_layer_output_edges(id);
  const split_tf_layer_param_t& lp =
      net_graph->get_layer_param(id).layer_param_u.split_tf_layer_param;
  check_record_count(lp.split_num, "split_num", id);
  const int axis = wrapped_axis(lp.axis, in->param.dims, id);
  const std::vector<int> sizes =
      get_split_vector(lp.split_num, lp.split_size, in->param.shape[axis]);
  QY_ASSERT(outs.size() <= sizes.size(), "layer_id:%d, %d outputs but %d part sizes", id,
            static_cast<int>(outs.size()), static_cast<int>(sizes.size()));
  const DATA_TYPE_T dtype = in->get_data_type();
  for (size_t k = 0; k < outs.size(); ++k) {
    int shape[MAX_SHAPE_DIMS];
    for (int d = 0; d < in->param.dims; ++d) shape[d] = in->param.shape[d];
    shape[axis] = sizes[k];
    describe(outs[k], QYNET_NEURON_SHAPE, dtype, shape, in->param.dims);
    outs[k]->param.host_mem.raw_assign(nullptr, elem_count(outs[k]), dtype);
  }
  if (dtype != DTYPE_INT32 && dtype != DTYPE_FP32) {
    QY_ASSERT(0, "%s not supported dtype=%d", "tensor_inference", dtype);
  }
  // Parts without an output are cut into scratch space.
  std::vector<std::vector<int32_t>> scratch(sizes.size());
  std::vector<int32_t*> dst(sizes.size());
  for (size_t k = 0; k < sizes.size(); ++k) {
    if (k < outs.size()) {
      dst[k] = outs[k]->param.host_mem.int_data();
    } else {
      scratch[k].resize(static_cast<size_t>(elem_count(in) > 0 ? elem_count(in) : 1));
      dst[k] = scratch[k].data();
    }
  }
  split_data<int>(words(in, elem_count(in), id), in->param.shape, in->param.dims, axis,
                  sizes.data(), static_cast<int>(sizes.size()), dst.data());
  return true;
}

bool qycompiler_shapetilelayer::tensor_inference(int id) {
  std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
  GraphEdge* out = net_graph->get_layer_output_edges(id)[0];
  layer_param& p = net_graph->get_layer_param(id);
  int coeff[8];
  for (int i = 0; i < 8; ++i) coeff[i] = p.layer_param_u.shape_tile_param.tile_coeff[i];
  if (ins[0]->is_neuron()) {
    // The two records overlap: the counts are copied out before the TILE
    // record is written.
    tile_layer_param tp{};
    tp.type = 0;
    tp.coeff_is_fixed = 1;
    for (int i = 0; i < ins[0]->param.dims && i < 8; ++i) tp.tile_coeff[i] = coeff[i];
    p.layer_param_u.tile_param = tp;
    p.layer_type = QYNET_TILE;
    net_graph->layer_inference(id);
    return true;
  }
  GraphEdge* in = ins[0];
  if (ins.size() > 1) {
    ins[1] = net_graph->insert_device2host_layer_for_input(ins[1], id);
    const int coeff_size = 8;
    QY_ASSERT(ins[1]->get_data_type() == DTYPE_INT32,
              "layer_id:%d, ins[1] data_type:%d should be DTYPE_INT32:6", id,
              ins[1]->get_data_type());
    QY_ASSERT(ins[1]->param.dims == 1, "layer_id: %d, ins[1] dims:%d should be 1", id,
              ins[1]->param.dims);
    QY_ASSERT(ins[1]->param.shape[0] <= coeff_size,
              "layer_id: %d, ins[1] shape[0]:%d shouldn't larger than coeff_size:%d", id,
              ins[1]->param.shape[0], coeff_size);
    const int n = ins[1]->param.shape[0] > 0 ? ins[1]->param.shape[0] : 0;
    const int32_t* w = words(ins[1], n, id);
    for (int i = 0; i < n; ++i) coeff[i] = w[i];
  }
  int shape[MAX_SHAPE_DIMS];
  for (int i = 0; i < in->param.dims; ++i) {
    QY_ASSERT(coeff[i] >= 0, "layer_id:%d, repeat count %d of axis %d is negative", id, coeff[i],
              i);
    shape[i] = in->param.shape[i] * coeff[i];
  }
  const DATA_TYPE_T dtype = in->get_data_type();
  describe(out, in->get_type(), dtype, shape, in->param.dims);
  out->param.host_mem.raw_assign(nullptr, elem_count(out), dtype);
  if (dtype != DTYPE_INT32 && dtype != DTYPE_FP32) QY_ASSERT(0, "Not supported dtype=%d", dtype);
  if (elem_count(out) > 0) {
    tile_data<int>(words(in, elem_count(in), id), in->param.shape, in->param.dims, coeff, false,
                   out->param.host_mem.int_data());
  }
  return true;
}

bool qycompiler_shapereverselayer::tensor_inference(int id) {
  GraphEdge* in = net_graph->get_layer_input_edges(id)[0];
  GraphEdge* out = net_graph->get_layer_output_edges(id)[0];
  const reverse_layer_param& lp = net_graph->get_layer_param(id).layer_param_u.reverse_param;
  in = net_graph->insert_device2host_layer_for_input(in, id);
  const DATA_TYPE_T dtype = in->get_data_type();
  describe(out, in->get_type(), dtype, in->param.shape, in->param.dims);
  out->param.host_mem.raw_assign(nullptr, elem_count(out), dtype);
  if (dtype != DTYPE_INT32 && dtype != DTYPE_FP32) QY_ASSERT(0, "Not supported dtype=%d", dtype);
  const int axis = wrapped_axis(lp.axis, in->param.dims, id);
  if (elem_count(out) > 0) {
    reverse_data<int>(words(in, elem_count(in), id), in->param.shape, in->param.dims, axis,
                      out->param.host_mem.int_data());
  }
  return true;
}

bool qycompiler_shapereorderlayer::tensor_inference(int id) {
  GraphEdge* in = net_graph->get_layer_input_edges(id)[0];
  GraphEdge* out = net_graph->get_layer_output_edges(id)[0];
  const shape_reorder_layer_param& lp =
      net_graph->get_layer_param(id).layer_param_u.shape_reorder_param;
  in = net_graph->insert_device2host_layer_for_input(in, id);
  describe(out, in->get_type(), in->get_data_type(), in->param.shape, in->param.dims);
  check_record_count(lp.order_num, "order_num", id);
  QY_ASSERT(lp.order_num == elem_count(in), "layer_id:%d, order_num:%d should be %lld", id,
            lp.order_num, static_cast<long long>(elem_count(in)));
  const int32_t* src = words(in, lp.order_num, id);
  out->param.host_mem.raw_assign(nullptr, lp.order_num, in->get_data_type());
  int32_t* dst = out->param.host_mem.int_data();
  for (int i = 0; i < lp.order_num; ++i) {
    // clang-format off
    QY_ASSERT(lp.order[i]<lp.order_num && lp.order[i]>=0);
    // clang-format on
    dst[i] = src[lp.order[i]];
  }
  return true;
}

bool qycompiler_shapeselectlayer::tensor_inference(int id) {
  std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
  GraphEdge* out = net_graph->get_layer_output_edges(id)[0];
  const select_layer_param& lp = net_graph->get_layer_param(id).layer_param_u.select_param;
  for (GraphEdge*& in : ins) in = net_graph->insert_device2host_layer_for_input(in, id);
  const DATA_TYPE_T dtype = ins.size() == 1 ? DTYPE_INT32 : ins[1]->get_data_type();
  if (ins.size() >= 3) {
    QY_ASSERT(dtype == ins[2]->get_data_type(),
              "layer_id:%d, ins[2] data_type:%d should be dtype:%d", id, ins[2]->get_data_type(),
              dtype);
  }
  QY_ASSERT(dtype == DTYPE_FP32 || dtype == DTYPE_INT32,
            "ins[1] data_type:%d should be DTYPE_FP32:0 or DTYPE_INT32:6", dtype);
  const GraphEdge* cond = ins[0];
  out->param.tensor_type = QYNET_NEURON_SHAPE;
  if (ins.size() > 1) out->param.data_type = dtype;
  out->set_shape(cond->param.shape, cond->param.dims);
  const int64_t n = elem_count(cond);
  // Operands are not broadcast: a tensor operand must hold n elements.
  auto values = [&](const GraphEdge* t) -> const int32_t* {
    return t->has_host_data() ? words(t, n, id) : nullptr;
  };
  const int32_t* cond_ptr = values(cond);
  size_t next = 1;
  auto operand = [&](int is_const, const float& word) -> const int32_t* {
    if (is_const) return reinterpret_cast<const int32_t*>(&word);
    return next < ins.size() ? values(ins[next++]) : nullptr;
  };
  const int32_t* s0_ptr = operand(lp.s0_is_const, lp.s0_value);
  const int32_t* s1_ptr = operand(lp.s1_is_const, lp.s1_value);
  // clang-format off
  QY_ASSERT(cond_ptr!=nullptr && s0_ptr != nullptr && s1_ptr != nullptr);
  // clang-format on
  out->param.host_mem.raw_assign(nullptr, n, dtype);
  select_data<int>(cond_ptr, static_cast<int>(n), s0_ptr, lp.s0_is_const != 0, s1_ptr,
                   lp.s1_is_const != 0, out->param.host_mem.int_data());
  return true;
}

}  // namespace qycompiler
