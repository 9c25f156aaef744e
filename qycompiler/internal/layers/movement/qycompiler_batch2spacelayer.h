// BATCH2SPACE: batch-to-space with crops; blocks and crops may be inputs.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_BATCH2SPACELAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_BATCH2SPACELAYER_H_

#include <string>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

class qycompiler_batch2spacelayer : public virtual qycompiler_layer {
 public:
  qycompiler_batch2spacelayer() = default;
  ~qycompiler_batch2spacelayer() override = default;

  virtual void qytpu_forward_local() = 0;
  std::string get_layer_name(int layer_id) const override { return "QYNET_BATCH2SPACE"; }
  bool has_local_layer(int layer_id) const override { return false; }
  bool if_set_to_global_layer(int layer_id) override { return true; }
  bool allow_data_split(int layer_id, int dim) override { return false; }
  void local_layer_proc() override;
  bool tensor_inference(int layer_id) override;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_BATCH2SPACELAYER_H_
