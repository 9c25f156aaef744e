// QY7104Xcumsum: cumulative sum along one axis; global only.
#include "chips/qy7104x/layers/qy7104x_layer.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/index/qycompiler_cumsumlayer.h"
#include "softmax_cumsum_records.h"

namespace qycompiler {

class QY7104Xcumsum : public qycompiler_cumsumlayer {
 public:
  void global_assign(cumsum_param_t& p) const {
    const int in = in_tensors.at(0);
    p.input_addr = net_graph->get_tensor_global_mem(in)->address;
    p.output_addr = net_graph->get_tensor_global_mem(out_tensors.at(0))->address;
    int axis = param->layer_param_u.cumsum_param.dim;
    if (axis < 0) axis += net_graph->get_tensor_shape_size(in);
    const qy7104x_axis_view v = qy7104x_view_along_axis(*this, in, axis);
    p.axis = v.axis;
    p.n = v.n;
    p.c = v.c;
    p.h = v.h;
    p.w = v.w;
    p.dtype = net_graph->get_tensor_data_type(in);
  }
  void global_layer_proc() override {
    qy7104x_call_entry<cumsum_param_t>(*this, backend_entry::cumsum, false,
                                       [&](cumsum_param_t& p) { global_assign(p); });
  }
};

REGISTER_QY7104X_LAYER(cumsum, QYNET_CUMSUM);

}  // namespace qycompiler
