// A subnet: the unit that the compile stages after the split handle one at a
// time. The base class is itself the class of MERGE and SWITCH subnets.
#ifndef QYCOMPILER_SUBNET_H_
#define QYCOMPILER_SUBNET_H_

#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qycompiler {

class Context;
class GraphEdge;
class GraphNode;
class NetTimeStep;
class qycompiler_net;
struct LgPassIR;

typedef enum {
  SUBNET_CMD = 0,  // static TPU subnet: command streams
  SUBNET_IR = 1,   // dynamic TPU subnet: dynamic-run IR
  SUBNET_CPU = 2,
  SUBNET_MERGE = 3,
  SUBNET_SWITCH = 4,
  SUBNET_UNKNOWN = 5  // no subnet object is made
} SUBNET_TYPE_T;

// "CMD", "IR", "CPU", "MERGE", "SWITCH", "UNKNOW".
const char* get_subnet_type_name(SUBNET_TYPE_T type);

class qycompiler_subnet {
 public:
  qycompiler_subnet(qycompiler_net* net, SUBNET_TYPE_T type, const std::vector<GraphNode*>& layers,
                    const std::vector<GraphEdge*>& inputs, const std::vector<GraphEdge*>& outputs);
  virtual ~qycompiler_subnet();
  qycompiler_subnet(const qycompiler_subnet&) = delete;
  qycompiler_subnet& operator=(const qycompiler_subnet&) = delete;

  virtual void clear();
  // 0 on success, 1 to stop the compilation.
  virtual int compile_optimize(Context* ctx);
  virtual int codegen_and_compare(const std::map<std::string, const void*>& inputs,
                                  const std::map<std::string, const void*>& refs, Context* ctx);

  int get_subnet_id() const { return subnet_id; }
  SUBNET_TYPE_T get_subnet_type() const { return subnet_type; }
  const std::vector<int>& get_next_subnet_ids() const { return next_subnet_ids; }
  void set_next_subnet_ids(const std::vector<int>& ids) { next_subnet_ids = ids; }
  const std::vector<GraphNode*>& get_layers() const { return layers; }
  std::vector<int> get_layer_ids() const;
  LgPassIR* get_pass_ir() const { return pass_ir; }
  std::vector<NetTimeStep*> get_time_steps() const;
  // Boundary tensors without flow tensors.
  std::vector<GraphEdge*> get_input_tensors() const;
  std::vector<GraphEdge*> get_output_tensors() const;
  const std::vector<std::string>& get_input_names() const { return input_names; }
  const std::vector<std::string>& get_output_names() const { return output_names; }

  void show() const;
  void save_output_data(int tensor_id, const void* data);
  const void* get_output_data(int tensor_id) const;

  static void reset_id() { __next_id = 0; }

 protected:
  static int __next_id;

  int32_t subnet_id;
  std::vector<int32_t> next_subnet_ids;
  qycompiler_net* net;
  SUBNET_TYPE_T subnet_type;
  std::vector<GraphNode*> layers;
  std::vector<GraphEdge*> input_tensors;
  std::vector<GraphEdge*> output_tensors;
  std::vector<std::string> input_names;
  std::vector<std::string> output_names;
  LgPassIR* pass_ir;
  std::map<int32_t, uint8_t*> output_data;
};

// Draws each subnet as a cluster of a graph drawing (export_graph), with its
// layer groups once the group search has run on it.
void write_subnet_clusters(std::ostream& os,
                           const std::vector<std::shared_ptr<qycompiler_subnet>>& subnets);

}  // namespace qycompiler

#endif  // QYCOMPILER_SUBNET_H_
