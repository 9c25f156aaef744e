// SQUEEZE_DIM: the listed axes of extent 1 removed from the shape; a
// squeezed constant becomes a constant of its own.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_SQUEEZEDIMLAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_SQUEEZEDIMLAYER_H_

#include <string>

#include "layers/movement/qycompiler_reshape_base_layer.h"

namespace qycompiler {

class qycompiler_squeezedimlayer : public qycompiler_reshape_base_layer {
 public:
  qycompiler_squeezedimlayer() = default;
  ~qycompiler_squeezedimlayer() override = default;

  std::string get_layer_name(int layer_id) const override { return "QYNET_SQUEEZE_DIM"; }
  bool tensor_inference(int layer_id) override;
  // The chip classes size their own scratch.
  void get_global_buffer_size(int layer_id, intermedia_buf_info_st& info) override = 0;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_SQUEEZEDIMLAYER_H_
