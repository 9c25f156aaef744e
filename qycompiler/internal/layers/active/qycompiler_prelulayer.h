// PRELU: rectifier with a learned or shared negative slope. Only chip
// classes exist.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_PRELULAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_PRELULAYER_H_

#include <string>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

class qycompiler_prelulayer : public qycompiler_layer {
 public:
  void local_layer_proc() override;
  virtual void qytpu_forward_local() = 0;
  std::string get_layer_name(int layer_id) const override { return "QYNET_PRELU"; }
  bool has_local_layer(int layer_id) const override { return true; }
  bool if_set_to_global_layer(int layer_id) override { return !has_local_layer(layer_id); }
  bool may_support_reorder(int layer_id) override { return true; }
  bool tensor_inference(int layer_id) override;

  // ---- handed to the hook, rewritten by every local_layer_proc
  int input_offset = 0;
  int slope_offset = 0;
  int imm_offset = 0;
  int output_offset = 0;
  int input_shape[4] = {0, 0, 0, 0};
  int input_dtype = 0;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_PRELULAYER_H_
