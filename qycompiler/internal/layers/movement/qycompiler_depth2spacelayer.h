// DEPTH2SPACE: depth-to-space and space-to-depth, NCHW or NHWC on either side.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_DEPTH2SPACELAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_DEPTH2SPACELAYER_H_

#include <string>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

class qycompiler_depth2spacelayer : public qycompiler_layer {
 public:
  qycompiler_depth2spacelayer() = default;
  ~qycompiler_depth2spacelayer() override = default;

  void local_layer_proc() override;
  std::string get_layer_name(int layer_id) const override { return "QYNET_DEPTH2SPACE"; }
  bool has_local_layer(int layer_id) const override { return false; }
  bool if_set_to_global_layer(int layer_id) override { return true; }
  bool allow_data_split(int layer_id, int dim) override { return false; }
  bool tensor_inference(int layer_id) override;
  virtual void qytpu_forward_local() = 0;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_DEPTH2SPACELAYER_H_
