#include "graph/qycompiler_net_graph.h"
#include "graph/qycompiler_tensor_factory.h"
#include "qycompiler_log.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

std::vector<std::shared_ptr<qycompiler_tensor>> qycompiler_tensor::qycompiler_tensors_;

void qycompiler_tensor::report_no_size() const {
  QYLOG(2) << "tensor type " << type_name_ << " not support when "
           << "get_tensor_local_mem_size";
}

int64_t qycompiler_tensor::get_tensor_local_mem_size(int tensor_id, int start_lane,
                                                     bool double_buffer, group_type_t group_type) {
  report_no_size();
  return 0;
}

int64_t qycompiler_tensor::get_tensor_local_mem_size(int n, int c, int d, int h, int w,
                                                     DATA_TYPE_T dtype, STORE_MODE_T mode) {
  report_no_size();
  return 0;
}

int qycompiler_tensor::get_ir_tensor_type() {
  if (is_neuron()) return 1;
  if (is_shape()) return 2;
  return 0;
}

bool qycompiler_tensor::check_tensor_slice(int tensor_id, int h, int w, group_type_t group_type) {
  const tensor_param& p = net_graph_->get_tensor_param(tensor_id);
  return h <= p.h_slice && p.h_slice <= net_graph_->get_tensor_height(tensor_id, group_type) &&
         w <= p.w_slice && p.w_slice <= net_graph_->get_tensor_width(tensor_id, group_type);
}

void qycompiler_tensor::create_qycompiler_tensors(NetGraph* graph) {
  qycompiler_tensors_.clear();
  for (int type = QYNET_NEURON; type <= QYNET_COEFF_ALIGN; ++type) {
    qycompiler_tensors_.push_back(QycompilerTensorRegistry::createtensor(type));
    qycompiler_tensors_.back()->setParam(graph);
  }
}

const TPUInfo& qycompiler_tensor::chip() const {
  return chip_of(net_graph_);
}

void qycompiler_tensor::unbind_graph(const NetGraph* graph) {
  for (const auto& tensor : qycompiler_tensors_)
    if (tensor && tensor->net_graph() == graph) tensor->setParam(nullptr);
}

const std::shared_ptr<qycompiler_tensor>& qycompiler_tensor::get_qycompiler_tensor(
    TENSOR_TYPE_T type) {
  static const std::shared_ptr<qycompiler_tensor> none;
  QY_ASSERT(qycompiler_tensors_.size() > 0, "qycompiler_tensors_ size:%d should be larger than 0",
            static_cast<int>(qycompiler_tensors_.size()));
  if (type < 0 || type >= static_cast<int>(qycompiler_tensors_.size())) return none;
  return qycompiler_tensors_[type];
}

// ---- registry

QycompilerTensorRegistry::CreatorRegistry& QycompilerTensorRegistry::Registry() {
  static CreatorRegistry* registry = new CreatorRegistry();
  return *registry;
}

void QycompilerTensorRegistry::addCreator(int type, Creator creator) {
  CreatorRegistry& registry = Registry();
  if (registry.count(type) != 0) {
    QYLOG(2) << "tensor_type:" << type << " is already registered";
    return;
  }
  registry[type] = creator;
}

std::shared_ptr<qycompiler_tensor> QycompilerTensorRegistry::createtensor(int type) {
  CreatorRegistry& registry = Registry();
  auto it = registry.find(type);
  if (it == registry.end()) QY_FATAL_NO_TRACE("Cannot create tensor for tensor_type: %d", type);
  if (type == -1) QYLOG(2) << "Unknown tensor type = " << type;
  return it->second();
}

}  // namespace qycompiler
