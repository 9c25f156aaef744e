#include "graph/qycompiler_graph_io.h"

#include <dlfcn.h>

#include <map>
#include <string>
#include <vector>

#include "graph/qycompiler_basics.h"
#include "qycompiler_graph_view.h"
#include "qycompiler_library_dir.h"
#include "qycompiler_log.h"

namespace qycompiler {

namespace {

const char kJfwLibrary[] = "libjfw.so";

// libjfw's schema code runs on Debian's protobuf. A process that has loaded
// TensorFlow already holds that library's own protobuf, exported under the
// same names: opened plainly, libjfw would bind to it and crash inside the
// first message it builds. Binding libjfw (and the protobuf it pulls in)
// to its own dependencies first keeps the two apart. AddressSanitizer
// refuses such a load; its builds open the library plainly.
#if defined(__SANITIZE_ADDRESS__)
#define QY_JFW_OWN_BINDING 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QY_JFW_OWN_BINDING 0
#endif
#endif
#ifndef QY_JFW_OWN_BINDING
#define QY_JFW_OWN_BINDING 1
#endif
constexpr int kJfwOpenFlags = RTLD_LAZY | (QY_JFW_OWN_BINDING ? RTLD_DEEPBIND : 0);

template <typename Fn>
Fn bind(void* lib, const char* name) {
  return reinterpret_cast<Fn>(dlsym(lib, name));
}

// The export's picture of the graph: every layer in dataflow order, every
// tensor a layer reads or writes, the net's inputs and outputs.
GraphView make_view(const Graph& graph) {
  std::vector<GraphNode*> order;
  graph.foreach_layer_by_dataflow([&](GraphNode* l) { order.push_back(l); });
  std::map<const GraphNode*, const LayerView*> layer_of;
  std::map<const GraphEdge*, const TensorView*> tensor_of;
  std::vector<const GraphEdge*> edges;
  GraphView view;
  // Sized first: the records point at one another.
  view.layers.resize(order.size());
  for (size_t i = 0; i < order.size(); ++i) {
    layer_of[order[i]] = &view.layers[i];
    for (const auto* side : {&order[i]->ins, &order[i]->outs}) {
      for (const GraphEdge* t : *side) {
        if (tensor_of.emplace(t, nullptr).second) edges.push_back(t);
      }
    }
  }
  // The net's inputs and outputs are tensors of the view even where no layer
  // reads or writes them.
  std::vector<GraphEdge*> ins, outs;
  graph.get_subnet_input_output_tensors(ins, outs);
  for (const auto* side : {&ins, &outs}) {
    for (const GraphEdge* t : *side) {
      if (tensor_of.emplace(t, nullptr).second) edges.push_back(t);
    }
  }
  view.tensors.resize(edges.size());
  for (size_t i = 0; i < edges.size(); ++i) tensor_of[edges[i]] = &view.tensors[i];
  // Every producer and consumer of a tensor is a layer of the graph.
  auto layer_view = [&](const GraphNode* l) {
    auto it = layer_of.find(l);
    QY_ASSERT(it != layer_of.end(), "layer %s is not in the graph", l->name.c_str());
    return it->second;
  };
  for (size_t i = 0; i < edges.size(); ++i) {
    const GraphEdge* t = edges[i];
    TensorView& v = view.tensors[i];
    v.name = t->name;
    v.dims = t->param.dims;
    for (int d = 0; d < MAX_SHAPE_DIMS; ++d) v.shape[d] = t->param.shape[d];
    v.data_type = t->get_data_type();
    v.is_const = t->is_const();
    v.has_host_data = t->has_host_data();
    if (v.has_host_data) {
      v.host_data = t->get_hostmem_addr(true);
      v.host_data_size = t->param.host_mem.mem_size();
      v.elem_num = t->get_elem_num();
    }
    v.in = t->in != nullptr ? layer_view(t->in) : nullptr;
    for (const GraphNode* l : t->outs) v.outs.push_back(layer_view(l));
  }
  for (size_t i = 0; i < order.size(); ++i) {
    const GraphNode* l = order[i];
    LayerView& v = view.layers[i];
    v.name = l->name;
    v.display_name = l->get_name();
    v.param = l->param;
    for (const GraphEdge* t : l->ins) v.ins.push_back(tensor_of[t]);
    for (const GraphEdge* t : l->outs) v.outs.push_back(tensor_of[t]);
  }
  for (const GraphEdge* t : ins) view.inputs.push_back(tensor_of.at(t));
  for (const GraphEdge* t : outs) view.outputs.push_back(tensor_of.at(t));
  return view;
}

}  // namespace

GraphIO::GraphIO(const Graph& graph) {
  // Only the copy installed beside libqycompiler is opened by file name;
  // otherwise the entries must already be loaded in the process (a program
  // that links libjfw itself). The loader's search path is never used.
  void* lib = nullptr;
  const std::string path = beside_own_library(kJfwLibrary);
  if (!path.empty()) lib = dlopen(path.c_str(), kJfwOpenFlags);
  if (lib == nullptr) {
    const char* why = path.empty() ? "not found beside libqycompiler" : dlerror();
    QYLOG(0) << "(CANNOT OPEN) " << kJfwLibrary << " (" << (why != nullptr ? why : "") << ")";
  }
  dlerror();
  auto init_fn = bind<jfw_tool_init_fn>(lib, "QYJFW_JMODEL_TOOL_INIT");
  auto convert_fn = bind<jfw_tool_convert_fn>(lib, "QYJFW_JMODEL_TOOL_CONVERT");
  setbwlist_fn = bind<jfw_tool_setbwlist_fn>(lib, "QYJFW_JMODEL_TOOL_SETBWLIST");
  save_fn = bind<jfw_tool_save_fn>(lib, "QYJFW_JMODEL_TOOL_SAVE");
  compare_fn = bind<jfw_tool_compare_fn>(lib, "QYJFW_JMODEL_TOOL_COMPARE");
  const char* error = dlerror();
  if (error != nullptr || init_fn == nullptr || convert_fn == nullptr || setbwlist_fn == nullptr ||
      save_fn == nullptr || compare_fn == nullptr) {
    const std::string why = error != nullptr ? error : "an entry is null";
    if (lib != nullptr) dlclose(lib);
    // Nothing can be exported without the library: the export stops here.
    QY_FATAL_NO_TRACE("CANNOT LOAD QYJFW_SAVE_JMODEL (%s)", why.c_str());
  }
  QYLOG(3) << "Calling QYJFW_SAVE_JMODEL";
  init_fn();
  convert_fn(make_view(graph));
}

GraphIO::~GraphIO() {
  if (handle != nullptr) dlclose(handle);
}

void GraphIO::save(const char* name) { save(std::string(name != nullptr ? name : "")); }

void GraphIO::save(const std::string& name) { save_fn(name); }

void GraphIO::set_output_tensors(const std::set<std::string>& blacklist,
                                 const std::set<std::string>& whitelist) {
  setbwlist_fn(blacklist, whitelist);
}

void GraphIO::compare(const std::map<std::string, const void*>& input_ref,
                      const std::map<std::string, const void*>& output_ref) {
  compare_fn(input_ref, output_ref);
}

}  // namespace qycompiler
