// PAD3D: the five-dim pad; always global, the chip classes generate it.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_PAD3DLAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_PAD3DLAYER_H_

#include <string>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

class qycompiler_pad3dlayer : public qycompiler_layer {
 public:
  qycompiler_pad3dlayer() = default;
  ~qycompiler_pad3dlayer() override = default;

  void global_layer_proc() override;
  std::string get_layer_name(int layer_id) const override { return "QYNET_PAD3D"; }
  bool if_set_to_global_layer(int layer_id) override { return true; }
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_PAD3DLAYER_H_
