// MULTIREGION: a region layer over several inputs (class, coordinate and
// box counts in its record); a QY7104 global kernel, never grouped.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_MULTIREGIONLAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_MULTIREGIONLAYER_H_

#include <string>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

class qycompiler_multiregionlayer : public qycompiler_layer {
 public:
  void local_layer_proc() override;
  void global_layer_proc() override;
  std::string get_layer_name(int layer_id) const override { return "QYNET_MULTIREGION"; }
  bool has_local_layer(int layer_id) const override { return false; }
  bool if_set_to_global_layer(int layer_id) override { return !has_local_layer(layer_id); }
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_MULTIREGIONLAYER_H_
