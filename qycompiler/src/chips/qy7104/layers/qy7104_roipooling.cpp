// QY7104RoiPooling: ROI pooling of the QY7104: no local form, always a whole layer.
#include "chips/qy7104/qy7104_global_layer_ctrl.h"
#include "layers/qycompiler_layer_factory.h"
#include "layers/detect/qycompiler_roilayers.h"

namespace qycompiler {

class QY7104RoiPooling : public qycompiler_roipoolinglayer {
 public:
  void global_layer_proc() override {
    qy7104_global_roipooling_ctrl(net_graph, ctx, in_tensors, out_tensors, param);
  }
};

std::shared_ptr<qycompiler_layer> Creator_QY7104_RoiPoolingLayer() {
  return std::make_shared<QY7104RoiPooling>();
}
REGISTER_QYCOMPILER_LAYER(QY7104, QYNET_ROIPOOLING, Creator_QY7104_RoiPoolingLayer);

}  // namespace qycompiler
