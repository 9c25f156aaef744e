// The layer class of every layer type without a class on the current chip:
// no shape inference, and code generation ends the process.
#ifndef QYCOMPILER_UNKNOWNLAYER_H_
#define QYCOMPILER_UNKNOWNLAYER_H_

#include <string>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

class qycompiler_unknownlayer : public qycompiler_layer {
 public:
  qycompiler_unknownlayer() = default;
  ~qycompiler_unknownlayer() override = default;

  void local_layer_proc() override;
  void global_layer_proc() override;
  std::string get_layer_name(int layer_id) const override { return "UNKNOWN_LAYER"; }
  bool if_set_to_global_layer(int layer_id) override { return false; }
};

}  // namespace qycompiler

#endif  // QYCOMPILER_UNKNOWNLAYER_H_
