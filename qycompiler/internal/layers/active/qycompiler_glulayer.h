// GLU: gated linear unit, halving one dimension. Global only; only the
// QY7104X class generates code.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_GLULAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_GLULAYER_H_

#include <string>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

class qycompiler_glulayer : public qycompiler_layer {
 public:
  void global_layer_proc() override;
  std::string get_layer_name(int layer_id) const override { return "QYNET_GLU"; }
  bool has_local_layer(int layer_id) const override { return false; }
  bool if_set_to_global_layer(int layer_id) override { return true; }
  bool tensor_inference(int layer_id) override;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_GLULAYER_H_
