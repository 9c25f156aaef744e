#include "layers/eltwise/qycompiler_maskedfilllayer.h"

#include <cstdlib>
#include <vector>

#include "graph/qycompiler_net_graph.h"
#include "qycompiler_log.h"

namespace qycompiler {

bool qycompiler_maskedfilllayer::tensor_inference(int id) {
  std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
  const std::vector<GraphEdge*> outs = net_graph->get_layer_output_edges(id);
  QY_ASSERT(ins.size() == 2 && outs.size() == 1);
  // The kernel reads both from device memory: a mask or data computed from
  // sizes alone (arange, full, their comparisons) stays host-side otherwise.
  for (GraphEdge*& in : ins) in = net_graph->insert_host2device_layer_for_input(in, id);
  const GraphEdge* in = ins[0];
  const GraphEdge* msk = ins[1];
  QY_ASSERT(in->get_data_type() == msk->get_data_type());
  outs[0]->set_type(QYNET_NEURON);
  outs[0]->set_data_type(in->get_data_type());
  outs[0]->set_shape(in->param.shape, in->param.dims);
  return true;
}

void qycompiler_maskedfilllayer::local_layer_proc() {
  QYLOG(0) << "layer id " << layer_id << " unknown local layer process!";
  exit(-1);
}

void qycompiler_maskedfilllayer::global_layer_proc() {
  QYLOG(0) << "layer id " << layer_id << " unknown global layer process!";
  exit(-1);
}

}  // namespace qycompiler
