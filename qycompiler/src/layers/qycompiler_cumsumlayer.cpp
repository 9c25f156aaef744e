#include "layers/qycompiler_cumsumlayer.h"

#include <cstdlib>
#include <memory>

#include "cmd_gen/qy7102_global_layer_ctrl.h"
#include "cmd_gen/qy7104_global_layer_ctrl.h"
#include "layers/qycompiler_layer_factory.h"
#include "qycompiler_log.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

void qycompiler_cumsumlayer::local_layer_proc() {
  QYLOG(0) << "layer id " << layer_id << " unkown layer process!";
  exit(-1);
}

void qycompiler_cumsumlayer::global_layer_proc() {
  switch (TPUInfo::get_qytpu_arch()) {
    case QY7102:
      qy7102_global_cumsum_ctrl(net_graph, ctx, in_tensors, out_tensors, param);
      return;
    case QY7104:
      qy7104_global_cumsum_ctrl(net_graph, ctx, in_tensors, out_tensors, param);
      return;
    default:
      QYLOG(0) << "unkown QY TPU";
      exit(-1);
  }
}

static std::shared_ptr<qycompiler_layer> Creator_qycompiler_cumsumLayer() {
  return std::make_shared<qycompiler_cumsumlayer>();
}

REGISTER_QYCOMPILER_LAYER(UNKNOWN_ARCH, QYNET_CUMSUM, Creator_qycompiler_cumsumLayer);

}  // namespace qycompiler
