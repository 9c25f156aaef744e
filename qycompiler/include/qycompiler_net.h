// The driver of one network inside the compiler object: owns the graph that
// the layer builders fill and runs a compilation over it.
#ifndef QYCOMPILER_NET_H_
#define QYCOMPILER_NET_H_

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace qycompiler {

class Context;
class NetGraph;
struct layer_param;
struct tensor_param;

class qycompiler_net {
 public:
  qycompiler_net();
  ~qycompiler_net();
  qycompiler_net(const qycompiler_net&) = delete;
  qycompiler_net& operator=(const qycompiler_net&) = delete;

  // Empties the graph and the net's input and output name lists.
  void clear();
  NetGraph* get_net_graph() const { return m_net_graph; }

  // Adds one layer; tensors are bound by name in list order.
  void net_graph_add_layer(layer_param& param,
                           const std::vector<std::pair<std::string, tensor_param>>& inputs,
                           const std::vector<std::pair<std::string, tensor_param>>& outputs);

  // 0 when the compile ran to its end, 1 when it stopped early.
  int compile_multi_subnet(Context* context, bool is_ir);
  int compile_multi_subnet(Context* context, bool is_ir,
                           const std::map<std::string, const void*>& inputs,
                           const std::map<std::string, const void*>& refs);

 private:
  NetGraph* m_net_graph = nullptr;
  std::vector<std::string> m_input_names;
  std::vector<std::string> m_output_names;
  bool m_is_dynamic = false;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_NET_H_
