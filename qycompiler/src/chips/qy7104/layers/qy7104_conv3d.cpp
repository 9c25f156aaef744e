// QY7104Conv3dBase<false> and <true>: the 3-D convolution of the QY7104,
// without and with a fused addition. The chip's local kernel takes 8-bit
// data only without depth padding of unaligned channels and without groups,
// and at most 4095 channels; the fused addition always runs globally.
#include <vector>

#include "chips/qy7104/qy7104_global_layer_ctrl.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/layer_local_slice.h"
#include "layers/older_chips/older_chip_layer.h"
#include "layers/conv/qycompiler_conv3dlayers.h"
#include "layers/qycompiler_layer_factory.h"

namespace qycompiler {

template <bool kAdd>
class QY7104Conv3dBase : public qycompiler_conv3basedlayer<kAdd> {
  using Base = qycompiler_conv3basedlayer<kAdd>;
  static constexpr int kType = kAdd ? QYNET_CONV3D_ADD : QYNET_CONV3D;
  static constexpr const char* kSuffix = kAdd ? "Conv3dAdd" : "Conv3d";

 public:
  void global_layer_proc() override {
    if (kAdd) {
      qy7104_global_conv3d_add_ctrl(this->net_graph, this->ctx, this->in_tensors, this->out_tensors,
                                    this->param);
    } else {
      qy7104_global_conv3d_ctrl(this->net_graph, this->ctx, this->in_tensors, this->out_tensors,
                                this->param);
    }
  }
  // The fused addition always runs globally: its local hook is never reached.
  void qytpu_forward_local() override {
    if (kAdd) older_chip_hook_not_built(QY7104, kType, kSuffix, "qytpu_forward_local");
    const NetGraph* g = this->net_graph;
    const std::vector<int>& ins = this->in_tensors;
    const int out = this->out_tensors.at(0);
    const bool has_bias = ins.size() > 2;
    const int bias_offset = has_bias ? get_local_offset(this->time_step, ins[2], this->ts_idx) : 0;
    const int* pad = this->pad;  // front, back, top, bottom, left, right
    // The kernel reads its depth pads from the record: the slice's go
    // there, so that a slice inside a depth-split group is not padded.
    layer_param slice_param = *this->param;
    slice_param.layer_param_u.conv3d_param.pad_t = pad[0];
    slice_param.layer_param_u.conv3d_param.pad_t_after = pad[1];
    qy7104_conv3d_forward_local(
        g->get_tensor_data_type(ins.at(0)), &slice_param, this->input_offset, this->weight_offset,
        bias_offset, this->output_offset, this->input_shape, this->output_shape, has_bias ? 1 : 0,
        pad[2], pad[3], pad[4], pad[5], g->get_tensor_sign(ins[0]), g->get_tensor_sign(ins.at(1)),
        has_bias ? g->get_tensor_sign(ins[2]) : 0, g->get_tensor_sign(out),
        static_cast<cmd_id_node*>(this->bdc_id_node));
  }

  bool if_set_to_global_layer(int layer_id) override {
    if (!this->has_local_layer(layer_id)) return true;
    const bool global = must_run_globally(layer_id);
    return kAdd ? true : global;
  }

 private:
  bool must_run_globally(int layer_id) {
    this->set_layer_id(layer_id);
    const NetGraph* g = this->net_graph;
    const conv3d_layer_param& c = this->param->layer_param_u.conv3d_param;
    const DATA_TYPE_T dt = g->get_tensor_data_type(this->in_tensors[0]);
    const int ic = g->get_tensor_channels(this->in_tensors[0]);
    const int oc = g->get_tensor_channels(this->out_tensors[0]);
    if (dt == DTYPE_INT16 || dt == DTYPE_UINT16) return true;
    if (dt == DTYPE_INT8 || dt == DTYPE_UINT8) {
      return (c.pad_t != 0 && ic % 4 != 0) || c.groups != 1 || c.kt * ic > 4095 || oc > 4095;
    }
    if (dt == DTYPE_FP32) return ic / c.groups > 4095 || oc > 4095;
    return false;
  }
};

std::shared_ptr<qycompiler_layer> Creator_QY7104_Conv3dLayer() {
  return std::make_shared<QY7104Conv3dBase<false>>();
}
std::shared_ptr<qycompiler_layer> Creator_QY7104_Conv3dAddLayer() {
  return std::make_shared<QY7104Conv3dBase<true>>();
}
REGISTER_QYCOMPILER_LAYER(QY7104, QYNET_CONV3D, Creator_QY7104_Conv3dLayer);
REGISTER_QYCOMPILER_LAYER(QY7104, QYNET_CONV3D_ADD, Creator_QY7104_Conv3dAddLayer);

}  // namespace qycompiler
