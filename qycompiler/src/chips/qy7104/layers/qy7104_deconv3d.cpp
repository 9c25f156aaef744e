// QY7104Deconv3d: the 3-D deconvolution of the QY7104, always a whole layer
// in global memory.
#include "chips/qy7104/qy7104_global_layer_ctrl.h"
#include "layers/older_chips/older_chip_layer.h"
#include "layers/conv/qycompiler_conv3dlayers.h"
#include "layers/qycompiler_layer_factory.h"

namespace qycompiler {

class QY7104Deconv3d : public qycompiler_deconv3dlayer {
 public:
  void global_layer_proc() override {
    qy7104_global_deconv3d_ctrl(net_graph, ctx, in_tensors, out_tensors, param);
  }
  // Never reached: the layer always runs globally.
  void qytpu_forward_local() override {
    older_chip_hook_not_built(QY7104, QYNET_DECONV3D, "Deconv3d", "qytpu_forward_local");
  }
  bool if_set_to_global_layer(int) override { return true; }
};

std::shared_ptr<qycompiler_layer> Creator_QY7104_Deconv3dLayer() {
  return std::make_shared<QY7104Deconv3d>();
}
REGISTER_QYCOMPILER_LAYER(QY7104, QYNET_DECONV3D, Creator_QY7104_Deconv3dLayer);

}  // namespace qycompiler
