#include "layers/qycompiler_multiregionlayer.h"

#include <cstdlib>
#include <memory>

#include "cmd_gen/qy7104_global_layer_ctrl.h"
#include "layers/qycompiler_layer_factory.h"
#include "qycompiler_log.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

void qycompiler_multiregionlayer::local_layer_proc() {
  QYLOG(0) << "layer id " << layer_id << " unkown layer process!";
  exit(-1);
}

void qycompiler_multiregionlayer::global_layer_proc() {
  switch (TPUInfo::get_qytpu_arch()) {
    case QY7102:
      QYLOG(0) << "Not implement QY7102 global multiregion";
      exit(-1);
    case QY7104:
      qy7104_global_multiregion_ctrl(net_graph, ctx, in_tensors, out_tensors, param);
      return;
    default:
      QYLOG(0) << "unkown QY TPU";
      exit(-1);
  }
}

static std::shared_ptr<qycompiler_layer> Creator_qycompiler_multiregionLayer() {
  return std::make_shared<qycompiler_multiregionlayer>();
}

REGISTER_QYCOMPILER_LAYER(UNKNOWN_ARCH, QYNET_MULTIREGION, Creator_qycompiler_multiregionLayer);

}  // namespace qycompiler
