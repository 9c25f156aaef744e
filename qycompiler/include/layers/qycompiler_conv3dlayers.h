// CONV3D and DECONV3D: convolutions over 5-D tensors in 3-D groups. Only
// the QY7104X classes generate code so far; the generic classes hand them
// the slice of the bound time step.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_CONV3DLAYERS_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_CONV3DLAYERS_H_

#include <string>

#include "graph/qycompiler_basics.h"
#include "layers/qycompiler_layer.h"

namespace qycompiler {

// What the 3-D convolution family shares: the slice hand-over.
class qycompiler_conv3d_family_layer : public qycompiler_layer {
 public:
  void local_layer_proc() override;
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
  // The layer's own pads in the order of `pad`.
  virtual void layer_pads(int* pads) const = 0;
};

template <typename Param>
void conv3d_family_pads(const Param& p, int* pads) {
  const int v[6] = {p.pad_t, p.pad_t_after, p.pad_h, p.pad_h_after, p.pad_w, p.pad_w_after};
  for (int i = 0; i < 6; ++i) pads[i] = v[i];
}

// kAdd: the form that adds into its output (CONV3D_ADD).
template <bool kAdd>
class qycompiler_conv3basedlayer : public qycompiler_conv3d_family_layer {
 public:
  std::string get_layer_name(int layer_id) const override {
    return kAdd ? "QYNET_CONV3D_ADD" : "QYNET_CONV3D";
  }

 protected:
  void layer_pads(int* pads) const override {
    conv3d_family_pads(param->layer_param_u.conv3d_param, pads);
  }
};

class qycompiler_deconv3dlayer : public qycompiler_conv3d_family_layer {
 public:
  std::string get_layer_name(int layer_id) const override { return "QYNET_DECONV3D"; }

 protected:
  void layer_pads(int* pads) const override {
    conv3d_family_pads(param->layer_param_u.deconv3d_param, pads);
  }
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_CONV3DLAYERS_H_
