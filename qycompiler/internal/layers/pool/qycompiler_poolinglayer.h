// POOL: two-dimensional max or average pooling. Shape inference with four
// output-size modes, the rules that keep a pooling out of local groups, the
// slicing answers and the local gathering for the chip class's hook. Only
// chip classes exist.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_POOLINGLAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_POOLINGLAYER_H_

#include <string>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

class qycompiler_poolinglayer : public virtual qycompiler_layer {
 public:
  qycompiler_poolinglayer() = default;
  ~qycompiler_poolinglayer() override = default;

  void local_layer_proc() override;
  // The chip's local generator; it looks the local addresses up itself.
  virtual void qytpu_forward_local() = 0;
  std::string get_layer_name(int layer_id) const override { return "QYNET_POOL"; }
  bool has_local_layer(int layer_id) const override { return true; }
  bool if_set_to_global_layer(int layer_id) override;
  int backward_hslice(int layer_id, int out_slice, int out_idx) override;
  int backward_wslice(int layer_id, int out_slice, int out_idx) override;
  int backward_hidx(int layer_id, int out_idx) override;
  int backward_widx(int layer_id, int out_idx) override;
  int backward_kh(int layer_id, int kh) override;
  int backward_stride_h(int layer_id, int stride_h) override;
  int backward_up_pad_h(int layer_id, int up_pad_h) override;
  int backward_down_pad_h(int layer_id, int down_pad_h) override;
  int forward_height(int layer_id, int in_h) override;
  bool tensor_inference(int layer_id) override;

  // ---- handed to the hook, rewritten by every local_layer_proc
  int pad[4] = {0, 0, 0, 0};  // top, bottom, left, right
  int input_shape[4] = {0, 0, 0, 0};
  int output_shape[4] = {0, 0, 0, 0};
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_POOLINGLAYER_H_
