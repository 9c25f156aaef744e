// The driver of one network inside the compiler object: owns the graph that
// the layer builders fill and runs the compile stages over it in their fixed
// order, leaving everything it produces in the compilation context.
#ifndef QYCOMPILER_NET_H_
#define QYCOMPILER_NET_H_

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qycompiler {

class Context;
class GraphEdge;
class NetGraph;
class TPUInfo;
class qycompiler_subnet;
struct layer_param;
struct tensor_param;

using ref_map_t = std::map<std::string, const void*>;

class qycompiler_net {
 public:
  // A net that follows the current chip description.
  qycompiler_net();
  // A net for `chip`, which outlives it.
  explicit qycompiler_net(const TPUInfo& chip);
  ~qycompiler_net();
  qycompiler_net(const qycompiler_net&) = delete;
  qycompiler_net& operator=(const qycompiler_net&) = delete;

  // Empties the graph, the subnets and the net's input and output name lists.
  void clear();
  NetGraph* get_net_graph() const { return m_net_graph; }
  std::vector<std::shared_ptr<qycompiler_subnet>> get_sub_nets() const { return m_subnets; }
  const std::vector<std::string>& get_input_names() const { return m_input_names; }
  const std::vector<std::string>& get_output_names() const { return m_output_names; }

  // Adds one layer; tensors are bound by name in list order.
  void net_graph_add_layer(layer_param& param,
                           const std::vector<std::pair<std::string, tensor_param>>& inputs,
                           const std::vector<std::pair<std::string, tensor_param>>& outputs);
  // The same, moving the new tensors' descriptions (and host data) in.
  void net_graph_add_layer(layer_param& param,
                           std::vector<std::pair<std::string, tensor_param>>&& inputs,
                           std::vector<std::pair<std::string, tensor_param>>&& outputs);

  // 0 when the compile ran to its end, 1 when it ended after the per-subnet
  // optimisation.
  int compile_multi_subnet(Context* context, bool is_ir);
  int compile_multi_subnet(Context* context, bool is_ir, const ref_map_t& inputs,
                           const ref_map_t& refs);

  // The stages of a compile, in their order.
  void set_input_output_tensor(Context* context);
  int setup_subnet(Context* context);
  int compile_optmize(Context* context);
  void alloc_all_global_memory(const ref_map_t& inputs, Context* context);
  void alloc_coeff_global_memory(Context* context);
  void set_input_tensor_mem_data(const ref_map_t& inputs, Context* context);
  ref_map_t::const_iterator find_input_data(const ref_map_t& inputs, const std::string& name) const;
  int codegen_and_compare(const ref_map_t& inputs, const ref_map_t& refs, Context* context);
  void dump_input_output_reference(const ref_map_t& inputs, const ref_map_t& refs,
                                   Context* context);
  void set_io_tensor_param_context(bool is_ir, Context* context);

  // The data a subnet saved for the tensor in its comparison run, or null.
  const void* get_output_data(int tensor_id) const;

 private:
  NetGraph* m_net_graph = nullptr;
  std::vector<std::string> m_input_names;
  std::vector<std::string> m_output_names;
  bool m_is_dynamic = false;
  std::vector<std::shared_ptr<qycompiler_subnet>> m_subnets;
};

// The level-3 report of the net's inputs and outputs.
void show_input_output_tensors(NetGraph* graph, const std::vector<GraphEdge*>& inputs,
                               const std::vector<GraphEdge*>& outputs);

}  // namespace qycompiler

#endif  // QYCOMPILER_NET_H_
