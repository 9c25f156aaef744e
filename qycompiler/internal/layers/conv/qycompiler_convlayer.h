// CONV: two-dimensional convolution. The class infers shapes and answers the
// slicing questions of layer grouping; for local execution it gathers the
// slice shapes, addresses, paddings and signs of the current time step into
// its members for the chip class's hook. Only chip classes exist.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_CONVLAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_CONVLAYER_H_

#include <cstdint>
#include <string>

#include "conv_predicates.h"
#include "graph/qycompiler_layer.h"

namespace qycompiler {

class qycompiler_convlayer : public virtual qycompiler_layer {
 public:
  qycompiler_convlayer() = default;
  ~qycompiler_convlayer() override = default;

  void local_layer_proc() override;
  // The chip's local generator, reading the members below.
  virtual void qytpu_forward_local() = 0;
  std::string get_layer_name(int layer_id) const override { return "QYNET_CONV"; }
  bool has_local_layer(int layer_id) const override { return true; }
  bool if_set_to_global_layer(int layer_id) override { return !has_local_layer(layer_id); }
  bool allow_data_split(int layer_id, int dim) override { return true; }
  int backward_hslice(int layer_id, int out_slice, int out_idx) override;
  int backward_wslice(int layer_id, int out_slice, int out_idx) override;
  int backward_hidx(int layer_id, int out_idx) override;
  int backward_widx(int layer_id, int out_idx) override;
  int backward_kh(int layer_id, int kh) override;
  int backward_stride_h(int layer_id, int stride_h) override;
  int backward_up_pad_h(int layer_id, int up_pad_h) override;
  int backward_down_pad_h(int layer_id, int down_pad_h) override;
  int forward_height(int layer_id, int in_h) override;
  bool can_merge_relu(int layer_id, float relu_upper_limit) override;
  bool can_merge_mulshift(int layer_id) override;
  bool is_backslice_optimize_support_layer(int layer_id) override;
  bool tensor_inference(int layer_id) override;
  std::string get_specific_op(int layer_id) override;

  bool need_use_depthwise_layer(int input_c, int output_c, int groups) const {
    return is_depthwise(groups, input_c, output_c);
  }

  // ---- handed to the hook, rewritten by every local_layer_proc
  uint32_t input_local_addr = 0;
  int weight_local_addr = 0;  // lane-extended
  uint64_t weight_global_addr = 0;
  int bias_local_addr = 0;         // the chip hook fills it
  uint32_t output_local_addr = 0;  // lane- and channel-extended
  bool use_imm_buffer = false;
  int imm_buffer_local_addr = 0;  // lane-extended
  int weight_double_buffer = 0;
  int weight_second_buffer_addr = 0;
  int input_shape[4] = {0, 0, 0, 0};   // n, c, h, w of the input slice
  int output_shape[4] = {0, 0, 0, 0};  // n, c, h, w of the output slice
  int extra_shape[4] = {0, 0, 0, 0};   // only the QY7102 hook fills it
  int pad[4] = {0, 0, 0, 0};           // top, bottom, left, right
  int bias_mode = 0;                   // the chip hook sets it
  int h_skip_top = 0;
  int h_skip_bottom = 0;
  int w_skip_left = 0;
  int w_skip_right = 0;
  int input_sign = 0;
  int weight_sign = 0;
  int bias_sign = 0;
  int output_sign = 0;
  int start_channel = 0;  // of the output inside its store tensor
  DATA_TYPE_T output_dtype = DTYPE_FP32;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_CONVLAYER_H_
