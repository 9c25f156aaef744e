// QY7104XPytorchLstm: a multi-layer PyTorch-style LSTM in one backend call;
// the record, with the tensors' global addresses, is also its IR block.
#include "chips/qy7104x/layers/qy7104x_layer.h"
#include "graph/layer_label.h"
#include "graph/qycompiler_net_graph.h"
#include "layer_param_records.h"
#include "layers/control/qycompiler_recurrentlayers.h"
#include "lstm_limits.h"
#include "qy7104x_recurrent.h"
#include "qycompiler_log.h"

namespace qycompiler {

class QY7104XPytorchLstm : public qycompiler_pytorch_lstmlayer, public dynamic_layer {
 public:
  void assign(pytorch_lstm_param_t& p) const {
    int input_shape_0[8] = {0}, input_shape_1[8] = {0};
    qy7104x_recurrent_ranks(*this, input_shape_0, input_shape_1);
    const layer_graph_addr a{*this};
    p.x_addr = a.in(0);
    p.h0_addr = a.in(1);
    p.c0_addr = a.in(2);
    p.y_addr = a.out(0);
    p.hn_addr = a.out(1);
    p.cn_addr = a.out(2);
    p.weight_addr = a.in(3);
    p.bias_addr = param->layer_param_u.pytorch_lstm_param.bias ? a.in(4) : 0;
    qy7104x_recurrent_tail(*param, input_shape_0, input_shape_1, p);
    p.dtype = net_graph->get_tensor_data_type(in_tensors.at(0));
  }
  // On the sizes and the type alone, known before any memory is placed.
  void refuse_what_does_not_fit() const {
    int input_shape_0[8] = {0}, input_shape_1[8] = {0};
    if (!qy7104x_recurrent_sizes(*this, input_shape_0, input_shape_1)) return;
    pytorch_lstm_param_t sizes{};
    qy7104x_recurrent_tail(*param, input_shape_0, input_shape_1, sizes);
    sizes.dtype = net_graph->get_tensor_data_type(in_tensors.at(0));
    refuse_what_does_not_fit(sizes);
  }
  // The FP32 kernel keeps the gate columns of a slice and the step's tiles
  // in one lane: what none of its plans holds is refused before it emits.
  void refuse_what_does_not_fit(const pytorch_lstm_param_t& p) const {
    if (p.dtype != DTYPE_FP32 ||
        lstm_limits::fp32_fits(p.batch, p.input_size, p.hidden_size, p.bidirectional != 0,
                               p.num_layers, p.has_bias != 0))
      return;
    QY_FATAL_NO_TRACE(
        "%s: an LSTM of input %d, hidden %d, batch %d has no QY7104X plan: the kernel keeps a "
        "slice of the gate weights and the step's tiles in one lane's %lld bytes",
        layer_label(net_graph, net_graph->get_layer_by_id(layer_id)).c_str(), p.input_size,
        p.hidden_size, p.batch, static_cast<long long>(lstm_plan::kLocalBytes));
  }
  void global_layer_proc() override {
    const DATA_TYPE_T t = net_graph->get_tensor_data_type(in_tensors.at(0));
    if (t != DTYPE_FP32 && t != DTYPE_FP16 && t != DTYPE_BFP16) {
      QYLOG(4) << "PYTORCH LSTM layer only supports FP32 and FP16 for now!";
      QY_ASSERT(0);
    }
    refuse_what_does_not_fit();
    qy7104x_call_entry<pytorch_lstm_param_t>(*this, backend_entry::pytorch_lstm, false,
                                             [&](pytorch_lstm_param_t& p) { assign(p); });
  }
  int write_ir(void* buffer) {
    return qy7104x_write_ir_param<pytorch_lstm_param_t>(
        buffer, [&](pytorch_lstm_param_t& p) { assign(p); });
  }
  int write_global_ir_param(void* buffer) override { return write_ir(buffer); }
  int get_fw_layer_type() const override { return qy7104x_fw_layer_type(QYNET_PYTORCH_LSTM); }
  // Asked when the memory is planned, on the final type, before any code:
  // the layer always runs alone.
  void get_global_buffer_size(int layer_id, intermedia_buf_info_st& info) override {
    set_layer_id(layer_id);
    refuse_what_does_not_fit();
    qy7104x_recurrent_buffer(*this, info);
  }
};

REGISTER_QY7104X_LAYER(PytorchLstm, QYNET_PYTORCH_LSTM);

}  // namespace qycompiler
