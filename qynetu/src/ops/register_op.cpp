#include <glog/logging.h>

#include <iostream>

#include "qynetu/base_op.h"

namespace qynetu {

namespace {

// Made on first use, so registrations from any unit's static initialisers
// find it.
std::map<std::string, OpCreator>& get_op_map() {
  static std::map<std::string, OpCreator> map;
  return map;
}

}  // namespace

OpReg::OpReg(const std::string& name, OpCreator creator) {
  auto& map = get_op_map();
  if (map.count(name) != 0) {
    LOG(WARNING) << "Op " << name << " has already registered. Ignored!";
    return;
  }
  map.emplace(name, std::move(creator));
}

std::unique_ptr<BaseOp> create_op(const std::shared_ptr<jfw::Layer<float>>& layer) {
  auto& map = get_op_map();
  auto it = map.find(layer->layer_param().type());
  if (it == map.end()) return nullptr;
  return it->second(layer);
}

std::unique_ptr<BaseOp> create_op_by_name(const std::string& type) {
  // The placeholder only carries the type name; the converter's shared
  // pointer keeps it alive.
  auto layer = std::make_shared<jfw::InputLayer<float>>(jfw::LayerParameter());
  layer->mutable_layer_param()->set_type(type);
  return create_op(layer);
}

bool is_op_supported(const std::string& type) { return get_op_map().count(type) != 0; }

void list_supported_ops() {
  for (const auto& entry : get_op_map()) std::cout << entry.first << "\n";
  std::cout.flush();
}

}  // namespace qynetu
