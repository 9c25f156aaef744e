// QY7104XGlu: gated linear unit on the QY7104X only; global only (the
// generic class keeps it out of layer groups).
#include <map>
#include <string>

#include "chips/qy7104x/layers/qy7104x_layer.h"
#include "fp32_kernel_limits.h"
#include "graph/qycompiler_net_graph.h"
#include "layer_param_records.h"
#include "layers/active/qycompiler_glulayer.h"
#include "qycompiler_log.h"

namespace qycompiler {

class QY7104XGlu : public qycompiler_glulayer {
 public:
  // Both shapes folded to four dimensions; the input is halved along the
  // axis, which must fit those four.
  void param_assign(glu_param_t& p) const {
    const int in = in_tensors.at(0), out = out_tensors.at(0);
    const int bottom_dim = 4;
    int bottom_shape[4] = {1, 1, 1, 1};
    int top_shape[4] = {1, 1, 1, 1};
    net_graph->get_tensor_dim(in, bottom_shape, bottom_dim, false);
    net_graph->get_tensor_dim(out, top_shape, bottom_dim, false);
    int real_split_dim = param->layer_param_u.glu_param.split_dim;
    if (real_split_dim < 0) real_split_dim += bottom_dim;
    QY_ASSERT((real_split_dim >= 0 && real_split_dim < bottom_dim), "illegal glu split dim!\n");
    QY_ASSERT((bottom_shape[real_split_dim] > 0 && bottom_shape[real_split_dim] % 2 == 0),
              "glu tensor illegal!\n");
    QY_ASSERT((bottom_shape[real_split_dim] / 2) == (top_shape[real_split_dim]),
              "bottom_shape[real_split_dim] / 2=%d vs top_shape[real_split_dim]=%d",
              bottom_shape[real_split_dim] / 2, top_shape[real_split_dim]);
    p.input_addr = net_graph->get_tensor_global_mem(in)->address;
    p.output_addr = net_graph->get_tensor_global_mem(out)->address;
    for (int i = 0; i < 4; ++i) p.input_shape[i] = bottom_shape[i];
    p.split_dim = real_split_dim;
    p.dtype = net_graph->get_tensor_data_type(in);
  }
  // The kernel computes in FP32: a 16-bit layer list leaves the layer FP32.
  bool assign_dtype(GraphNode* node, DATA_TYPE_T dtype,
                    const std::map<std::string, DATA_TYPE_T>&) override {
    return fp32_kernel_limits::takes_dtype(dtype == DTYPE_FP32) && __assign_all_dtype(node, dtype);
  }
  void global_layer_proc() override {
    qy7104x_call_entry<glu_param_t>(*this, backend_entry::glu, false,
                                    [&](glu_param_t& p) { param_assign(p); });
  }
};

REGISTER_QY7104X_ONLY_LAYER(Glu, QYNET_GLU);

}  // namespace qycompiler
