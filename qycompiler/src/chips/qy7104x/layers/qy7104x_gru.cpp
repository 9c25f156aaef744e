// QY7104Xgru: a multi-layer GRU in one backend call; static-only, FP32 only.
#include <map>
#include <string>

#include "chips/qy7104x/layers/qy7104x_layer.h"
#include "fp32_kernel_limits.h"
#include "graph/layer_label.h"
#include "graph/qycompiler_net_graph.h"
#include "gru_limits.h"
#include "layer_param_records.h"
#include "layers/control/qycompiler_recurrentlayers.h"
#include "qy7104x_recurrent.h"
#include "qycompiler_log.h"

namespace qycompiler {

class QY7104Xgru : public qycompiler_grulayer {
 public:
  // The kernel computes in FP32: a 16-bit layer list leaves the layer FP32.
  bool assign_dtype(GraphNode* node, DATA_TYPE_T dtype,
                    const std::map<std::string, DATA_TYPE_T>&) override {
    return fp32_kernel_limits::takes_dtype(dtype == DTYPE_FP32) && __assign_all_dtype(node, dtype);
  }
  // All weights of one layer and direction stay resident in one lane beside
  // the step's tiles: what no plan holds is refused before the layer emits.
  void refuse_what_does_not_fit() const {
    int input_shape_0[8] = {0}, input_shape_1[8] = {0};
    if (!qy7104x_recurrent_sizes(*this, input_shape_0, input_shape_1)) return;
    gru_param_t p{};
    qy7104x_recurrent_tail(*param, input_shape_0, input_shape_1, p);
    const int64_t D = p.bidirectional ? 2 : 1;
    if (gru_limits::fits(p.batch, p.input_size, p.hidden_size, p.num_layers, D, p.has_bias != 0))
      return;
    QY_FATAL_NO_TRACE(
        "%s: a GRU of input %d, hidden %d, batch %d has no QY7104X plan: the kernel keeps the "
        "weights of a layer and direction in one lane's %lld bytes, %lld needed here",
        layer_label(net_graph, net_graph->get_layer_by_id(layer_id)).c_str(), p.input_size,
        p.hidden_size, p.batch, static_cast<long long>(gru_limits::kLocalBytes),
        static_cast<long long>(gru_limits::plan_bytes(p.batch, p.input_size, p.hidden_size,
                                                      p.num_layers, D, p.has_bias != 0, false)));
  }
  void global_layer_proc() override {
    refuse_what_does_not_fit();
    if (net_graph->get_tensor_data_type(in_tensors.at(0)) != DTYPE_FP32) {
      QYLOG(4) << "GRU layer only supports FP32 for now!";
      QY_ASSERT(0);
    }
    int input_shape_0[8] = {0}, input_shape_1[8] = {0};
    qy7104x_recurrent_ranks(*this, input_shape_0, input_shape_1);
    qy7104x_call_entry<gru_param_t>(*this, backend_entry::gru, false, [&](gru_param_t& p) {
      const layer_graph_addr a{*this};
      p.x_addr = a.in(0);
      p.h0_addr = a.in(1);
      p.y_addr = a.out(0);
      p.hn_addr = a.out(1);
      p.weight_addr = a.in(2);
      p.bias_addr = param->layer_param_u.pytorch_lstm_param.bias ? a.in(3) : 0;
      qy7104x_recurrent_tail(*param, input_shape_0, input_shape_1, p);
      p.dtype = DTYPE_FP32;
    });
  }
  // Asked when the memory is planned, before any code: the layer always
  // runs alone.
  void get_global_buffer_size(int layer_id, intermedia_buf_info_st& info) override {
    set_layer_id(layer_id);
    refuse_what_does_not_fit();
    qy7104x_recurrent_buffer(*this, info);
  }
};

REGISTER_QY7104X_LAYER(gru, QYNET_GRU);

}  // namespace qycompiler
