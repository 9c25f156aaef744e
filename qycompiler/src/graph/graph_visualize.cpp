// DOT drawing of a layer set: one record node per layer (input ports, name,
// output ports), one node per tensor without producer, one edge per consumer.
#include "graph/graph_visualize.h"

#include <algorithm>
#include <fstream>
#include <string>

#include "qycompiler_utils.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

namespace {

template <typename T>
std::string mark(const std::string& prefix, const T* obj) {
  return prefix + std::to_string(obj->get_id());
}

std::string get_shape_string(const GraphEdge* t) {
  const int dims = std::min(std::max(t->param.dims, 0), 8);
  return array_to_string<int>(t->param.shape, dims, ",", "[", "]", 64);
}

std::string tensor_info_string(const GraphEdge* t, bool store_mode) {
  std::string s = mark("T", t) + ":" + get_tensor_type_short_string(t->get_type()) + "," +
                  get_data_type_string(t->get_data_type());
  if (store_mode && TPUInfo::get_qytpu_arch() == QY7104) {
    s += "," + get_tensor_store_mode_short_string(t->param.global_store_mode);
  }
  return s + "\\n" + get_shape_string(t);
}

std::string layer_info_node(const GraphNode* layer, bool store_mode) {
  std::string s = mark("L", layer) + " [label=\"{";
  std::string p = "IN:&#10;";
  auto ports = [&](const std::vector<GraphEdge*>& tensors) {
    s += "{";
    for (const GraphEdge* t : tensors) {
      s += "<" + mark("T", t) + "> " + tensor_info_string(t, store_mode) + "|";
      p += "  " + t->name + "&#10;";
    }
    s.back() = '}';
  };
  if (!layer->ins.empty()) {
    ports(layer->ins);
    s += "|";
  }
  std::string n = layer->get_name();
  n = n.substr(0, n.find('{'));
  s += mark("L", layer) + ":" + n + "|";
  p += "OUT:&#10;";
  if (!layer->outs.empty()) ports(layer->outs);
  s += "}\" tooltip=\"" + n + "&#10;" + p + "\"];\n";
  return s;
}

std::string link_info_node(const GraphEdge* t, const LayerSet& layers, bool store_mode) {
  if (t->in == nullptr && t->outs.size() == 1 &&
      (t->outs[0]->is(QYNET_COEFF2NEURON) || t->outs[0]->is(QYNET_SHAPE_CONST))) {
    return "";
  }
  std::string r, e;
  if (t->in != nullptr && layers.count(t->in) != 0) {
    e = mark("L", t->in) + ":" + mark("T", t) + ":s" + "->";
  } else if (t->in != nullptr) {
    e = mark("L", t->in) + "->";
  } else {
    r = mark("T", t) + " [label=\"" + tensor_info_string(t, store_mode) + "\"];\n";
    e = mark("T", t) + "->";
  }
  for (const GraphNode* c : t->outs) {
    std::string d = mark("L", c);
    if (layers.count(const_cast<GraphNode*>(c)) != 0) d += ":" + mark("T", t) + ":n";
    r += e + d + " [tooltip=\"" + t->name + "&#10;" + e + mark("L", c) + "&#10;\"];\n";
  }
  return r;
}

}  // namespace

void export_graph(const LayerSet& layers, const char* path, bool store_mode,
                  std::vector<std::shared_ptr<qycompiler_subnet>> subnets) {
  std::ofstream os(path, std::ios::out | std::ios::trunc);
  os << "digraph g {" << std::endl;
  os << "node [shape=record];" << std::endl;
  TensorSet tensors;
  for (const GraphNode* layer : layers) {
    os << layer_info_node(layer, store_mode);
    tensors.insert(layer->ins.begin(), layer->ins.end());
    tensors.insert(layer->outs.begin(), layer->outs.end());
  }
  for (const GraphEdge* t : tensors) os << link_info_node(t, layers, store_mode);
  os << "}";
}

}  // namespace qycompiler
