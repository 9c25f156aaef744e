// REORG: moves stride x stride spatial blocks into channels, or back.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_REORGLAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_REORGLAYER_H_

#include <cstdint>
#include <string>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

class qycompiler_reorglayer : public qycompiler_layer {
 public:
  qycompiler_reorglayer() = default;
  ~qycompiler_reorglayer() override = default;

  void local_layer_proc() override;
  std::string get_layer_name(int layer_id) const override { return "QYNET_REORG"; }
  bool has_local_layer(int layer_id) const override { return true; }
  bool if_set_to_global_layer(int layer_id) override { return !has_local_layer(layer_id); }
  bool allow_data_split(int layer_id, int dim) override { return dim != 2 && dim != 3; }
  bool tensor_inference(int layer_id) override;
  virtual void qytpu_forward_local() = 0;

  // Filled by local_layer_proc for the hook.
  int32_t input_offset = 0;
  int32_t output_offset = 0;
  int32_t imm_offset = 0;
  int32_t input_shape[4] = {0, 0, 0, 0};
  int32_t output_shape[4] = {0, 0, 0, 0};
  int32_t is_counting = 0;
  DATA_TYPE_T input_dtype = DTYPE_FP32;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_REORGLAYER_H_
