// WHERE: the coordinates of the non-zero elements of the input, one row per
// element. The output size depends on the data, so the layer runs only
// through the dynamic-run IR and emits no commands itself.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_WHERELAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_WHERELAYER_H_

#include <string>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

class qycompiler_wherelayer : public qycompiler_layer {
 public:
  qycompiler_wherelayer() = default;
  ~qycompiler_wherelayer() override = default;

  void local_layer_proc() override;
  void global_layer_proc() override;
  std::string get_layer_name(int layer_id) const override { return "QYNET_WHERE"; }
  bool has_local_layer(int layer_id) const override { return false; }
  bool if_set_to_global_layer(int layer_id) override { return !has_local_layer(layer_id); }
  bool output_shape_is_dynamic(int layer_id) const override { return true; }
  void get_global_buffer_size(int layer_id, intermedia_buf_info_st& info) override;
  bool tensor_inference(int layer_id) override;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_WHERELAYER_H_
