// UNFOLD: sliding windows of `size` elements every `step` along one axis,
// the window becoming a new last axis. Commands exist for the QY7104 only.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_UNFOLDLAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_UNFOLDLAYER_H_

#include <string>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

class qycompiler_unfoldlayer : public qycompiler_layer {
 public:
  qycompiler_unfoldlayer() = default;
  ~qycompiler_unfoldlayer() override = default;

  void global_layer_proc() override;
  std::string get_layer_name(int layer_id) const override { return "QYNET_UNFOLD"; }
  bool has_local_layer(int layer_id) const override { return false; }
  bool if_set_to_global_layer(int layer_id) override { return true; }
  void get_global_buffer_size(int layer_id, intermedia_buf_info_st& info) override;
  bool is_reshape_layer(int layer_id) override { return false; }
  bool tensor_inference(int layer_id) override;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_UNFOLDLAYER_H_
