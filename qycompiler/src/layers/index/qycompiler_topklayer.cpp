#include "layers/index/qycompiler_topklayer.h"

#include <string>
#include <vector>

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "qycompiler_log.h"
#include "qycompiler_utils.h"

namespace qycompiler {

qycompiler_topklayer::topk_extents qycompiler_topklayer::topk_global_extents(int id,
                                                                             const char* cls) {
  set_layer_id(id);
  const int in_tensor_id = in_tensors[0];
  const DATA_TYPE_T data_type = net_graph->get_tensor_data_type(in_tensor_id);
  if (data_type != DTYPE_FP32) {
    assert_fail("data_type == DTYPE_FP32", __FILE__, __LINE__,
                "in_tensor_id:%d, tensor data_type:%d should be DTYPE_FP32: 0", in_tensor_id,
                static_cast<int>(data_type));
  }
  const tensor_param& t = net_graph->get_tensor_param(in_tensor_id);
  const int dims = t.dims < 0 ? 0 : (t.dims > 8 ? 8 : t.dims);
  topk_extents e;
  e.count = 1;
  for (int i = 0; i < dims; ++i) e.count *= t.shape[i];
  e.k = param->layer_param_u.topk_param.k;
  const int axis = param->layer_param_u.topk_param.dim;
  // The axis indexes the shape and divides the count.
  if (axis < 0 || axis >= dims || t.shape[axis] <= 0) {
    QY_FATAL_NO_TRACE("%s: layer %d: axis %d of a %d-dim input", cls, id, axis, dims);
  }
  e.axis_len = t.shape[axis];
  e.last_axis = axis == dims - 1;
  return e;
}

void qycompiler_topklayer::local_layer_proc() {
  QY_FATAL_NO_TRACE("layer id %d unkown layer process!", layer_id);
}

bool qycompiler_topklayer::tensor_inference(int id) {
  std::vector<GraphEdge*> in_tensors = net_graph->get_layer_input_edges(id);
  const std::vector<GraphEdge*> out_tensors = net_graph->get_layer_output_edges(id);
  QY_ASSERT(in_tensors.size() == 1 || in_tensors.size() == 2);
  QY_ASSERT(out_tensors.size() == 2);
  topk_layer_param& p = net_graph->get_layer_param(id).layer_param_u.topk_param;
  if (in_tensors.size() == 2) {
    GraphEdge* k = net_graph->insert_device2host_layer_for_input(in_tensors[1], id);
    QY_ASSERT(k->param.host_mem.mem_size() >= sizeof(int32_t),
              "layer_id:%d, the k input %s holds no host value", id, k->name.c_str());
    p.k = k->param.host_mem.int_data()[0];
    const GraphNode* producer = k->get_src_layer();
    if (k->is_const() || (producer != nullptr && producer->is(QYNET_SHAPE_CONST))) {
      // k is fixed now: the layer no longer reads it.
      const std::string name = k->name;
      net_graph->get_layer_by_id(id)->remove_input(k);
      net_graph->disable_output(name.c_str());
    }
  }
  const GraphEdge* in = in_tensors[0];
  const int dims = in->param.dims;
  // The axis indexes the shape: outside the input's dims it would select
  // no axis (or write past the shape).
  QY_ASSERT(p.dim >= 0 && p.dim < dims, "layer_id:%d, topk dim:%d should lie in [0, %d)", id, p.dim,
            dims);
  int shape[MAX_SHAPE_DIMS];
  for (int i = 0; i < dims; ++i) shape[i] = in->param.shape[i];
  shape[p.dim] = p.k;
  const bool one_input = net_graph->get_layer_by_id(id)->get_input_tensors().size() == 1;
  if (one_input || out_tensors[0]->param.dims == -1 || out_tensors[1]->param.dims == -1) {
    for (GraphEdge* out : out_tensors) out->set_shape(shape, dims);
  }
  for (GraphEdge* out : out_tensors) out->set_type(in->get_type());
  out_tensors[0]->set_data_type(in->get_data_type());
  out_tensors[1]->set_data_type(DTYPE_INT32);
  return true;
}

}  // namespace qycompiler
