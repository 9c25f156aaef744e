// ARG: index (and value) of the maximum or minimum along one axis. Only the
// QY7104X class generates code so far.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_ARGLAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_ARGLAYER_H_

#include <string>

#include "layers/qycompiler_layer.h"

namespace qycompiler {

class qycompiler_arglayer : public qycompiler_layer {
 public:
  qycompiler_arglayer() = default;
  ~qycompiler_arglayer() override = default;

  void local_layer_proc() override;
  virtual void qytpu_forward_local() = 0;
  std::string get_layer_name(int layer_id) const override { return "QYNET_ARG"; }
  bool has_local_layer(int layer_id) const override { return true; }
  int get_local_buffer_size(int layer_id, const int** input_slice_shapes) override { return 0; }

  // ---- handed to the hook, rewritten by every local_layer_proc
  int input_dtype = 0;
  int input_offset = 0;
  int output_offset = 0;
  int output2_offset = -1;  // -1: no second output
  int imm_offset = 0;       // 0: no work buffer
  int input_shape[4] = {0, 0, 0, 0};
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_ARGLAYER_H_
