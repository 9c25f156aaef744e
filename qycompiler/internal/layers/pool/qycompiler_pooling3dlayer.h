// POOL3D: three-dimensional pooling over 5-D tensors in 3-D groups. Always
// local; shape inference is left to the builder. Only chip classes exist.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_POOLING3DLAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_POOLING3DLAYER_H_

#include <string>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

class qycompiler_pooling3dlayer : public qycompiler_layer {
 public:
  qycompiler_pooling3dlayer() = default;
  ~qycompiler_pooling3dlayer() override = default;

  void local_layer_proc() override;
  std::string get_layer_name(int layer_id) const override { return "QYNET_POOL3D"; }
  bool has_local_layer(int layer_id) const override { return true; }
  bool if_set_to_global_layer(int layer_id) override { return false; }
  int backward_dslice(int layer_id, int out_slice, int out_idx) override;
  int backward_hslice(int layer_id, int out_slice, int out_idx) override;
  int backward_wslice(int layer_id, int out_slice, int out_idx) override;
  int backward_didx(int layer_id, int out_idx) override;
  int backward_hidx(int layer_id, int out_idx) override;
  int backward_widx(int layer_id, int out_idx) override;
  int backward_kh(int layer_id, int kh) override;
  int backward_stride_h(int layer_id, int stride_h) override;
  int backward_up_pad_h(int layer_id, int up_pad_h) override;
  int backward_down_pad_h(int layer_id, int down_pad_h) override;
  int forward_height(int layer_id, int in_h) override;
  bool can_merge_relu(int layer_id, float relu_upper_limit) override { return true; }
  bool tensor_inference(int layer_id) override { return false; }
  // The chip's local generator, reading the members below.
  virtual void qytpu_forward_local() = 0;

  // ---- handed to the hook, rewritten by every local_layer_proc
  int input_shape[5] = {0, 0, 0, 0, 0};  // n slice, C, d, h, w
  int output_shape[5] = {0, 0, 0, 0, 0};
  int input_local_addr = 0;
  int output_local_addr = 0;
  int imm_buffer_local_addr = 0;
  int pad[6] = {0, 0, 0, 0, 0, 0};  // front, back, top, bottom, left, right
  DATA_TYPE_T input_dtype = DTYPE_FP32;
  DATA_TYPE_T output_dtype = DTYPE_FP32;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_POOLING3DLAYER_H_
