// QY7104PytorchLstm and QY7104Rpnproposal: the chip's PyTorch-style LSTM,
// always global, with the scratch its kernel works in, and the region
// proposal's generator.
#include <cstdint>
#include <memory>
#include <vector>

#include "chips/qy7104/qy7104_global_layer_ctrl.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/qycompiler_layer_factory.h"
#include "layers/control/qycompiler_recurrentlayers.h"
#include "layers/detect/qycompiler_rpnproposallayer.h"
#include "qycompiler_log.h"

namespace qycompiler {

class QY7104PytorchLstm : public qycompiler_pytorch_lstmlayer {
 public:
  void global_layer_proc() override {
    qy7104_global_pytorch_lstm_ctrl(net_graph, ctx, in_tensors, out_tensors, param);
  }

  // Five gate-sized FP32 rows per batch; a bidirectional stack of layers
  // also keeps the sequence output of both directions between layers.
  // Worked in 64 bits: long sequences pass the int range.
  void get_global_buffer_size(int layer_id, intermedia_buf_info_st& info) override {
    info = intermedia_buf_info_st();
    const std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(layer_id);
    QY_ASSERT(ins.size() >= 2, "layer_id:%d, ins.size():%d, an LSTM needs x and h0", layer_id,
              static_cast<int>(ins.size()));
    const pytorch_lstm_layer_param& p =
        net_graph->get_layer_param(layer_id).layer_param_u.pytorch_lstm_param;
    const int* x = ins[0]->param.shape;
    const int64_t batch = p.batch_first ? x[0] : x[1];
    const int64_t hidden = ins[1]->param.shape[2];
    int64_t size = batch * 4 * hidden * 5;
    if (p.bidirection && p.num_layers > 1) size += int64_t{x[0]} * 8 * x[1] * hidden;
    info.size = static_cast<uint64_t>(size);
  }
};

class QY7104Rpnproposal : public qycompiler_rpnproposallayer {
 public:
  void global_layer_proc() override {
    qy7104_global_rpn_ctrl(net_graph, ctx, in_tensors, out_tensors, param);
  }
};

#define QY7104_RECURRENT_PROPOSAL_CLASS(suffix, type)                  \
  std::shared_ptr<qycompiler_layer> Creator_QY7104_##suffix##Layer() { \
    return std::make_shared<QY7104##suffix>();                         \
  }                                                                    \
  REGISTER_QYCOMPILER_LAYER(QY7104, type, Creator_QY7104_##suffix##Layer);
QY7104_RECURRENT_PROPOSAL_CLASS(PytorchLstm, QYNET_PYTORCH_LSTM)
QY7104_RECURRENT_PROPOSAL_CLASS(Rpnproposal, QYNET_RPN)
#undef QY7104_RECURRENT_PROPOSAL_CLASS

}  // namespace qycompiler
