// QUANT_DIV: quantised division. Only its chip class generates code.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_QUANTDIVLAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_QUANTDIVLAYER_H_

#include <string>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

class qycompiler_quantdivlayer : public virtual qycompiler_layer {
 public:
  qycompiler_quantdivlayer() = default;
  ~qycompiler_quantdivlayer() override = default;

  std::string get_layer_name(int layer_id) const override { return "QYNET_QUANT_DIV"; }
  void local_layer_proc() override;
  void global_layer_proc() override;
  bool tensor_inference(int layer_id) override;
  bool has_local_layer(int layer_id) const override { return true; }
  bool if_set_to_global_layer(int layer_id) override { return !has_local_layer(layer_id); }
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_QUANTDIVLAYER_H_
