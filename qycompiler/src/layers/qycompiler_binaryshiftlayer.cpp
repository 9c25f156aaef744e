#include "layers/qycompiler_binaryshiftlayer.h"

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "qycompiler_log.h"
#include "qycompiler_utils.h"

namespace qycompiler {

std::string qycompiler_binaryshiftlayer::get_specific_op(int id) {
  const int op = net_graph->get_layer_param(id).layer_param_u.binary_shift_param.binary_op;
  return get_binary_op_string(op) + qycompiler_layer::get_specific_op(id);
}

// Code generation belongs to the chip class.
void qycompiler_binaryshiftlayer::global_layer_proc() { QY_ASSERT(0); }

int qycompiler_binaryshiftlayer::get_local_buffer_size(int layer_id,
                                                       const int** input_slice_shapes) {
  QY_ASSERT(0);
  return 0;
}

}  // namespace qycompiler
