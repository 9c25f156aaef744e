// A static TPU subnet: its layers become command streams.
#ifndef QYCOMPILER_SUBNET_TPU_CMD_H_
#define QYCOMPILER_SUBNET_TPU_CMD_H_

#include <map>
#include <string>
#include <vector>

#include "optimizer/layer_group/qycompiler_lg_pass.h"
#include "subnets/qycompiler_subnet.h"

namespace qycompiler {

class Graph;
class NetGraph;

class qycompiler_subnet_tpu_cmd : public qycompiler_subnet {
 public:
  qycompiler_subnet_tpu_cmd(qycompiler_net* net, const std::vector<GraphNode*>& layers,
                            const std::vector<GraphEdge*>& inputs,
                            const std::vector<GraphEdge*>& outputs)
      : qycompiler_subnet(net, SUBNET_CMD, layers, inputs, outputs) {}

  int codegen_and_compare(const std::map<std::string, const void*>& inputs,
                          const std::map<std::string, const void*>& refs, Context* ctx) override;

  // The command generation proper; 0 when it returns.
  int32_t compile_command(const std::map<std::string, const void*>& refs, bool compare,
                          Context* ctx);
  // The moves of a neighbouring group that this group's table runs at `ts`.
  void compile_overlap_command(int ts, int group, int other_group, Context* ctx, void* gdma_node);
  void performance_evaluate(Context* ctx);
  void group_global_result_check(const std::map<std::string, const void*>& refs, int group);

 private:
  // False when the layer's group is skipped entirely.
  bool compile_global_layer(int layer_id, const std::map<std::string, const void*>& refs,
                            Context* ctx, int* result);
  void compile_sliced_group(int group, const std::map<std::string, const void*>& refs,
                            bool checking, Context* ctx, void* bdc_node, void* gdma_node);
  void set_batch_slices(const LgInfo& group, int nsecs, int n_idx);
};

// Writes the coefficients of the group's layers selected for dumping.
void print_coeffs(NetGraph* graph, const LgInfo& group);

}  // namespace qycompiler

#endif  // QYCOMPILER_SUBNET_TPU_CMD_H_
