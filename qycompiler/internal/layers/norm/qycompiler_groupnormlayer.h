// GROUP_NORM: group normalisation with optional weight and bias. Only chip
// classes generate code.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_GROUPNORMLAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_GROUPNORMLAYER_H_

#include <string>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

class qycompiler_groupnormlayer : public qycompiler_layer {
 public:
  qycompiler_groupnormlayer() = default;
  ~qycompiler_groupnormlayer() override = default;

  void local_layer_proc() override;
  virtual void qytpu_forward_local() = 0;
  std::string get_layer_name(int layer_id) const override { return "QYNET_GROUP_NORM"; }
  bool has_local_layer(int layer_id) const override { return true; }
  bool if_set_to_global_layer(int layer_id) override { return !has_local_layer(layer_id); }
  bool allow_data_split(int layer_id, int dim) override { return dim == 0; }
  int get_local_buffer_size(int layer_id, const int** input_slice_shapes) override;
  bool get_layer_inplace(int layer_id, DATA_TYPE_T dtype) override { return false; }
  bool can_merge_relu(int layer_id, float relu_upper_limit) override { return false; }
  bool tensor_inference(int layer_id) override;

  // ---- handed to the hook, rewritten by every local_layer_proc
  int input_dtype = 0;
  int shape[4] = {0, 0, 0, 0};
  int imm_offset = 0;  // 0 in counting-only mode
  int input_offset = 0;
  int output_offset = 0;
  int weight_offset = 0;  // 0: no weight
  int bias_offset = 0;    // 0: no bias
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_GROUPNORMLAYER_H_
