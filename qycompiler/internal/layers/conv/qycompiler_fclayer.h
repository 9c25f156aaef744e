// FC: a 2-D view of input 0 times a weight matrix, with optional bias and a
// fused ReLU or PReLU. Every chip has its own class deriving from this one.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_FCLAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_FCLAYER_H_

#include <string>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

class qycompiler_fclayer : public virtual qycompiler_layer {
 public:
  qycompiler_fclayer() = default;
  ~qycompiler_fclayer() override = default;

  void local_layer_proc() override;
  std::string get_layer_name(int layer_id) const override { return "QYNET_FC"; }
  bool has_local_layer(int layer_id) const override { return false; }
  bool get_h_w_dynamic(int layer_id) override;
  void get_fix8b_store_mode_info(int layer_id, fix8b_store_mode_layer_info_t* info) override;
  bool tensor_inference(int layer_id) override;

  // The chip's local kernel: the chip classes override it, the others stop.
  virtual void qytpu_forward_local(DATA_TYPE_T dtype, const layer_param* lp, int input_offset,
                                   int weight_offset, int bias_offset, int output_offset,
                                   int slope_offset, int buffer_offset, int* shape4,
                                   int weight_columns, int have_bias, int active_kind,
                                   int channel_shared, float slope, int input_sign,
                                   void* cmd_buf) const;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_FCLAYER_H_
