/*
 * Infers output shapes for the recurrent layers, sizes their global buffers and registers three of
 * them. GRU and PyTorch LSTM share one inference helper, which reads the extents from x and h0 and
 * takes the number of state outputs from its caller. The generation methods here log and end the
 * process, so reaching one of them stops the compile.
 */
#include "layers/control/qycompiler_recurrentlayers.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "graph/qycompiler_net_graph.h"
#include "layers/qycompiler_layer_factory.h"
#include "qycompiler_log.h"

namespace qycompiler {

namespace {

// PyTorch's arrangement: y = [x0, x1, directions * hidden]; every state
// output = [layers * directions, h0[1], hidden]. The extents are copied in
// place, so batch_first changes nothing here.
void infer_recurrent_outputs(NetGraph* net, int id, size_t state_outputs) {
  const std::vector<GraphEdge*> ins = net->get_layer_input_edges(id);
  const std::vector<GraphEdge*> outs = net->get_layer_output_edges(id);
  // Reading x and h0 past what the layer has would overrun.
  QY_ASSERT(ins.size() >= 2 && ins[0]->param.dims == 3 && ins[1]->param.dims == 3,
            "layer_id:%d, a recurrent layer needs x and h0 of 3 dims each", id);
  // The caller passes 1 state output for a GRU and 2 for an LSTM, so they need two and three
  // outputs.
  QY_ASSERT(outs.size() >= 1 + state_outputs,
            "layer_id:%d, outs.size():%d, a recurrent layer needs %d outputs", id,
            static_cast<int>(outs.size()), static_cast<int>(1 + state_outputs));
  const pytorch_lstm_layer_param& p = net->get_layer_param(id).layer_param_u.pytorch_lstm_param;
  const int directions = p.bidirection ? 2 : 1;
  const int* x = ins[0]->param.shape;
  const int* h0 = ins[1]->param.shape;
  // With x = [5, 2, 10], h0 = [4, 2, 16], two layers and both directions, y is [5, 2, 32] and each
  // state is [4, 2, 16].
  const int y[3] = {x[0], x[1], h0[2] * directions};
  const int state[3] = {p.num_layers * directions, h0[1], h0[2]};
  // Output 0 is y and the next state_outputs are states, hence the inclusive bound. Further
  // outputs stay untouched.
  for (size_t i = 0; i <= state_outputs; ++i) {
    outs[i]->set_shape(i == 0 ? y : state, 3);
    outs[i]->set_data_type(ins[0]->get_data_type());
    outs[i]->set_type(QYNET_NEURON);
  }
}

[[noreturn]] void no_layer_process(int layer_id) {
  QYLOG(0) << "layer id " << layer_id << " unkown layer process!";
  exit(-1);
}

}  // namespace

// ---- LSTM

void qycompiler_lstmlayer::get_global_buffer_size(int id, intermedia_buf_info_st& info) {
  // Clearing first keeps sizes from an earlier call out of the result.
  info = intermedia_buf_info_st();
  const lstm_layer_param& p = net_graph->get_layer_param(id).layer_param_u.lstm_param;
  // 64-bit: the products pass 2 GiB for long sequences.
  const int64_t hidden = static_cast<int64_t>(ceiling_func(p.output_dim, 8)) * 8;
  // The cast on the first factor makes the whole product 64-bit. With input_n 2, seq_len 10 and
  // hidden 104 the size is 33280; size2 has no sequence factor and would be 3328.
  info.size = static_cast<uint64_t>(static_cast<int64_t>(p.input_n) * p.seq_len * hidden * 16);
  info.size2 = p.with_input_static == 1
                   ? static_cast<uint64_t>(static_cast<int64_t>(p.input_n) * hidden * 16)
                   : 0;
}

void qycompiler_lstmlayer::local_layer_proc() { no_layer_process(layer_id); }

// The chips with a generator have classes of their own.
void qycompiler_lstmlayer::global_layer_proc() {
  QYLOG(0) << "unkown QY TPU";
  exit(-1);
}

// ---- LSTM_UNIT

void qycompiler_lstmunitlayer::local_layer_proc() { no_layer_process(layer_id); }

void qycompiler_lstmunitlayer::global_layer_proc() {
  // Emitting nothing would leave the outputs unwritten.
  QYLOG(0) << "layer id " << layer_id << " QYNET_LSTM_UNIT has no global layer process!";
  exit(-1);
}

// ---- GRU

bool qycompiler_grulayer::tensor_inference(int id) {
  const std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
  QY_ASSERT(ins.size() >= 2, "layer_id:%d, ins.size():%d, a GRU needs x and h0", id,
            static_cast<int>(ins.size()));
  // Both types are checked before the shared helper runs, because the helper copies the type of x
  // to the outputs without testing it.
  QY_ASSERT(ins[0]->get_data_type() == DTYPE_FP32,
            "layer_id:%d, in_tensors[0] data_type:%d should be DTYPE_FP32:0", id,
            ins[0]->get_data_type());
  QY_ASSERT(ins[1]->get_data_type() == DTYPE_FP32,
            "layer_id:%d, in_tensors[1] data_type:%d should be DTYPE_FP32:0", id,
            ins[1]->get_data_type());
  infer_recurrent_outputs(net_graph, id, 1);
  return true;
}

void qycompiler_grulayer::get_global_buffer_size(int id, intermedia_buf_info_st& info) {
  info = intermedia_buf_info_st();
  const pytorch_lstm_layer_param& p =
      net_graph->get_layer_param(id).layer_param_u.pytorch_lstm_param;
  // Just a bidirectional GRU of two or more layers asks for a buffer; the others keep the zero
  // size set above. With x = [5, 2, 10] and h0[2] = 16 the request is 5 * 2 * 16 * 8 = 1280.
  if (!p.bidirection || p.num_layers < 2) return;
  const std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
  const int* x = ins.at(0)->param.shape;
  info.size =
      static_cast<uint64_t>(static_cast<int64_t>(x[0]) * x[1] * ins.at(1)->param.shape[2] * 8);
}

// The chips with a generator have classes of their own.
void qycompiler_grulayer::global_layer_proc() {
  QYLOG(0) << "Unkown QY TPU!";
  exit(-1);
}

// ---- PYTORCH_LSTM

bool qycompiler_pytorch_lstmlayer::tensor_inference(int id) {
  infer_recurrent_outputs(net_graph, id, 2);
  return true;
}

static std::shared_ptr<qycompiler_layer> Creator_qycompiler_lstmLayer() {
  return std::make_shared<qycompiler_lstmlayer>();
}
static std::shared_ptr<qycompiler_layer> Creator_qycompiler_lstmunitLayer() {
  return std::make_shared<qycompiler_lstmunitlayer>();
}
static std::shared_ptr<qycompiler_layer> Creator_qycompiler_gruLayer() {
  return std::make_shared<qycompiler_grulayer>();
}

REGISTER_QYCOMPILER_LAYER(UNKNOWN_ARCH, QYNET_LSTM, Creator_qycompiler_lstmLayer);
REGISTER_QYCOMPILER_LAYER(UNKNOWN_ARCH, QYNET_LSTM_UNIT, Creator_qycompiler_lstmunitLayer);
REGISTER_QYCOMPILER_LAYER(UNKNOWN_ARCH, QYNET_GRU, Creator_qycompiler_gruLayer);

}  // namespace qycompiler
