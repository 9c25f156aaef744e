// FLATTEN: passes its input on under a flat shape, sharing its memory.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_FLATTENLAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_FLATTENLAYER_H_

#include <string>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

class qycompiler_flattenlayer : public qycompiler_layer {
 public:
  qycompiler_flattenlayer() = default;
  ~qycompiler_flattenlayer() override = default;

  void local_layer_proc() override;
  void global_layer_proc() override;
  std::string get_layer_name(int layer_id) const override { return "QYNET_FLATTEN"; }
  bool has_local_layer(int layer_id) const override { return false; }
  bool if_set_to_global_layer(int layer_id) override { return !has_local_layer(layer_id); }
  bool is_share_mem_layer(int layer_id) override { return true; }
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_FLATTENLAYER_H_
