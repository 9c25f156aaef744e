// RESHAPE: a new shape over the same elements.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_RESHAPELAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_RESHAPELAYER_H_

#include <string>

#include "layers/qycompiler_reshape_base_layer.h"

namespace qycompiler {

// Answers the per-kind questions for RESHAPE on top of the shared reshape base, refusing to split
// data along any dimension.
class qycompiler_reshapelayer : public qycompiler_reshape_base_layer {
 public:
  qycompiler_reshapelayer() = default;
  ~qycompiler_reshapelayer() override = default;

  std::string get_layer_name(int layer_id) const override { return "QYNET_RESHAPE"; }
  bool allow_data_split(int layer_id, int dim) override { return false; }
  // Assigning a fresh record replaces whatever the caller left in info, so a reused record carries
  // nothing over from another layer.
  void get_global_buffer_size(int layer_id, intermedia_buf_info_st& info) override {
    info = intermedia_buf_info_st();
  }
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_RESHAPELAYER_H_
