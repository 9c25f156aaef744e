// DOT drawing of a layer set: one record node per layer (input ports, name,
// output ports), one node per tensor without producer, one edge per consumer,
// and the clusters its caller draws (a subnet and its layer groups each).
#include "graph/graph_visualize.h"

#include <algorithm>
#include <fstream>
#include <string>

#include "qycompiler_utils.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

namespace {

// Builds names such as T12 or L3. They serve as DOT node and port names, so the layer records and
// the edges must both get them from here to match.
template <typename T>
std::string mark(const std::string& prefix, const T* obj) {
  return prefix + std::to_string(obj->get_id());
}

// Names, values and op texts come from user models: escape what would end a
// quoted string, and in record labels also what would open a field or port.
std::string escape(const std::string& text, bool record) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // With record set, "a|b" becomes "a\|b"; without it the text stays unchanged, as tooltips have
    // no fields. Backslashes are escaped too, so DOT escapes must be added after this call.
    const bool special =
        ch == '"' || ch == '\\' ||
        (record && (ch == '{' || ch == '}' || ch == '|' || ch == '<' || ch == '>'));
    if (special) out += '\\';
    out += ch;
  }
  return out;
}

// The result goes into record labels without escaping, which works because digits, commas and
// square brackets have no meaning there.
std::string get_shape_string(const GraphEdge* t) {
  const int dims = std::min(std::max(t->param.dims, 0), 8);
  return array_to_string<int>(t->param.shape, dims, ",", "[", "]", 64);
}

std::string tensor_info_string(const GraphEdge* t, bool store_mode) {
  std::string s = mark("T", t) + ":" + get_tensor_type_short_string(t->get_type()) + "," +
                  get_data_type_string(t->get_data_type());
  // The switch is tested first so that drawings without store modes need no chip.
  if (store_mode && t->chip().has_store_modes()) {
    s += "," + get_tensor_store_mode_short_string(t->param.global_store_mode);
  }
  // The two characters \n are DOT's own line break.
  return s + "\\n" + get_shape_string(t);
}

// Builds two texts side by side: s is the record label and p the tooltip. A layer with inputs T1
// and T2 and output T3 gets a label of the form {{<T1> ..|<T2> ..}|L5:name|{<T3> ..}}.
std::string layer_info_node(const GraphNode* layer, bool store_mode) {
  std::string s = mark("L", layer) + " [label=\"{";
  std::string p = "IN:&#10;";
  auto ports = [&](const std::vector<GraphEdge*>& tensors) {
    s += "{";
    for (const GraphEdge* t : tensors) {
      s += "<" + mark("T", t) + "> " + tensor_info_string(t, store_mode) + "|";
      p += "  " + escape(t->name, false) + "&#10;";
    }
    // Turns the separator after the last port into the closing brace. An empty list would lose its
    // opening brace instead, so both calls are guarded by an empty test.
    s.back() = '}';
  };
  if (!layer->ins.empty()) {
    ports(layer->ins);
    s += "|";
  }
  std::string n = layer->get_name();
  // The name is cut at its first opening brace; without one, find returns npos and the whole name
  // stays.
  n = n.substr(0, n.find('{'));
  s += mark("L", layer) + ":" + escape(n, true) + "|";
  p += "OUT:&#10;";
  if (!layer->outs.empty()) ports(layer->outs);
  s += "}\" tooltip=\"" + escape(n, false) + "&#10;" + p;
  std::string q;
  const std::map<std::string, std::string> params = get_layer_param_key_value(layer);
  if (!params.empty()) q = "PARAMS:&#10;";
  for (const auto& kv : params) {
    q += "  " + escape(kv.first, false) + " = " + escape(kv.second, false) + "&#10;";
  }
  if (!q.empty()) s += "&#10;" + q;
  return s + "\"];\n";
}

// At most 8 host elements, never more than the host buffer holds in the
// tensor's own data type.
std::string host_string(const GraphEdge* t) {
  const HostMem& mem = t->param.host_mem;
  if (mem.size() == 0) return "";
  const int elem = TPUInfo::get_data_byte_size(t->param.data_type);
  if (elem <= 0) return "";
  const uint64_t c = mem.size();
  const uint64_t held = mem.mem_size() / static_cast<uint64_t>(elem);
  // The buffer's own count c decides on the "...>" ending, while held limits what is read. If c is
  // 20 but the 20 bytes are now typed as a 4-byte element, 5 values are shown, followed by "...>".
  const int shown = static_cast<int>(std::min<uint64_t>(std::min<uint64_t>(c, held), 8));
  return array_to_string(mem.raw_data(), t->param.data_type, shown, " ", "<", c > 8 ? "...>" : ">",
                         64);
}

std::string link_info_node(const GraphEdge* t, const LayerSet& layers, bool store_mode) {
  // A tensor without producer whose sole consumer is one of these two layer types is left out
  // entirely, with neither a box nor an edge.
  if (t->in == nullptr && t->outs.size() == 1 && t->outs[0] != nullptr &&
      (t->outs[0]->is(QYNET_COEFF2NEURON) || t->outs[0]->is(QYNET_SHAPE_CONST))) {
    return "";
  }
  std::string r, e;
  // A port can be named just for layers in the set, since their records are the ones being drawn.
  // Inside it an edge reads L1:T2:s->L3:T2:n, from the bottom of the output port to the top of the
  // input port; a layer outside appears as a bare L1.
  if (t->in != nullptr && layers.count(t->in) != 0) {
    e = mark("L", t->in) + ":" + mark("T", t) + ":s" + "->";
  } else if (t->in != nullptr) {
    e = mark("L", t->in) + "->";
  } else {
    r = mark("T", t) + " [label=\"" + tensor_info_string(t, store_mode) + "\"];\n";
    e = mark("T", t) + "->";
  }
  const std::string h = host_string(t);
  for (GraphNode* c : t->outs) {
    if (c == nullptr) continue;
    std::string d = mark("L", c);
    if (layers.count(c) != 0) d += ":" + mark("T", t) + ":n";
    r += e + d + " [tooltip=\"" + escape(t->name, false) + "&#10;" + e + mark("L", c) + "&#10;" +
         escape(h, false) + "\"];\n";
  }
  return r;
}

// up and down are the levels still open above and below this layer, so a step up lowers one and
// raises the other. The walk thus stays in a band around the start: up = 1, down = 0 collects the
// producers and also their other consumers. The set keeps a layer from being entered again.
void collect_layers_into(GraphNode* layer, int up, int down, LayerSet& set) {
  set.insert(layer);
  if (up > 0) {
    for (GraphEdge* t : layer->ins) {
      if (t != nullptr && t->in != nullptr && set.count(t->in) == 0) {
        collect_layers_into(t->in, up - 1, down + 1, set);
      }
    }
  }
  if (down > 0) {
    for (GraphEdge* t : layer->outs) {
      if (t == nullptr) continue;
      for (GraphNode* c : t->outs) {
        if (c != nullptr && set.count(c) == 0) collect_layers_into(c, up + 1, down - 1, set);
      }
    }
  }
}

// A null start gives an empty set, which export_graph still turns into a complete, empty digraph.
LayerSet collect_layers(GraphNode* start, int up, int down) {
  LayerSet set;
  if (start != nullptr) collect_layers_into(start, up, down, set);
  return set;
}

}  // namespace

void export_graph(const LayerSet& layers, std::ostream& os, bool store_mode,
                  const graph_clusters_fn& clusters) {
  os << "digraph g {" << std::endl;
  os << "node [shape=record];" << std::endl;
  // The clusters come after the node default, so nodes first mentioned inside a cluster also get
  // the record shape.
  if (clusters) clusters(os);
  // Neighbouring layers share tensors; gathering them in a set first makes each tensor's box and
  // edges appear once.
  TensorSet tensors;
  for (const GraphNode* layer : layers) {
    os << layer_info_node(layer, store_mode);
    tensors.insert(layer->ins.begin(), layer->ins.end());
    tensors.insert(layer->outs.begin(), layer->outs.end());
  }
  for (const GraphEdge* t : tensors) os << link_info_node(t, layers, store_mode);
  os << "}";
}

void export_graph(const LayerSet& layers, const char* path, bool store_mode,
                  const graph_clusters_fn& clusters) {
  std::ofstream os(path, std::ios::out | std::ios::trunc);
  export_graph(layers, os, store_mode, clusters);
}

void export_graph_partial(GraphNode* start, const char* path, int up, int down, bool store_mode) {
  std::ofstream os(path, std::ios::out | std::ios::trunc);
  // The empty cluster function is skipped by the test in export_graph, so a partial drawing has no
  // clusters.
  export_graph(collect_layers(start, up, down), os, store_mode, {});
}

}  // namespace qycompiler
