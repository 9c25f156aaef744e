// MATRIX_BAND_PART: keep a band of the last two dimensions. Every chip;
// global only.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_MATRIX_BAND_PARTLAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_MATRIX_BAND_PARTLAYER_H_

#include <string>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

class qycompiler_matrix_band_partlayer : public qycompiler_layer {
 public:
  void global_layer_proc() override;
  std::string get_layer_name(int layer_id) const override { return "QYNET_MATRIX_BAND_PART"; }
  bool if_set_to_global_layer(int layer_id) override { return true; }
  bool is_reshape_layer(int layer_id) override { return false; }
  bool tensor_inference(int layer_id) override;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_MATRIX_BAND_PARTLAYER_H_
