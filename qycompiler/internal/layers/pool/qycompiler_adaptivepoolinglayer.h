// ADAPTIVEPOOLING: pooling to a fixed output size, always global; the chip
// classes derive from it for their global generators.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_ADAPTIVEPOOLINGLAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_ADAPTIVEPOOLINGLAYER_H_

#include <string>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

class qycompiler_adaptivepoolinglayer : public virtual qycompiler_layer {
 public:
  qycompiler_adaptivepoolinglayer() = default;
  ~qycompiler_adaptivepoolinglayer() override = default;

  void local_layer_proc() override;
  void global_layer_proc() override;
  std::string get_layer_name(int layer_id) const override { return "QYNET_ADAPTIVEPOOLING"; }
  bool has_local_layer(int layer_id) const override { return false; }
  bool if_set_to_global_layer(int layer_id) override { return true; }
  bool tensor_inference(int layer_id) override;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_ADAPTIVEPOOLINGLAYER_H_
