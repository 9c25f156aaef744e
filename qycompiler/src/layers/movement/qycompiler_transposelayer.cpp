#include "layers/movement/qycompiler_transposelayer.h"

#include <vector>

#include "../general/general_attr_util.h"
#include "qycompiler_utils.h"

namespace qycompiler {

using general::copy_host_ints;
using general::fold_to_const;
using general::move_to_host;
using general::set_output;

void infer_transpose(NetGraph* net_graph, int id, bool words_only) {
  std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
  GraphEdge* in = ins.at(0);
  GraphEdge* out = net_graph->get_layer_output_edges(id).at(0);
  int32_t* order = net_graph->get_layer_param(id).layer_param_u.transpose_param.order;
  if (ins.size() > 1) {
    move_to_host(net_graph, ins, 1, id);
    QY_ASSERT(ins[1]->param.dims == 1, "layer_id: %d, ins[1] dims:%d should be 1", id,
              ins[1]->param.dims);
    QY_ASSERT(ins[1]->param.shape[0] == in->param.dims,
              "layer_id: %d, ins[1] shape[0]:%d should be equal to in dims:%d", id,
              ins[1]->param.shape[0], in->param.dims);
    QY_ASSERT(ins[1]->get_data_type() == DTYPE_INT32,
              "layer_id:%d input_edges ins[1] data_type:%d should be DTYPE_INT32: 6", id,
              ins[1]->get_data_type());
    // From now on the order is fixed in the record.
    copy_host_ints(ins[1], order, MAX_SHAPE_DIMS, id);
  }
  const int dims = in->param.dims;
  int shape[MAX_SHAPE_DIMS];
  for (int i = 0; i < dims; ++i) {
    int pos = order[i];
    if (pos < 0) pos += dims;
    QY_ASSERT(pos >= 0 && pos < in->param.dims, "0 <= pos:%d < in dims:%d", pos, in->param.dims);
    shape[i] = in->param.shape[pos];
  }
  set_output(out, in->get_type(), in->get_data_type(), shape, dims);
  if (in->has_host_data() && (!words_only || get_type_len(in->get_data_type()) == 4)) {
    out->param.host_mem.alloc(out->get_elem_num(), in->get_data_type());
    transpose_data_ex(in->param.host_mem.data(), in->param.shape, dims, order,
                      out->param.host_mem.data(), in->get_data_type());
    if (in->is_const()) fold_to_const(net_graph, id, in, out);
  }
}

bool qycompiler_transposelayer::tensor_inference(int id) {
  infer_transpose(net_graph, id, false);
  return true;
}

}  // namespace qycompiler
