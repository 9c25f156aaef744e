// TRIANGULARIZE: keeps the upper or lower triangle of the last two axes
// (bounded by a diagonal offset) and zeroes the rest. The chip classes
// generate the code; a 3-dimension input may run inside a layer group.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_TRIANGULARIZELAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_TRIANGULARIZELAYER_H_

#include <string>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

class qycompiler_triangularizelayer : public virtual qycompiler_layer {
 public:
  qycompiler_triangularizelayer() = default;
  ~qycompiler_triangularizelayer() override = default;

  void local_layer_proc() override = 0;
  void global_layer_proc() override = 0;
  std::string get_layer_name(int layer_id) const override { return "QYNET_TRIANGULARIZE"; }
  bool has_local_layer(int layer_id) const override;
  bool if_set_to_global_layer(int layer_id) override { return !has_local_layer(layer_id); }
  bool tensor_inference(int layer_id) override;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_TRIANGULARIZELAYER_H_
