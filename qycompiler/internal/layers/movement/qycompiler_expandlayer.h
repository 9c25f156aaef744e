// EXPAND: broadcasts a tensor to a larger shape (new leading dimensions,
// repeated unit dimensions).
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_EXPANDLAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_EXPANDLAYER_H_

#include <cstdint>
#include <string>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

class qycompiler_expandlayer : public qycompiler_layer {
 public:
  qycompiler_expandlayer() = default;
  ~qycompiler_expandlayer() override = default;

  virtual void qytpu_forward_local() = 0;

  void local_layer_proc() override;
  std::string get_layer_name(int layer_id) const override { return "QYNET_EXPAND"; }
  bool has_local_layer(int layer_id) const override { return true; }
  bool if_set_to_global_layer(int layer_id) override { return !has_local_layer(layer_id); }
  bool allow_data_split(int layer_id, int dim) override { return false; }
  bool tensor_inference(int layer_id) override;

  // Filled by local_layer_proc for the hook.
  int32_t input_offset = 0;
  int32_t output_offset = 0;
  int32_t input_shape[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  int32_t input_dims = 0;
  DATA_TYPE_T input_dtype = DTYPE_FP32;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_EXPANDLAYER_H_
