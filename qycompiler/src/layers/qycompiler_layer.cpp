#include "layers/qycompiler_layer.h"

#include "graph/qycompiler_basics.h"
#include "qycompiler_log.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

std::vector<std::shared_ptr<qycompiler_layer>> qycompiler_layer::qycompiler_layers_;

bool qycompiler_layer::tensor_inference(int layer_id) {
  QYLOG(2) << "layer_id=" << layer_id << " does not support shape inference";
  return false;
}

// Runs the class's inference; the checks of the inputs before it need the
// net graph binding and come with it.
bool qycompiler_layer::tensor_info_inference(int layer_id) { return tensor_inference(layer_id); }

bool qycompiler_layer::__assign_all_dtype(GraphNode* node, DATA_TYPE_T dtype) {
  const qytpu_arch arch = TPUInfo::get_qytpu_arch();
  if (arch != QY7104X && arch != Corvid2) return false;
  if (dtype == DTYPE_UNKNOWN) {
    for (GraphEdge* t : node->outs) t->set_data_type(DTYPE_UNKNOWN);
    return node->shape_infer();
  }
  if (dtype != DTYPE_FP32 && dtype != DTYPE_FP16 && dtype != DTYPE_BFP16) return false;
  for (GraphEdge* t : node->ins) t->set_data_type(dtype);
  for (GraphEdge* t : node->outs) t->set_data_type(dtype);
  return true;
}

std::shared_ptr<qycompiler_layer> qycompiler_layer::get_qycompiler_layer(int type) {
  QY_ASSERT(qycompiler_layers_.size() > 0);
  if (type < 0 || type >= static_cast<int>(qycompiler_layers_.size())) return nullptr;
  return qycompiler_layers_[type];
}

}  // namespace qycompiler
