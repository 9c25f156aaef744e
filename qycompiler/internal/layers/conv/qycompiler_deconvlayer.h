// DECONV: 2-D transposed convolution. Shape inference here; per output
// slice the paddings of the equivalent convolution over the stride-dilated
// input for the chip class's hook. DEFORM_CONV: a placeholder that stops
// code generation.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_DECONVLAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_DECONVLAYER_H_

#include <string>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

class qycompiler_deconvlayer : public qycompiler_layer {
 public:
  qycompiler_deconvlayer() = default;
  ~qycompiler_deconvlayer() override = default;

  void local_layer_proc() override;
  void global_layer_proc() override;
  virtual void qytpu_forward_local() = 0;
  std::string get_layer_name(int layer_id) const override { return "QYNET_DECONV"; }
  bool has_local_layer(int layer_id) const override { return true; }
  bool if_set_to_global_layer(int layer_id) override { return false; }
  bool allow_data_split(int layer_id, int dim) override;
  int get_local_buffer_size(int layer_id, const int** input_slice_shapes) override { return 0; }
  bool can_merge_relu(int layer_id, float relu_upper_limit) override { return true; }
  bool tensor_inference(int layer_id) override;

  // ---- handed to the hook, rewritten by every local_layer_proc
  int input_shape[4] = {0, 0, 0, 0};  // n, c, h, w of the input slice
  int output_shape[4] = {0, 0, 0, 0};
  int pad[4] = {0, 0, 0, 0};  // top, bottom, left, right
  int input_local_addr = 0;
  int weight_local_addr = 0;
  int output_local_addr = 0;
  int imm_buffer_local_addr = 0;  // 0: no work buffer
};

class qycompiler_deform_convlayer : public qycompiler_layer {
 public:
  void local_layer_proc() override;
  void global_layer_proc() override;
  std::string get_layer_name(int layer_id) const override { return "DEFORM_CONV"; }
  bool has_local_layer(int layer_id) const override { return false; }
  bool if_set_to_global_layer(int layer_id) override { return !has_local_layer(layer_id); }
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_DECONVLAYER_H_
