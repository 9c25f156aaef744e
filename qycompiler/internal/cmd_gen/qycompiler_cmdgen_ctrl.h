// The links between the code-generation loop of a static TPU subnet and the
// layer and tensor objects: one global layer, or one tensor move of a time
// step. They name the commands they cause and write progress dots (they are
// defined beside the layer-group passes whose slice trimming they apply,
// optimizer/layer_group/layer_codegen_calls.cpp).
#ifndef QYCOMPILER_CMD_GEN_QYCOMPILER_CMDGEN_CTRL_H_
#define QYCOMPILER_CMD_GEN_QYCOMPILER_CMDGEN_CTRL_H_

#include <string>
#include <utility>

#include "graph/layer_label.h"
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


// While one lives, a fatal stop of the process (an assertion of this
// library, or a check of the backend's kernels) first writes
// "code generation stopped in <layer label>" to standard error; one made
// while the layer groups are costed (`costing`) writes "layer grouping
// stopped while costing <layer label>" instead, since no code is made then.
// An inner one for the same generation keeps the outer label.
class LayerInProgress {
 public:
  LayerInProgress(const NetGraph* graph, const GraphNode* layer, bool costing = false);
  ~LayerInProgress();
  LayerInProgress(const LayerInProgress&) = delete;
  LayerInProgress& operator=(const LayerInProgress&) = delete;

 private:
  bool owner_ = false;
};

// The same for a layer group's tensor move (its command-id prefix, e.g.
// "LD_7_N"), while no layer's generation is in progress: "code generation
// stopped in the load of tensor 'x' (tensor_id=7)".
class MoveInProgress {
 public:
  MoveInProgress(const NetGraph* graph, const char* prefix);
  ~MoveInProgress();
  MoveInProgress(const MoveInProgress&) = delete;
  MoveInProgress& operator=(const MoveInProgress&) = delete;

 private:
  bool owner_ = false;
};

// The emitter named by a command-id prefix: the layer's label for
// "LAYER_<id>", the move and its tensor for a layer group's tensor moves,
// the prefix itself otherwise.
std::string cmd_emitter_label(const char* prefix);

// While one lives, the commands run on the chip's model are the graph's: the
// backend's engine-order check names their emitters (the command-id
// prefixes "LAYER_<id>", "LD_<tensor id>_N", ...) after its layers and
// tensors (qycompiler_cmd_emitter_label). An inner one takes over until it
// ends.
class CodegenGraphScope {
 public:
  explicit CodegenGraphScope(const NetGraph* graph);
  ~CodegenGraphScope();
  CodegenGraphScope(const CodegenGraphScope&) = delete;
  CodegenGraphScope& operator=(const CodegenGraphScope&) = delete;

 private:
  const NetGraph* saved_;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_CMD_GEN_QYCOMPILER_CMDGEN_CTRL_H_
