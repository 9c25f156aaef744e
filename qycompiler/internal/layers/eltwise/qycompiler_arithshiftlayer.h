// ARITH_SHIFT: arithmetic shift by a constant, per-channel or element-wise
// amount. Serves every chip; commands on the QY7104 only.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_ARITHSHIFTLAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_ARITHSHIFTLAYER_H_

#include <string>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

class qycompiler_arithshiftlayer : public qycompiler_layer {
 public:
  void local_layer_proc() override;
  void global_layer_proc() override;
  std::string get_layer_name(int layer_id) const override { return "QYNET_ARITH_SHIFT"; }
  bool has_local_layer(int layer_id) const override { return true; }
  // On a chip with no shift generator the layer runs alone, never costed in
  // a group, and stops when the memory is planned, before any code, naming
  // the layer (the graph's rewrites, which ask the first, may still turn
  // it into another layer).
  bool if_set_to_global_layer(int layer_id) override;
  void get_global_buffer_size(int layer_id, intermedia_buf_info_st& info) override;
  bool can_merge_relu(int layer_id, float relu_upper_limit) override;
  int get_local_buffer_size(int layer_id, const int** input_slice_shapes) override;
  bool tensor_inference(int layer_id) override;

  // Width codes handed to the generator: input, shift amount, 0, output.
  static void get_width_codes(DATA_TYPE_T input0, int input_num, DATA_TYPE_T input1,
                              DATA_TYPE_T output, int* codes);

  // The chip classes override it; the others stop.
  virtual void qytpu_forward_local(DATA_TYPE_T input_dtype, const layer_param* param,
                                   int input0_offset, int input1_offset, int imm_offset,
                                   int output_offset, int* input0_shape, int* input1_shape,
                                   int input0_dims, int input1_dims, int* width_codes,
                                   int input_sign, int output_sign, void* command_buffer) const;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_ARITHSHIFTLAYER_H_
