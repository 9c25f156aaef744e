// COEFF_LAYER: the producer of a coefficient tensor; it emits nothing.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_COEFF_LAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_COEFF_LAYER_H_

#include <string>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

class qycompiler_coeff_layer : public qycompiler_layer {
 public:
  qycompiler_coeff_layer() = default;
  ~qycompiler_coeff_layer() override = default;

  std::string get_layer_name(int layer_id) const override { return "QYNET_COEFF_LAYER"; }
  bool has_local_layer(int layer_id) const override { return false; }
  bool if_set_to_global_layer(int layer_id) override { return !has_local_layer(layer_id); }
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_COEFF_LAYER_H_
