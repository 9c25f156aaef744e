// Recurrent layers, all global only: the whole-sequence LSTM of the older
// chips, the PyTorch-style multi-layer GRU and LSTM, and the LSTM_UNIT
// placeholder.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_RECURRENTLAYERS_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_RECURRENTLAYERS_H_

#include <string>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

class qycompiler_lstmlayer : public qycompiler_layer {
 public:
  void local_layer_proc() override;
  void global_layer_proc() override;
  std::string get_layer_name(int layer_id) const override { return "QYNET_LSTM"; }
  bool has_local_layer(int layer_id) const override { return false; }
  bool if_set_to_global_layer(int layer_id) override { return !has_local_layer(layer_id); }
  // The builder's output shapes stand.
  bool tensor_inference(int layer_id) override { return false; }
  void get_global_buffer_size(int layer_id, intermedia_buf_info_st& info) override;
};

class qycompiler_lstmunitlayer : public qycompiler_layer {
 public:
  void local_layer_proc() override;
  void global_layer_proc() override;
  std::string get_layer_name(int layer_id) const override { return "QYNET_LSTM_UNIT"; }
  bool has_local_layer(int layer_id) const override { return false; }
  bool if_set_to_global_layer(int layer_id) override { return !has_local_layer(layer_id); }
};

class qycompiler_grulayer : public qycompiler_layer {
 public:
  void global_layer_proc() override;
  std::string get_layer_name(int layer_id) const override { return "QYNET_GRU"; }
  bool has_local_layer(int layer_id) const override { return false; }
  bool if_set_to_global_layer(int layer_id) override { return true; }
  bool is_reshape_layer(int layer_id) override { return false; }
  bool tensor_inference(int layer_id) override;
  void get_global_buffer_size(int layer_id, intermedia_buf_info_st& info) override;
};

class qycompiler_pytorch_lstmlayer : public virtual qycompiler_layer {
 public:
  std::string get_layer_name(int layer_id) const override { return "QYNET_PYTORCH_LSTM"; }
  bool has_local_layer(int layer_id) const override { return false; }
  bool if_set_to_global_layer(int layer_id) override { return true; }
  bool is_reshape_layer(int layer_id) override { return false; }
  bool tensor_inference(int layer_id) override;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_RECURRENTLAYERS_H_
