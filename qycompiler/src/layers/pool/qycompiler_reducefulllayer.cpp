#include "layers/pool/qycompiler_reducefulllayer.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "../general/general_attr_util.h"
#include "graph/qycompiler_net_graph.h"
#include "../layer_local_slice.h"
#include "layers/qycompiler_layer_factory.h"
#include "qycompiler_log.h"
#include "qycompiler_utils.h"

namespace qycompiler {

using namespace general;

int reduce_full_axis_count(const reduce_full_layer_param& r, int id) {
  QY_ASSERT(r.axis_num <= MAX_SHAPE_DIMS, "layer_id:%d, axis_num:%d should be at most 8", id,
            r.axis_num);
  return std::max(r.axis_num, 0);
}

void reduce_full_layer_inference(NetGraph* net, int id) {
  reduce_full_layer_param& r = net->get_layer_param(id).layer_param_u.reduce_full_param;
  std::vector<GraphEdge*> ins = net->get_layer_input_edges(id);
  GraphEdge* in = ins[0];
  GraphEdge* out = net->get_layer_output_edges(id)[0];
  const int naxes = reduce_full_axis_count(r, id);
  if (!in->is_neuron() || in->is(DTYPE_INT32)) {
    // Shape tensors and integer neurons are reduced on the host.
    shape_reduce_layer_param sr = net->get_layer_param(id).layer_param_u.shape_reduce_param;
    sr.keep_dims = r.keep_dims;
    sr.reduce_method = r.reduce_method;
    sr.axis_num = r.axis_num;
    std::copy(r.axis_list, r.axis_list + naxes, sr.axis_list);
    net->get_layer_param(id).layer_param_u.shape_reduce_param = sr;
    turn_into(net, id, QYNET_SHAPE_REDUCE);
    return;
  }
  const int dims = in->param.dims;
  const DATA_TYPE_T out_dtype = static_cast<DATA_TYPE_T>(r.out_dtype);
  bool marked[MAX_SHAPE_DIMS] = {false};
  if (naxes > 0) {
    for (int k = 0; k < naxes; ++k) {
      int axis = r.axis_list[k];
      if (axis < 0) axis += dims;
      // The condition is reported as written.
      // clang-format off
      QY_ASSERT(axis>=0 && axis < in->param.dims, "0 <= axis:%d < ins[0] dims:%d ,layer_id:%d",
                axis, in->param.dims, id);
      // clang-format on
      marked[axis] = true;
    }
  } else {
    std::fill(marked, marked + MAX_SHAPE_DIMS, true);
  }
  int shape[MAX_SHAPE_DIMS];
  int len = 0;
  for (int i = 0; i < dims; ++i) {
    if (!marked[i]) {
      shape[len++] = in->param.shape[i];
    } else if (r.keep_dims) {
      shape[len++] = 1;
    }
  }
  set_output(out, QYNET_NEURON, out_dtype, shape, len);
  // The host reduction yields floats: only an FP32 output can hold them.
  if (in->has_host_data() && in->is(DTYPE_FP32) && out_dtype == DTYPE_FP32) {
    out->param.host_mem.alloc(out->get_elem_num(), out_dtype);
    out->param.dims = reduce_data<float, float>(
        in->param.host_mem.float_data(), in->param.shape, dims, r.axis_list, r.axis_num,
        r.reduce_method, r.keep_dims, out->param.host_mem.float_data(), out->param.shape);
    if (in->is_const()) fold_to_const(net, id, in, out);
  }
}

bool qycompiler_reducefulllayer::tensor_inference(int id) {
  reduce_full_layer_inference(net_graph, id);
  return true;
}

bool qycompiler_reducefulllayer::if_set_to_global_layer(int id) {
  const reduce_full_layer_param& r = net_graph->get_layer_param(id).layer_param_u.reduce_full_param;
  if (r.keep_dims == 0) return true;
  const int naxes = reduce_full_axis_count(r, id);
  return std::any_of(r.axis_list, r.axis_list + naxes, [](int a) { return a < 2 || a > 4; });
}

bool qycompiler_reducefulllayer::allow_data_split(int id, int dim) {
  const reduce_full_layer_param& r = net_graph->get_layer_param(id).layer_param_u.reduce_full_param;
  const int naxes = reduce_full_axis_count(r, id);
  return std::find(r.axis_list, r.axis_list + naxes, dim) == r.axis_list + naxes;
}

bool qycompiler_reducefulllayer::may_support_reorder(int id) {
  const reduce_full_layer_param& r = net_graph->get_layer_param(id).layer_param_u.reduce_full_param;
  if (r.axis_num == 2 && r.axis_list[1] == 3 && (r.axis_list[0] == 2 || r.axis_list[0] == 3)) {
    return false;
  }
  return r.keep_dims != 0;
}

std::string qycompiler_reducefulllayer::get_specific_op(int id) {
  return get_reduce_op_string(
      net_graph->get_layer_param(id).layer_param_u.reduce_full_param.reduce_method);
}

void qycompiler_reducefulllayer::local_layer_proc() {
  const int in = in_tensors.at(0);
  input_dtype = net_graph->get_tensor_data_type(in);
  input_offset = get_local_offset(time_step, in, ts_idx);
  output_offset = get_local_offset(time_step, out_tensors.at(0), ts_idx);
  const int buffer = get_local_buffer_addr();
  imm_offset = buffer < 0 ? 0 : buffer;
  get_tensor_slice_shape(net_graph, in, input_shape);
  qytpu_forward_local();
}

void qycompiler_reductionlayer::local_layer_proc() {
  QYLOG(0) << "layer id " << layer_id << " unkown layer process!";
  exit(-1);
}

static std::shared_ptr<qycompiler_layer> Creator_qycompiler_reductionLayer() {
  return std::make_shared<qycompiler_reductionlayer>();
}

REGISTER_QYCOMPILER_LAYER(UNKNOWN_ARCH, QYNET_REDUCTION, Creator_qycompiler_reductionLayer);

}  // namespace qycompiler
