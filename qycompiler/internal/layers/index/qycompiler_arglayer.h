// ARG: index (and value) of the maximum or minimum along one axis. Shape
// inference here; local code through the chip's hook, global code only in
// chip classes.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_ARGLAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_ARGLAYER_H_

#include <string>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

class qycompiler_arglayer : public qycompiler_layer {
 public:
  qycompiler_arglayer() = default;
  ~qycompiler_arglayer() override = default;

  void local_layer_proc() override;
  void global_layer_proc() override = 0;
  virtual void qytpu_forward_local() = 0;
  std::string get_layer_name(int layer_id) const override { return "QYNET_ARG"; }
  bool has_local_layer(int layer_id) const override { return true; }
  bool if_set_to_global_layer(int layer_id) override { return true; }
  bool allow_data_split(int layer_id, int dim) override;
  int get_local_buffer_size(int layer_id, const int** input_slice_shapes) override { return 0; }
  bool tensor_inference(int layer_id) override;

  // ---- handed to the hook, rewritten by every local_layer_proc
  int two_outputs = 0;
  int input_dtype = 0;
  int input_offset = 0;
  int values_offset = -1;  // -1: no second output
  int output_offset = 0;
  int imm_offset = 0;  // 0: no work buffer
  int input_shape[4] = {0, 0, 0, 0};
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_ARGLAYER_H_
