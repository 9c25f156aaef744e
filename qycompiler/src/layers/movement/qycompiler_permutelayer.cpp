#include "layers/movement/qycompiler_permutelayer.h"

#include <cstdlib>
#include <memory>

#include "graph/qycompiler_net_graph.h"
#include "../layer_local_slice.h"
#include "layers/qycompiler_layer_factory.h"
#include "qycompiler_log.h"

namespace qycompiler {

// The chips with a generator have classes of their own.
void qycompiler_permutelayer::global_layer_proc() {
  QYLOG(0) << "unkown QY TPU";
  exit(-1);
}

void qycompiler_permutelayer::local_layer_proc() {
  const int in = in_tensors.at(0);
  const int out = out_tensors.at(0);
  int in_shape[4];
  int out_shape[4];
  get_tensor_slice_shape(net_graph, in, in_shape);
  net_graph->get_tensor_dim(out, out_shape, 4, false);
  qytpu_forward_local(net_graph->get_tensor_data_type(in), param,
                      get_local_offset(time_step, in, ts_idx),
                      get_local_offset(time_step, out, ts_idx), in_shape, out_shape, bdc_id_node);
}

void qycompiler_permutelayer::qytpu_forward_local(DATA_TYPE_T dtype, const layer_param* lp,
                                                  int in_offset, int out_offset, int* in_shape,
                                                  int* out_shape, void* cmd_buf) const {
  QYLOG(0) << "unkown QY TPU";
  exit(-1);
}

static std::shared_ptr<qycompiler_layer> Creator_qycompiler_permuteLayer() {
  return std::make_shared<qycompiler_permutelayer>();
}

REGISTER_QYCOMPILER_LAYER(UNKNOWN_ARCH, QYNET_PERMUTE, Creator_qycompiler_permuteLayer);

}  // namespace qycompiler
