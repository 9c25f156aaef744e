// RESHAPE: a new shape over the same elements.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_RESHAPELAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_RESHAPELAYER_H_

#include <cstdint>
#include <string>

#include "layers/movement/qycompiler_reshape_base_layer.h"

namespace qycompiler {

class qycompiler_reshapelayer : public qycompiler_reshape_base_layer {
 public:
  qycompiler_reshapelayer() = default;
  ~qycompiler_reshapelayer() override = default;

  // The chip's copy between different local buffers.
  virtual void qytpu_forward_local() = 0;

  void local_layer_proc() override;
  std::string get_layer_name(int layer_id) const override { return "QYNET_RESHAPE"; }
  bool allow_data_split(int layer_id, int dim) override { return false; }
  void get_global_buffer_size(int layer_id, intermedia_buf_info_st& info) override {
    info = intermedia_buf_info_st();
  }
  bool tensor_inference(int layer_id) override;

  // Filled by local_layer_proc for the hook.
  int32_t input_offset = 0;
  int32_t output_offset = 0;
  DATA_TYPE_T input_dtype = DTYPE_FP32;
  int32_t n = 0;
  int32_t c = 0;
  int32_t h = 0;
  int32_t w = 0;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_RESHAPELAYER_H_
