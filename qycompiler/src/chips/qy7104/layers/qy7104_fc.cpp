// QY7104Fc: the fully connected layer of the QY7104, always a whole layer
// in global memory.
#include "chips/qy7104/qy7104_global_layer_ctrl.h"
#include "layers/conv/qycompiler_fclayer.h"
#include "layers/qycompiler_layer_factory.h"

namespace qycompiler {

class QY7104Fc : public qycompiler_fclayer {
 public:
  void global_layer_proc() override {
    qy7104_global_fc_ctrl(net_graph, ctx, in_tensors, out_tensors, param);
  }
  bool if_set_to_global_layer(int) override { return true; }
  void qytpu_forward_local(DATA_TYPE_T dtype, const layer_param* lp, int input_offset,
                           int weight_offset, int bias_offset, int output_offset, int slope_offset,
                           int buffer_offset, int* shape4, int weight_columns, int have_bias,
                           int active_kind, int channel_shared, float slope, int input_sign,
                           void* cmd_buf) const override {
    qy7104_fc_forward_local(dtype, lp, input_offset, weight_offset, bias_offset, output_offset,
                            slope_offset, buffer_offset, shape4, weight_columns, have_bias,
                            active_kind, channel_shared, slope, cmd_buf);
  }
  // The kernel's fused ReLU has no upper clamp.
  bool can_merge_relu(int, float relu_upper_limit) override { return relu_upper_limit <= 0; }
};

std::shared_ptr<qycompiler_layer> Creator_QY7104_FcLayer() { return std::make_shared<QY7104Fc>(); }
REGISTER_QYCOMPILER_LAYER(QY7104, QYNET_FC, Creator_QY7104_FcLayer);

}  // namespace qycompiler
