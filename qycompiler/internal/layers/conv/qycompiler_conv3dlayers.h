// CONV3D, CONV3D_ADD and DECONV3D: convolutions over 5-D tensors in 3-D
// groups. Shape inference, back-slicing in d, h and w, and the slice
// gathering for the chip classes' hook.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_CONV3DLAYERS_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_CONV3DLAYERS_H_

#include <string>

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_layer.h"

namespace qycompiler {

// What the 3-D convolution family shares: the hand-over fields.
class qycompiler_conv3d_family_layer : public qycompiler_layer {
 public:
  virtual void qytpu_forward_local() = 0;
  bool has_local_layer(int layer_id) const override { return true; }
  bool can_merge_relu(int layer_id, float relu_upper_limit) override { return true; }

  // ---- handed to the hook, rewritten by every local_layer_proc
  int input_shape[5] = {0, 0, 0, 0, 0};  // n, c, d, h, w of the input slice
  int output_shape[5] = {0, 0, 0, 0, 0};
  int pad[6] = {0, 0, 0, 0, 0, 0};  // front, back, top, bottom, left, right
  int input_offset = 0;
  int weight_offset = 0;
  int output_offset = 0;
  int imm_offset = 0;  // 0: no work buffer

 protected:
  // The local offsets of input 0, the weight, output 0 and the work buffer.
  void gather_offsets();
};

// One axis of a 3-D convolution: kernel, dilation, pads and stride.
struct conv3d_axis {
  int k, dilation, pad, pad_after, stride;
  int kext() const { return (k - 1) * dilation + 1; }
};

// kAdd: the form that adds into its output (CONV3D_ADD).
template <bool kAdd>
class qycompiler_conv3basedlayer : public qycompiler_conv3d_family_layer {
 public:
  void local_layer_proc() override;
  std::string get_layer_name(int layer_id) const override {
    return kAdd ? "QYNET_CONV3D_ADD" : "QYNET_CONV3D";
  }
  bool if_set_to_global_layer(int layer_id) override { return !has_local_layer(layer_id); }
  int backward_dslice(int layer_id, int out_slice, int out_idx) override;
  int backward_hslice(int layer_id, int out_slice, int out_idx) override;
  int backward_wslice(int layer_id, int out_slice, int out_idx) override;
  int backward_didx(int layer_id, int out_idx) override;
  int backward_hidx(int layer_id, int out_idx) override;
  int backward_widx(int layer_id, int out_idx) override;
  int backward_kh(int layer_id, int kh) override { return backward_hslice(layer_id, kh, 0); }
  int backward_stride_h(int layer_id, int stride_h) override;
  int backward_up_pad_h(int layer_id, int up_pad_h) override;
  int backward_down_pad_h(int layer_id, int down_pad_h) override;
  int forward_height(int layer_id, int in_h) override;
  bool tensor_inference(int layer_id) override;

 private:
  conv3d_axis axis(int layer_id, int which) const;  // 0 d, 1 h, 2 w
};

extern template class qycompiler_conv3basedlayer<false>;
extern template class qycompiler_conv3basedlayer<true>;

class qycompiler_deconv3dlayer : public qycompiler_conv3d_family_layer {
 public:
  void local_layer_proc() override;
  std::string get_layer_name(int layer_id) const override { return "QYNET_DECONV3D"; }
  // Each chip class decides.
  bool if_set_to_global_layer(int layer_id) override = 0;
  bool allow_data_split(int layer_id, int dim) override;
  int backward_dslice(int layer_id, int out_slice, int out_idx) override;
  int backward_hslice(int layer_id, int out_slice, int out_idx) override;
  int backward_wslice(int layer_id, int out_slice, int out_idx) override;
  int backward_didx(int layer_id, int out_idx) override;
  int backward_hidx(int layer_id, int out_idx) override;
  int backward_widx(int layer_id, int out_idx) override;
  bool tensor_inference(int layer_id) override;

 private:
  conv3d_axis axis(int layer_id, int which) const;  // 0 d, 1 h, 2 w
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_CONV3DLAYERS_H_
