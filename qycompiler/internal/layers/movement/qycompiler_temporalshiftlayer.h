// TEMPORAL_SHIFT: moves a fraction of the channels of each segment of
// frames one step in time. Layer deployment lowers it into other layers
// before code generation, so both generators stop the compile.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_TEMPORALSHIFTLAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_TEMPORALSHIFTLAYER_H_

#include <string>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

class qycompiler_temporalshiftlayer : public virtual qycompiler_layer {
 public:
  qycompiler_temporalshiftlayer() = default;
  ~qycompiler_temporalshiftlayer() override = default;

  std::string get_layer_name(int layer_id) const override { return "QYNET_TEMPORAL_SHIFT"; }
  void local_layer_proc() override;
  void global_layer_proc() override;
  bool has_local_layer(int layer_id) const override { return false; }
  bool if_set_to_global_layer(int layer_id) override { return !has_local_layer(layer_id); }
  // Describes the output but answers false.
  bool tensor_inference(int layer_id) override;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_TEMPORALSHIFTLAYER_H_
