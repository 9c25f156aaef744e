// INTERP: resizes a tensor to a target shape, fixed in the record or given
// by a shape tensor.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_INTERPLAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_INTERPLAYER_H_

#include <cstdint>
#include <string>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

class qycompiler_interplayer : public qycompiler_layer {
 public:
  qycompiler_interplayer() = default;
  ~qycompiler_interplayer() override = default;

  void local_layer_proc() override;
  std::string get_layer_name(int layer_id) const override { return "QYNET_INTERP"; }
  bool if_set_to_global_layer(int layer_id) override;
  bool allow_data_split(int layer_id, int dim) override { return false; }
  bool tensor_inference(int layer_id) override;
  // The chip classes with a local form replace it.
  virtual void qytpu_forward_local() {}

  // Filled by local_layer_proc for the hook.
  DATA_TYPE_T input_dtype = DTYPE_FP32;
  int32_t input_offset = 0;
  int32_t output_offset = 0;
  int32_t imm_offset = 0;
  int32_t input_shape[4] = {0, 0, 0, 0};
  int32_t output_shape[4] = {0, 0, 0, 0};
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_INTERPLAYER_H_
