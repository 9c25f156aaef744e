// BINARY_SHIFT: a binary operation followed by a right shift. Only its chip
// class generates code; other chips are served by a general layer.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_BINARYSHIFTLAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_BINARYSHIFTLAYER_H_

#include <string>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

class qycompiler_binaryshiftlayer : public virtual qycompiler_layer {
 public:
  qycompiler_binaryshiftlayer() = default;
  ~qycompiler_binaryshiftlayer() override = default;

  void local_layer_proc() override;
  virtual void qytpu_forward_local() = 0;
  std::string get_layer_name(int layer_id) const override { return "QYNET_BINARY_SHIFT"; }
  // The operation's name, then the base suffix: "(ADD)", "(ADD){QYLANG}".
  std::string get_specific_op(int layer_id) override;
  bool has_local_layer(int layer_id) const override { return true; }
  bool if_set_to_global_layer(int layer_id) override { return !has_local_layer(layer_id); }
  bool may_support_reorder(int layer_id) override { return true; }
  void global_layer_proc() override;
  int get_local_buffer_size(int layer_id, const int** input_slice_shapes) override;
  bool tensor_inference(int layer_id) override;

  // ---- handed to the hook, rewritten by every local_layer_proc (the b
  // fields only when operand b is a tensor)
  int input_a_offset = 0;
  int input_b_offset = 0;
  int output_offset = 0;
  int imm_offset = 0;
  int input_a_shape[4] = {0, 0, 0, 0};
  int input_b_shape[4] = {0, 0, 0, 0};
  int input_dtype = 0;
  int output_dtype = 0;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_BINARYSHIFTLAYER_H_
