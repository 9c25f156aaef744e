// QY7104Pooling: 2-D max and average pooling of the QY7104; slicing and placement are the
// generic class's.
#include "cmd_gen/qy7104_global_layer_ctrl.h"
#include "layers/older_chips/older_chip_layer.h"
#include "layers/qycompiler_layer_factory.h"
#include "layers/qycompiler_poolinglayer.h"

namespace qycompiler {

class QY7104Pooling : public qycompiler_poolinglayer {
 public:
  void global_layer_proc() override {
    qy7104_global_pooling_ctrl(net_graph, ctx, in_tensors, out_tensors, param);
  }
  void qytpu_forward_local() override {
    older_chip_hook_not_built(QY7104, QYNET_POOL, "Pooling", "qytpu_forward_local");
  }
};

std::shared_ptr<qycompiler_layer> Creator_QY7104_PoolingLayer() {
  return std::make_shared<QY7104Pooling>();
}
REGISTER_QYCOMPILER_LAYER(QY7104, QYNET_POOL, Creator_QY7104_PoolingLayer);

}  // namespace qycompiler
