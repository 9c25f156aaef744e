// ROIPOOLING, PSROIPOOLING and ROIALIGN: pooling of feature-map regions
// given by a list of boxes. Shape inference here; always global; the chip
// classes generate the commands.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_ROILAYERS_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_ROILAYERS_H_

#include <string>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

class qycompiler_roipoolinglayer : public virtual qycompiler_layer {
 public:
  std::string get_layer_name(int layer_id) const override { return "QYNET_ROIPOOLING"; }
  bool if_set_to_global_layer(int layer_id) override { return true; }
  bool tensor_inference(int layer_id) override;
};

class qycompiler_psroipoolinglayer : public qycompiler_layer {
 public:
  std::string get_layer_name(int layer_id) const override { return "QYNET_PSROIPOOLING"; }
  bool if_set_to_global_layer(int layer_id) override { return true; }
  bool tensor_inference(int layer_id) override;
};

class qycompiler_roialignlayer : public virtual qycompiler_layer {
 public:
  std::string get_layer_name(int layer_id) const override { return "QYNET_ROIALIGN"; }
  bool if_set_to_global_layer(int layer_id) override { return true; }
  bool tensor_inference(int layer_id) override;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_ROILAYERS_H_
