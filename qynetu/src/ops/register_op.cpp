#include <glog/logging.h>

#include <iostream>

#include "common/registry.h"
#include "qynetu/base_op.h"
#include "stop_sites.h"

namespace qynetu {

namespace {

// Made on first use, so registrations from any unit's static initialisers
// find it.
qy_common::Registry<std::string, OpCreator>& get_op_map() {
  static qy_common::Registry<std::string, OpCreator> map;
  return map;
}

}  // namespace

OpReg::OpReg(const std::string& name, OpCreator creator) {
  if (!get_op_map().add(name, std::move(creator)))
    QYNETU_LOG(WARNING, Stop::register_op_log_op)
        << "Op " << name << " has already registered. Ignored!";
}

std::unique_ptr<BaseOp> create_op(const std::shared_ptr<jfw::Layer<float>>& layer) {
  const OpCreator* creator = get_op_map().find(layer->layer_param().type());
  return creator == nullptr ? nullptr : (*creator)(layer);
}

std::unique_ptr<BaseOp> create_op_by_name(const std::string& type) {
  // The placeholder only carries the type name; the converter's shared
  // pointer keeps it alive.
  auto layer = std::make_shared<jfw::InputLayer<float>>(jfw::LayerParameter());
  layer->mutable_layer_param()->set_type(type);
  return create_op(layer);
}

bool is_op_supported(const std::string& type) { return get_op_map().contains(type); }

void list_supported_ops() { get_op_map().list(std::cout); }

}  // namespace qynetu
