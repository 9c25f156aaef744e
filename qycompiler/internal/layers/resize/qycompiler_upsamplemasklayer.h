// UPSAMPLEMASK: unpooling guided by a mask, enlarging h and w by the two
// ratios the builder stored. Global only; the QY7104 and QY7104X classes
// generate the code.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_UPSAMPLEMASKLAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_UPSAMPLEMASKLAYER_H_

#include <string>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

class qycompiler_upsamplemasklayer : public qycompiler_layer {
 public:
  qycompiler_upsamplemasklayer() = default;
  ~qycompiler_upsamplemasklayer() override = default;

  void local_layer_proc() override;
  void global_layer_proc() override;
  std::string get_layer_name(int layer_id) const override { return "QYNET_UPSAMPLEMASK"; }
  bool has_local_layer(int layer_id) const override { return false; }
  bool if_set_to_global_layer(int layer_id) override { return !has_local_layer(layer_id); }
  bool tensor_inference(int layer_id) override;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_UPSAMPLEMASKLAYER_H_
