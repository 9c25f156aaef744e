// QY7104Conv3dBase<false> and <true>: the 3-D convolution of the QY7104,
// without and with a fused addition. The chip's local kernel takes 8-bit
// data only without depth padding of unaligned channels and without groups,
// and at most 4095 channels; the fused addition always runs globally.
#include "graph/qycompiler_net_graph.h"
#include "layers/older_chips/older_chip_layer.h"
#include "layers/qycompiler_conv3dlayers.h"
#include "layers/qycompiler_layer_factory.h"

namespace qycompiler {

template <bool kAdd>
class QY7104Conv3dBase : public qycompiler_conv3basedlayer<kAdd> {
  using Base = qycompiler_conv3basedlayer<kAdd>;
  static constexpr int kType = kAdd ? QYNET_CONV3D_ADD : QYNET_CONV3D;
  static constexpr const char* kSuffix = kAdd ? "Conv3dAdd" : "Conv3d";

 public:
  void global_layer_proc() override {
    older_chip_hook_not_built(QY7104, kType, kSuffix, "global_layer_proc");
  }
  void qytpu_forward_local() override {
    older_chip_hook_not_built(QY7104, kType, kSuffix, "qytpu_forward_local");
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
