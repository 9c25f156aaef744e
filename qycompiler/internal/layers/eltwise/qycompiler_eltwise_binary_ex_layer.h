// ELTWISE_BINARY_EX: an 8-bit tensor times a 16-bit coefficient given as two
// 8-bit halves, shifted right. QY7104 only: the chip's class emits the
// kernels.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_ELTWISE_BINARY_EX_LAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_ELTWISE_BINARY_EX_LAYER_H_

#include <cstdint>
#include <string>

#include "graph/qycompiler_layer.h"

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

  // The local kernel on the checked slice: local offsets of A, B's high and
  // low halves and the output, the work buffer, the slice's n, c, h, w, the
  // signs of A and B and the right shift.
  virtual void qytpu_forward_local(uint32_t a_offset, uint32_t b_high_offset, uint32_t b_low_offset,
                                   uint32_t output_offset, uint32_t work_offset,
                                   uint32_t* shape_nchw, bool a_signed, bool b_signed, int rshift);
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_ELTWISE_BINARY_EX_LAYER_H_
