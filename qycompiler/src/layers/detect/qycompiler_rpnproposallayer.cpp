#include "layers/detect/qycompiler_rpnproposallayer.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "graph/qycompiler_net_graph.h"
#include "qycompiler_log.h"

namespace qycompiler {

void qycompiler_rpnproposallayer::local_layer_proc() {
  QYLOG(0) << "layer id " << layer_id << " unkown local layer process!";
  exit(-1);
}

// The chips with a generator have classes of their own.
void qycompiler_rpnproposallayer::global_layer_proc() {
  QYLOG(0) << "unkown QY TPU";
  exit(-1);
}

bool qycompiler_rpnproposallayer::tensor_inference(int id) {
  const GraphEdge* in = net_graph->get_layer_input_edges(id).at(0);
  const int shape[4] = {in->param.shape[0], 5, 1, 1};
  for (GraphEdge* out : net_graph->get_layer_output_edges(id)) {
    out->set_type(in->get_type());
    out->set_data_type(in->get_data_type());
    out->set_shape(shape, 4);
  }
  return true;
}

// The kernel re-lays a 4N score input out of its interleaved batches and
// works in the ARM-reserved area.
void qycompiler_rpnproposallayer::get_global_buffer_size(int id, intermedia_buf_info_st& info) {
  info = intermedia_buf_info_st();
  const GraphEdge* in1 = net_graph->get_layer_input_edges(id).at(1);
  if (in1->param.global_store_mode == STORE_MODE_4N) {
    const int tid = in1->id;
    const uint64_t n = static_cast<uint64_t>(net_graph->get_tensor_nums(tid));
    info.size = (n + 3) / 4 * static_cast<uint64_t>(net_graph->get_tensor_channels(tid)) *
                static_cast<uint64_t>(net_graph->get_tensor_height(tid, GROUP_NORMAL)) *
                static_cast<uint64_t>(net_graph->get_tensor_width(tid, GROUP_NORMAL)) * 4;
  }
  info.use_arm_reserved = true;
}

}  // namespace qycompiler
