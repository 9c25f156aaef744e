// COEFF2NEURON: a neuron view of a coefficient, sharing its device memory;
// a net output of a static compile has memory of its own instead, which the
// chip's class fills with a copy of the coefficient.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_COEFF2NEURONLAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_COEFF2NEURONLAYER_H_

#include <string>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

class qycompiler_coeff2neuronlayer : public virtual qycompiler_layer {
 public:
  qycompiler_coeff2neuronlayer() = default;
  ~qycompiler_coeff2neuronlayer() override = default;

  // Checks that the view and the coefficient share their address.
  void global_layer_proc() override;
  std::string get_layer_name(int layer_id) const override { return "QYNET_COEFF2NEURON"; }
  bool has_local_layer(int layer_id) const override { return false; }
  bool if_set_to_global_layer(int layer_id) override { return true; }
  bool is_share_mem_layer(int layer_id) override { return !writes_net_output(layer_id); }
  bool need_alloc_global_memory(int tensor_id) override;
  void get_fix8b_store_mode_info(int layer_id, fix8b_store_mode_layer_info_t* info) override;
  bool tensor_inference(int layer_id) override;

 protected:
  // The layer's output is a net output of a static compile (a constant the
  // net returns): the model holds it in neuron memory of its own.
  bool writes_net_output(int layer_id) const;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_COEFF2NEURONLAYER_H_
