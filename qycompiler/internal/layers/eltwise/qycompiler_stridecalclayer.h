// STRIDECALC: C[i] = op(A[offset + i * a_stride], B[offset + i * b_stride])
// per axis, either operand possibly the scalar const_val. Runs inside layer
// groups when it steps only along h and w; generates commands for the QY7102
// and the QY7104.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_STRIDECALCLAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_STRIDECALCLAYER_H_

#include <cstdint>
#include <string>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

class qycompiler_stridecalclayer : public qycompiler_layer {
 public:
  qycompiler_stridecalclayer() = default;
  ~qycompiler_stridecalclayer() override = default;

  void local_layer_proc() override;
  void global_layer_proc() override;
  std::string get_layer_name(int layer_id) const override { return "QYNET_STRIDECALC"; }
  bool has_local_layer(int layer_id) const override { return true; }
  bool if_set_to_global_layer(int layer_id) override;
  bool allow_data_split(int layer_id, int dim) override;
  int get_local_buffer_size(int layer_id, const int** input_slice_shapes) override;
  // Operand A's rows behind an output slice along h (axis 2) and w (axis 3).
  int backward_hslice(int layer_id, int out_slice, int out_idx) override;
  int backward_wslice(int layer_id, int out_slice, int out_idx) override;
  int backward_hidx(int layer_id, int out_idx) override;
  int backward_widx(int layer_id, int out_idx) override;
  std::string get_specific_op(int layer_id) override;
  bool tensor_inference(int layer_id) override;

  // The chip classes override it; the others stop.
  virtual void qytpu_forward_local(DATA_TYPE_T a_dtype, DATA_TYPE_T b_dtype, DATA_TYPE_T out_dtype,
                                   const layer_param* layer_param, uint32_t a_addr, uint32_t b_addr,
                                   uint32_t out_addr, uint32_t buffer_addr, int* a_shape,
                                   int* b_shape, int* out_shape, uint32_t* offset,
                                   uint32_t* a_stride, uint32_t* b_stride, void* cmd_buf) const;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_STRIDECALCLAYER_H_
