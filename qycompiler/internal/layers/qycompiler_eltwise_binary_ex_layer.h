// ELTWISE_BINARY_EX: an 8-bit tensor times a 16-bit coefficient given as two
// 8-bit halves, shifted right. QY7104 only; it generates its own commands.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_ELTWISE_BINARY_EX_LAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_ELTWISE_BINARY_EX_LAYER_H_

#include <string>

#include "layers/qycompiler_layer.h"

namespace qycompiler {

class qycompiler_eltwise_binary_ex_layer : public qycompiler_layer {
 public:
  void local_layer_proc() override;
  void global_layer_proc() override;
  std::string get_layer_name(int layer_id) const override { return "QYNET_ELTWISE_BINARY_EX"; }
  bool has_local_layer(int layer_id) const override { return true; }
  bool if_set_to_global_layer(int layer_id) override { return !has_local_layer(layer_id); }
  bool get_layer_inplace(int layer_id, DATA_TYPE_T dtype) override { return true; }
  bool can_merge_relu(int layer_id, float relu_upper_limit) override { return false; }
  bool is_backslice_optimize_support_layer(int layer_id) override { return false; }
  bool may_support_reorder(int layer_id) override { return true; }
  int get_local_buffer_size(int layer_id, const int** input_slice_shapes) override;
  bool tensor_inference(int layer_id) override;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_ELTWISE_BINARY_EX_LAYER_H_
