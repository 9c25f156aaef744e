#include "layers/movement/qycompiler_concatlayer.h"

#include <set>
#include <vector>

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "../layer_local_slice.h"
#include "qycompiler_log.h"
#include "qycompiler_utils.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

namespace {

int normalised_axis(const NetGraph* graph, int id) {
  int axis = graph->get_layer_param(id).layer_param_u.concat_param.concat_axis;
  if (axis < 0) axis += graph->get_layer_input_edges(id).at(0)->get_shape_size();
  return axis;
}

}  // namespace

bool qycompiler_concatlayer::tensor_inference(int id) {
  std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
  std::vector<GraphEdge*> outs = net_graph->get_layer_output_edges(id);
  QY_ASSERT(!ins.empty() && !outs.empty());
  layer_param& p = net_graph->get_layer_param(id);
  bool all_shape = true;
  for (const GraphEdge* in : ins) all_shape &= in->is(QYNET_NEURON_SHAPE);
  if (all_shape) {
    // The axis stays the first parameter word, where the shape pack reads it.
    p.layer_type = QYNET_SHAPE_PACK;
    return net_graph->layer_inference(id);
  }
  for (size_t i = 0; i < ins.size(); ++i) {
    ins[i] = net_graph->insert_coeff2neuron_for_input(ins[i], id);
    ins[i] = net_graph->insert_host2device_layer_for_input(ins[i], id);
  }
  const GraphEdge* ref = ins[0];
  const DATA_TYPE_T ref_dtype = ref->get_data_type();
  const int ref_dims = ref->get_shape_size();
  const int* ref_shape = ref->param.shape;
  for (const GraphEdge* in : ins) {
    QY_ASSERT(in->param.data_type == ref_dtype, "tensor_id=%d should have dtype=%d but get %d",
              in->get_id(), ref_dtype, in->param.data_type);
  }
  for (const GraphEdge* in : ins) {
    QY_ASSERT(in->param.dims == ref_dims, "tensor_id=%d should have dims=%d but get %d",
              in->get_id(), ref_dims, in->param.dims);
  }
  int concat_axis = p.layer_param_u.concat_param.concat_axis;
  if (concat_axis < 0) concat_axis += ref_dims;
  QY_ASSERT(0 <= concat_axis && concat_axis < ref_dims,
            "concat_axis should be in [0, %d), but get %d", ref_dims, concat_axis);
  for (const GraphEdge* in : ins) {
    for (int i = 0; i < ref_dims; ++i) {
      if (i == concat_axis) continue;
      QY_ASSERT(in->param.shape[i] == ref_shape[i],
                "tensor_id=%d shape[%d] should be %d, but get %d", in->get_id(), i, ref_shape[i],
                in->param.shape[i]);
    }
  }
  GraphEdge* out = outs[0];
  out->set_type(QYNET_NEURON);
  out->set_data_type(ref_dtype);
  int out_shape[8];
  for (int i = 0; i < ref_dims; ++i) out_shape[i] = ref_shape[i];
  out_shape[concat_axis] = 0;
  for (const GraphEdge* in : ins) out_shape[concat_axis] += in->param.shape[concat_axis];

  bool all_host = true;
  for (const GraphEdge* in : ins) all_host &= in->has_host_data();
  if (all_host && (ref_dtype == DTYPE_INT32 || ref_dtype == DTYPE_FP32)) {
    // Float inputs are copied as raw 32-bit words.
    std::vector<const int*> data;
    std::vector<const int*> shapes;
    std::vector<int> dims;
    for (const GraphEdge* in : ins) {
      data.push_back(static_cast<const int*>(in->param.host_mem.data()));
      shapes.push_back(in->param.shape);
      dims.push_back(in->param.dims);
    }
    int elems = 1;
    for (int i = 0; i < ref_dims; ++i) elems *= out_shape[i];
    out->param.host_mem.raw_assign(nullptr, elems, ref_dtype);
    int folded_shape[8];
    const int folded_dims =
        concat_data<int>(data.data(), shapes.data(), dims.data(), static_cast<int>(ins.size()),
                         concat_axis, static_cast<int*>(out->param.host_mem.data()), folded_shape);
    out->set_shape(folded_shape, folded_dims);
    return true;
  }
  out->set_shape(out_shape, ref_dims);
  return true;
}

bool qycompiler_concatlayer::if_set_to_global_layer(int id) {
  const std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
  const std::vector<GraphEdge*> outs = net_graph->get_layer_output_edges(id);
  // 8- and 16-bit data concatenate in their store modes only: a 1N output
  // of such data stays whole.
  if (chip().has_store_modes() && !outs.empty() && !outs[0]->is(DTYPE_FP32) &&
      outs[0]->param.global_store_mode == STORE_MODE_1N) {
    return true;
  }
  for (const GraphEdge* in : ins) {
    if (in->is_const()) return true;
  }
  if (normalised_axis(net_graph, id) >= 4) return true;
  std::set<const GraphEdge*> seen;
  for (const GraphEdge* in : ins) {
    if (!seen.insert(in).second) return true;
  }
  return !has_local_layer(id);
}

bool qycompiler_concatlayer::allow_data_split(int id, int dim) {
  return dim != normalised_axis(net_graph, id);
}

void qycompiler_concatlayer::get_fix8b_store_mode_info(int id,
                                                       fix8b_store_mode_layer_info_t* info) {
  info->info0 = normalised_axis(net_graph, id) != 0 ? 1 : 0;
  info->info1 = 1;
  info->info2 = 1;
}

void qycompiler_concatlayer::local_layer_proc() {
  input_num = static_cast<int32_t>(in_tensors.size());
  input_dtype = net_graph->get_tensor_data_type(in_tensors.at(0));
  input_offsets.assign(input_num, 0);
  input_shapes.assign(input_num, {0, 0, 0, 0});
  input_concat_way.assign(input_num, 0);
  depth_slices.assign(input_num + 1, 0);
  auto slice_of = [&](int tensor, std::array<int32_t, 4>& shape, int32_t& depth) {
    const tensor_param& tp = net_graph->get_tensor_param(tensor);
    shape[0] = tp.n_slice;
    shape[1] = net_graph->get_tensor_channels(tensor);
    shape[2] = get_real_slice(tp.H(group_type), tp.h_idx, tp.h_slice);
    shape[3] = get_real_slice(tp.W(group_type), tp.w_idx, tp.w_slice);
    depth = get_real_slice(tp.D(group_type), tp.d_idx, tp.d_slice);
  };
  for (int i = 0; i < input_num; ++i) {
    const int tensor = in_tensors[i];
    input_offsets[i] = get_local_offset(time_step, tensor, ts_idx);
    slice_of(tensor, input_shapes[i], depth_slices[i]);
    if (time_step != nullptr)
      input_concat_way[i] = time_step->get_st_by_localconcatway_flag(tensor);
  }
  slice_of(out_tensors.at(0), output_shape, depth_slices[input_num]);
  concat_axis = param->layer_param_u.concat_param.concat_axis;
  if (concat_axis < 0) concat_axis += net_graph->get_tensor_shape_size(in_tensors[0]);
  output_offset = get_local_offset(time_step, out_tensors[0], ts_idx);
  qytpu_forward_local();
  input_offsets.clear();
  input_shapes.clear();
  input_concat_way.clear();
  depth_slices.clear();
}

}  // namespace qycompiler
