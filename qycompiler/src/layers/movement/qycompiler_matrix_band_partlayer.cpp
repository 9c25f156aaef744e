#include "layers/movement/qycompiler_matrix_band_partlayer.h"

#include <cstdlib>
#include <memory>
#include <vector>

#include "graph/qycompiler_net_graph.h"
#include "layers/qycompiler_layer_factory.h"
#include "qycompiler_log.h"

namespace qycompiler {

bool qycompiler_matrix_band_partlayer::tensor_inference(int id) {
  const std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
  QY_ASSERT(ins[0]->get_data_type() == DTYPE_FP32);
  GraphEdge* out = net_graph->get_layer_output_edges(id).at(0);
  out->set_data_type(ins[0]->get_data_type());
  out->set_type(ins[0]->get_type());
  out->set_shape(ins[0]->param.shape, ins[0]->param.dims);
  return true;
}

// The chips with a generator have classes of their own.
void qycompiler_matrix_band_partlayer::global_layer_proc() {
  QYLOG(0) << "Unkown QY TPU!";
  exit(-1);
}

static std::shared_ptr<qycompiler_layer> Creator_qycompiler_matrix_band_partLayer() {
  return std::make_shared<qycompiler_matrix_band_partlayer>();
}

REGISTER_QYCOMPILER_LAYER(UNKNOWN_ARCH, QYNET_MATRIX_BAND_PART,
                          Creator_qycompiler_matrix_band_partLayer);

}  // namespace qycompiler
