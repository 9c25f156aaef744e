// What the QY7104X GRU and LSTM classes share: the rank checks, the common
// tail of their records and their global scratch buffer.
#ifndef QYCOMPILER_LAYERS_QY7104X_QY7104X_RECURRENT_H_
#define QYCOMPILER_LAYERS_QY7104X_QY7104X_RECURRENT_H_

#include <cstdint>
#include <vector>

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_layer.h"
#include "graph/qycompiler_net_graph.h"
#include "qycompiler_log.h"

namespace qycompiler {

// Global addresses of the bound layer's tensors by position.
struct layer_graph_addr {
  const qycompiler_layer& layer;
  uint64_t in(size_t i) const { return of(layer.in_tensors, i, "input"); }
  uint64_t out(size_t i) const { return of(layer.out_tensors, i, "output"); }
  uint64_t of(const std::vector<int>& tensors, size_t i, const char* what) const {
    QY_ASSERT(i < tensors.size(), "layer_id=%d has no %s %d", layer.layer_id, what,
              static_cast<int>(i));
    return layer.net_graph->get_tensor_global_mem(tensors[i])->address;
  }
};

// The shapes of inputs 0 (sequence) and 1 (initial hidden state) where both
// are 3-D, all a plan's sizes need; the code's rank check below stops on
// the rest.
inline bool qy7104x_recurrent_sizes(const qycompiler_layer& layer, int* input_shape_0,
                                    int* input_shape_1) {
  const std::vector<int>& in = layer.in_tensors;
  return in.size() >= 2 && layer.net_graph->get_tensor_dim(in[0], input_shape_0, -1, false) == 3 &&
         layer.net_graph->get_tensor_dim(in[1], input_shape_1, -1, false) == 3;
}

// Inputs 0 (sequence), 1 (initial hidden state) and 2 must be 3-D; fills
// the shapes of inputs 0 and 1.
inline void qy7104x_recurrent_ranks(const qycompiler_layer& layer, int* input_shape_0,
                                    int* input_shape_1) {
  static const char* const kTexts[3] = {
      "3 == net_graph_->get_tensor_dim(layer_in_tensors[0], input_shape_0, -1)",
      "3 == net_graph_->get_tensor_dim(layer_in_tensors[1], input_shape_1, -1)",
      "3 == net_graph_->get_tensor_dim(layer_in_tensors[2], input_shape_2, -1)"};
  int input_shape_2[8];
  int* shapes[3] = {input_shape_0, input_shape_1, input_shape_2};
  for (int i = 0; i < 3; ++i) {
    if (layer.net_graph->get_tensor_dim(layer.in_tensors.at(i), shapes[i], -1, false) != 3) {
      assert_fail(kTexts[i], __FILE__, __LINE__, "");
    }
  }
}

// Fills the fields both records share (the names and types are the same).
template <typename Record>
void qy7104x_recurrent_tail(const layer_param& lp, const int* input_shape_0,
                            const int* input_shape_1, Record& p) {
  const pytorch_lstm_layer_param& r = lp.layer_param_u.pytorch_lstm_param;
  p.buffer_addr = lp.global_buffer_addr;
  p.has_bias = r.bias;
  p.seq_len = r.batch_first ? input_shape_0[1] : input_shape_0[0];
  p.batch = r.batch_first ? input_shape_0[0] : input_shape_0[1];
  p.input_size = input_shape_0[2];
  p.hidden_size = input_shape_1[2];
  p.batch_first = r.batch_first;
  p.bidirectional = r.bidirection;
  p.num_layers = r.num_layers;
}

// Gate scratch for one step, plus both directions' outputs of an inner
// layer of a deep bidirectional network.
inline void qy7104x_recurrent_buffer(const qycompiler_layer& layer,
                                     qycompiler_layer::intermedia_buf_info_st& info) {
  const pytorch_lstm_layer_param& r = layer.param->layer_param_u.pytorch_lstm_param;
  int x[8] = {0}, h[8] = {0};
  layer.net_graph->get_tensor_dim(layer.in_tensors.at(0), x, -1, false);
  layer.net_graph->get_tensor_dim(layer.in_tensors.at(1), h, -1, false);
  const uint64_t batch = static_cast<uint64_t>(r.batch_first ? x[0] : x[1]);
  const uint64_t hidden = static_cast<uint64_t>(h[2]);
  uint64_t size = batch * hidden * 5 * 4;
  if (r.bidirection && r.num_layers > 1) {
    size += hidden * (static_cast<uint64_t>(x[0]) * 2 * static_cast<uint64_t>(x[1])) * 4;
  }
  info.size = size;
  info.size2 = 0;
  info.use_arm_reserved = false;
}

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QY7104X_QY7104X_RECURRENT_H_
