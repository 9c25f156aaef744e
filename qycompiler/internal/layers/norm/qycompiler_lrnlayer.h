// LRN: local response normalisation across neighbouring channels. The chip
// classes derive from it for their generators.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_LRNLAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_LRNLAYER_H_

#include <string>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

class qycompiler_lrnlayer : public qycompiler_layer {
 public:
  qycompiler_lrnlayer() = default;
  ~qycompiler_lrnlayer() override = default;

  void local_layer_proc() override;
  void global_layer_proc() override;
  std::string get_layer_name(int layer_id) const override { return "QYNET_LRN"; }
  bool has_local_layer(int layer_id) const override { return true; }
  bool if_set_to_global_layer(int layer_id) override { return !has_local_layer(layer_id); }
  int get_local_buffer_size(int layer_id, const int** input_slice_shapes) override;
  bool get_layer_inplace(int layer_id, DATA_TYPE_T dtype) override { return dtype == DTYPE_FP32; }
  bool tensor_inference(int layer_id) override;
  // The chip's local kernel; the chip classes override it, the others stop.
  virtual void qytpu_forward_local(DATA_TYPE_T dtype, int input_offset, int output_offset,
                                   int buffer, int* shape, int input_sign);
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_LRNLAYER_H_
