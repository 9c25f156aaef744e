// MERGE: joins the branches of a SWITCH/MERGE pair. The branch is chosen by
// the MERGE subnet built around the layer, so the layer emits nothing.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_MERGELAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_MERGELAYER_H_

#include <string>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

class qycompiler_mergelayer : public qycompiler_layer {
 public:
  qycompiler_mergelayer() = default;
  ~qycompiler_mergelayer() override = default;

  void global_layer_proc() override {}
  std::string get_layer_name(int layer_id) const override { return "QYNET_MERGE"; }
  bool has_local_layer(int layer_id) const override { return false; }
  bool if_set_to_global_layer(int layer_id) override { return true; }
  // The largest valid input describes the output.
  bool tensor_inference(int layer_id) override;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_MERGELAYER_H_
