/*
 * Emits no device code for a prior box layer: both code methods just log, and inference only
 * checks that the output is already valid.
 */
#include "layers/detect/qycompiler_priorboxlayer.h"

#include "graph/qycompiler_net_graph.h"
#include "qycompiler_log.h"

namespace qycompiler {

void qycompiler_priorboxlayer::local_layer_proc() { QYLOG(3) << "do nothing "; }

void qycompiler_priorboxlayer::global_layer_proc() { QYLOG(4) << "by pass priorbox"; }

// Static nets need no global memory here, whichever tensor is asked about.
bool qycompiler_priorboxlayer::need_alloc_global_memory(int tensor_id) {
  return net_graph->dynamic();
}

// The builder gives the output its shape, type and data.
bool qycompiler_priorboxlayer::tensor_inference(int id) {
  const GraphNode* layer = net_graph->get_layer_by_id(id);
  QY_ASSERT(layer->outs[0]->is_valid());
  return true;
}

}  // namespace qycompiler
