#include "layers/movement/qycompiler_expanddimlayer.h"

#include <vector>

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "qycompiler_log.h"
#include "qycompiler_utils.h"

namespace qycompiler {

bool qycompiler_expanddimlayer::tensor_inference(int id) {
  const expand_dim_layer_param& lp = net_graph->get_layer_param(id).layer_param_u.expand_dim_param;
  return infer_unit_dims(id, QYNET_SHAPE_EXPAND_NDIMS, "an expand-dim",
                         [&](const int* shape, int dims, int* out) {
                           return expand_shape(shape, dims, lp.axis, lp.ndims, out);
                         });
}

}  // namespace qycompiler
