// SEQUENCE_GEN: a tensor whose extents are the values of a one-dimensional
// host shape tensor, filled with serial numbers by the QY7104's kernel.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_SEQUENCE_GENLAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_SEQUENCE_GENLAYER_H_

#include <string>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

class qycompiler_sequence_genlayer : public qycompiler_layer {
 public:
  qycompiler_sequence_genlayer() = default;
  ~qycompiler_sequence_genlayer() override = default;

  void global_layer_proc() override;
  std::string get_layer_name(int layer_id) const override { return "QYNET_SEQUENCE_GEN"; }
  bool has_local_layer(int layer_id) const override { return false; }
  bool if_set_to_global_layer(int layer_id) override { return !has_local_layer(layer_id); }
  // Shape tensors live on the host.
  bool need_alloc_global_memory(int tensor_id) override;
  bool tensor_inference(int layer_id) override;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_SEQUENCE_GENLAYER_H_
