#include "layers/movement/qycompiler_squeezedimlayer.h"

#include <vector>

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "qycompiler_log.h"
#include "qycompiler_utils.h"

namespace qycompiler {

bool qycompiler_squeezedimlayer::tensor_inference(int id) {
  const squeeze_dim_layer_param& lp =
      net_graph->get_layer_param(id).layer_param_u.squeeze_dim_param;
  QY_ASSERT(lp.axis_num >= 0 && lp.axis_num <= 8, "layer_id:%d, axis_num:%d is out of [0, 8]", id,
            lp.axis_num);
  return infer_unit_dims(
      id, QYNET_SHAPE_SQUEEZE, "a squeeze",
      [&](const int* shape, int dims, int* out) {
        return squeeze_shape(shape, dims, lp.axis_list, lp.axis_num, out);
      },
      true);
}

}  // namespace qycompiler
