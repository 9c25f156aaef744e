// The links between the code-generation loop of a static TPU subnet and the
// layer and tensor objects: one global layer, or one tensor move of a time
// step. They name the commands they cause and write progress dots.
#ifndef QYCOMPILER_CMD_GEN_QYCOMPILER_CMDGEN_CTRL_H_
#define QYCOMPILER_CMD_GEN_QYCOMPILER_CMDGEN_CTRL_H_

#include <utility>

#include "qycompiler_basic_timestep.h"
#include "qycompiler_core.h"

namespace qycompiler {

class GraphNode;
class NetGraph;
class NetTimeStep;
class Context;

// Generates the commands of a layer that forms a group of its own, in
// global memory, into the context's command-id node. Returns 0.
int call_gdma_include_layer_compiler(const GraphNode* layer, Context* ctx);

// Generates the local commands of one layer of a multi-layer group for one
// time step, with the unused rows and columns of its input slices trimmed.
void call_local_compute_layer_compiler(NetGraph* graph, Context* ctx, void* bdc_node,
                                       void* gdma_node, int layer_id, NetTimeStep* ts, int ts_idx,
                                       bool d_split, bool h_split, bool w_split,
                                       group_type_t group_type);

// Generates one tensor move of a time step through the tensor's own object.
void call_tensor_gdma_operation(NetGraph* graph, Context* ctx, void* gdma_node,
                                std::pair<int, ld_st_type>& move, NetTimeStep* ts, int ts_idx,
                                group_type_t group_type);

}  // namespace qycompiler

#endif  // QYCOMPILER_CMD_GEN_QYCOMPILER_CMDGEN_CTRL_H_
