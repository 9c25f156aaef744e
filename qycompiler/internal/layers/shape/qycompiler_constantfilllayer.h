// CONSTANT_FILL: a tensor of a shape given by a 1-D INT32 shape tensor,
// every element holding one value.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_CONSTANTFILLLAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_CONSTANTFILLLAYER_H_

#include <cstdint>
#include <string>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

class qycompiler_constantfilllayer : public virtual qycompiler_layer {
 public:
  qycompiler_constantfilllayer() = default;
  ~qycompiler_constantfilllayer() override = default;

  virtual void qytpu_forward_local() = 0;

  void local_layer_proc() override;
  void global_layer_proc() override;
  std::string get_layer_name(int layer_id) const override { return "QYNET_CONSTANT_FILL"; }
  bool has_local_layer(int layer_id) const override { return true; }
  bool if_set_to_global_layer(int layer_id) override { return !has_local_layer(layer_id); }
  bool tensor_inference(int layer_id) override;

  // Filled by local_layer_proc for the hook.
  int32_t output_offset = 0;
  int32_t n = 0;
  int32_t c = 0;
  int32_t h = 0;
  int32_t w = 0;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_CONSTANTFILLLAYER_H_
