// BATCH_MATMUL: batched product of two tensors with optional transposes,
// broadcast batch dimensions, bias and 8-bit zero points.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_BATCHMATMULLAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_BATCHMATMULLAYER_H_

#include <cstdint>
#include <string>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

class qycompiler_batchmatmullayer : public virtual qycompiler_layer {
 public:
  qycompiler_batchmatmullayer() = default;
  ~qycompiler_batchmatmullayer() override = default;

  virtual void qytpu_forward_local() = 0;

  void local_layer_proc() override;
  std::string get_layer_name(int layer_id) const override { return "QYNET_BATCH_MATMUL"; }
  bool has_local_layer(int layer_id) const override { return false; }
  bool if_set_to_global_layer(int layer_id) override { return !has_local_layer(layer_id); }
  bool allow_data_split(int layer_id, int dim) override { return false; }
  bool tensor_inference(int layer_id) override;

  // Filled by local_layer_proc for the hook (offsets at the current step).
  int32_t left_dtype = 0;
  int32_t right_dtype = 0;
  int32_t bias_dtype = 0;
  int32_t output_dtype = 0;
  int32_t left_offset = 0;
  int32_t right_offset = 0;
  int32_t bias_offset = 0;
  int32_t right_zp_offset = 0;
  int32_t output_offset = 0;
  int32_t imm_offset = 0;
  int32_t left_shape[4] = {0, 0, 0, 0};
  int32_t right_shape[4] = {0, 0, 0, 0};
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_BATCHMATMULLAYER_H_
