// QY7104Normalize: L2 normalisation of the QY7104.
#include "cmd_gen/qy7104_global_layer_ctrl.h"
#include "layers/older_chips/older_chip_layer.h"
#include "layers/qycompiler_layer_factory.h"
#include "layers/qycompiler_normalizelayer.h"

namespace qycompiler {

class QY7104Normalize : public qycompiler_normalizelayer {
 public:
  void global_layer_proc() override {
    qy7104_global_normalize_ctrl(net_graph, ctx, in_tensors, out_tensors, param);
  }
  void qytpu_forward_local() override {
    older_chip_hook_not_built(QY7104, QYNET_NORMALIZE, "Normalize", "qytpu_forward_local");
  }
};

std::shared_ptr<qycompiler_layer> Creator_QY7104_NormalizeLayer() {
  return std::make_shared<QY7104Normalize>();
}
REGISTER_QYCOMPILER_LAYER(QY7104, QYNET_NORMALIZE, Creator_QY7104_NormalizeLayer);

}  // namespace qycompiler
