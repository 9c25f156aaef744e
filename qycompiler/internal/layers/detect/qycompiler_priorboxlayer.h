// PRIORBOX: SSD prior boxes. The front end computes them on the host and
// the builder hands them over as the data of the layer's output, so in a
// static net the layer moves nothing; only the chip classes register it.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_PRIORBOXLAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_PRIORBOXLAYER_H_

#include <string>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

class qycompiler_priorboxlayer : public virtual qycompiler_layer {
 public:
  void local_layer_proc() override;
  void global_layer_proc() override;
  std::string get_layer_name(int layer_id) const override { return "QYNET_PRIORBOX"; }
  bool has_local_layer(int layer_id) const override { return false; }
  bool if_set_to_global_layer(int layer_id) override { return !has_local_layer(layer_id); }
  // Only the batch of a dynamic net holding prior boxes may change.
  bool get_h_w_dynamic(int layer_id) override { return false; }
  // In a static net the prior data is a compile-time constant.
  bool need_alloc_global_memory(int tensor_id) override;
  bool tensor_inference(int layer_id) override;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_PRIORBOXLAYER_H_
