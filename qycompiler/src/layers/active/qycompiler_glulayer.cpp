#include "layers/active/qycompiler_glulayer.h"

#include <algorithm>
#include <vector>

#include "graph/qycompiler_net_graph.h"
#include "qycompiler_log.h"
#include "qycompiler_utils.h"

namespace qycompiler {

bool qycompiler_glulayer::tensor_inference(int id) {
  const std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
  GraphEdge* out = net_graph->get_layer_output_edges(id).at(0);
  QY_ASSERT(ins[0]->get_data_type() == DTYPE_FP32);
  int split_dim = net_graph->get_layer_param(id).layer_param_u.glu_param.split_dim;
  if (split_dim < 0) split_dim += ins[0]->param.dims;
  if (!(0 <= split_dim && split_dim < ins[0]->param.dims)) {
    assert_fail("0 <= split_dim < ins[0]->param.dims", __FILE__, __LINE__, "");
  }
  int shape[MAX_SHAPE_DIMS];
  std::copy(ins[0]->param.shape, ins[0]->param.shape + MAX_SHAPE_DIMS, shape);
  shape[split_dim] /= 2;
  out->set_type(QYNET_NEURON);
  out->set_data_type(DTYPE_FP32);
  out->set_shape(shape, ins[0]->param.dims);
  return true;
}

void qycompiler_glulayer::global_layer_proc() {
  QY_FATAL_NO_TRACE("layer id %d unknown global layer process!", layer_id);
}

}  // namespace qycompiler
