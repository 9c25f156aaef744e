// BITWISE: AND, OR or XOR with a tensor or an integer constant. Serves
// every chip; commands on the QY7104 only.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_BITWISELAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_BITWISELAYER_H_

#include <string>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

class qycompiler_bitwiselayer : public qycompiler_layer {
 public:
  void local_layer_proc() override;
  void global_layer_proc() override;
  std::string get_layer_name(int layer_id) const override { return "QYNET_BITWISE"; }
  bool has_local_layer(int layer_id) const override { return true; }
  bool if_set_to_global_layer(int layer_id) override { return !has_local_layer(layer_id); }
  std::string get_specific_op(int layer_id) override;
  int get_local_buffer_size(int layer_id, const int** input_slice_shapes) override;

  // 1 for 8-bit, 2 for 16-bit, 3 for INT32 data, 1 otherwise.
  static int get_dtype_code(DATA_TYPE_T dtype);

  // The chip classes override it; the others stop.
  virtual void qytpu_forward_local(DATA_TYPE_T input_dtype, const layer_param* param,
                                   int input0_offset, int input1_offset, int output_offset,
                                   int imm_offset, int* input0_shape, int* input1_shape, int dims,
                                   int dtype_code, void* command_buffer) const;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_BITWISELAYER_H_
