#include "qycompiler_net.h"

#include "graph/qycompiler_net_graph.h"
#include "qycompiler_log.h"

namespace qycompiler {

qycompiler_net::qycompiler_net() : m_net_graph(new NetGraph()) { m_net_graph->set_dynamic(false); }

qycompiler_net::~qycompiler_net() {
  clear();
  delete m_net_graph;
}

void qycompiler_net::clear() {
  m_net_graph->clear();
  m_input_names.clear();
  m_output_names.clear();
}

void qycompiler_net::net_graph_add_layer(
    layer_param& param, const std::vector<std::pair<std::string, tensor_param>>& inputs,
    const std::vector<std::pair<std::string, tensor_param>>& outputs) {
  m_net_graph->add_layer_proc(param, inputs, outputs);
}

int qycompiler_net::compile_multi_subnet(Context* context, bool is_ir) {
  return compile_multi_subnet(context, is_ir, {}, {});
}

int qycompiler_net::compile_multi_subnet(Context* context, bool is_ir,
                                         const std::map<std::string, const void*>& inputs,
                                         const std::map<std::string, const void*>& refs) {
  m_is_dynamic = is_ir;
  m_net_graph->set_dynamic(is_ir);
  // The stages (passes, subnet split, allocation, code generation) are not
  // part of the library yet: say so instead of storing an empty net.
  QYLOG(2) << "compilation stages are not built yet: the net is not compiled";
  return 1;
}

}  // namespace qycompiler
