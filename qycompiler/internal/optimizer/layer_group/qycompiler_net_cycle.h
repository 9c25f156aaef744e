// Modelled cycle costs of layers, tensor moves and whole layer groups. The
// real code generators run in counting mode against scratch time-step tables
// and the backend adds up the cycles on a command-id node.
#ifndef QYCOMPILER_NET_CYCLE_H_
#define QYCOMPILER_NET_CYCLE_H_

#include <utility>
#include <vector>

#include "optimizer/layer_group/qycompiler_lg_pass.h"
#include "qycompiler_basic_timestep.h"

namespace qycompiler {

class Context;
class Graph;
class GraphEdge;
class GraphNode;
class NetTimeStep;

// Cycles of the layer run alone in global memory.
int get_global_layer_cycle_count(GraphNode* layer, Context* ctx);
// Cycles of one section of the layer in local memory; with `difference` the
// first command stream's count minus the second's.
int get_layer_cycle_count(const GraphNode* layer, Context* ctx, NetTimeStep* table,
                          group_type_t type, bool difference);
// Cycles of one tensor move of one section.
int get_gdma_cycle_count(const Graph* graph, Context* ctx, NetTimeStep* table,
                         const std::pair<int, ld_st_type>& move, group_type_t type);
// Cycles of the whole group under software pipelining; sums run in 64 bits
// and a cost that does not fit an int is INT_MAX (too expensive).
int get_group_cycle_cost_by_model(Graph* graph, BasicTimeStep* table, const LgInfo& group,
                                  const shape_secs& secs, Context* ctx);
// Gives every tensor of the layer a buffer of its own bank in the scratch table.
void generate_fake_memory_buffer(const GraphNode* layer, NetTimeStep* scratch, NetTimeStep* table);
// Double-buffer map, local-concat map and concat-layer list.
void copy_timestep_info(NetTimeStep* from, NetTimeStep* to);
// Sets (never clears) the flags of the dims in which the tensor is sliced.
void data_split_judge(const GraphEdge* tensor, bool& d, bool& h, bool& w, group_type_t type);

// While one lives (the outermost one counts), get_layer_cycle_count and
// get_gdma_cycle_count keep what they counted and answer again without
// running the code generators when everything the count reads is the same:
// the layer's record and the records of its tensors (of the moved tensor and
// the layers around it), and the table's double-buffer, local-concat and
// concat-layer entries. The group search asks for the same counts for every
// candidate group that holds a layer.
class CycleCountMemo {
 public:
  CycleCountMemo();
  ~CycleCountMemo();
  CycleCountMemo(const CycleCountMemo&) = delete;
  CycleCountMemo& operator=(const CycleCountMemo&) = delete;

 private:
  bool owner_ = false;
};

struct TableInfoState;

// While one lives, the kept counts compare the table entries above with one
// copy of them read from `table` when it was made: the caller changes none
// of them in the meantime (the counts of one pass over a table).
class TableInfoSnapshot {
 public:
  explicit TableInfoSnapshot(NetTimeStep* table);
  ~TableInfoSnapshot();
  TableInfoSnapshot(const TableInfoSnapshot&) = delete;
  TableInfoSnapshot& operator=(const TableInfoSnapshot&) = delete;

 private:
  TableInfoState* state_;
  TableInfoState* outer_;
};

// One call of get_layer_cycle_count (layer set) or get_gdma_cycle_count.
struct CycleCountCall {
  const GraphNode* layer = nullptr;
  const Graph* graph = nullptr;
  std::pair<int, ld_st_type> move{0, TIMESTEP_LOAD};
  group_type_t type = GROUP_NORMAL;
  bool difference = false;
};

// While one lives, the calls of both counts append to `calls`. A count that
// runs the code generators shows in the backend's command records, so a pass
// that takes a kept result back makes the calls that made it once more.
class CycleCountLog {
 public:
  explicit CycleCountLog(std::vector<CycleCountCall>* calls);
  ~CycleCountLog();
  CycleCountLog(const CycleCountLog&) = delete;
  CycleCountLog& operator=(const CycleCountLog&) = delete;

 private:
  std::vector<CycleCountCall>* outer_;
};

// Makes the calls again, in their order, against `table`. A call that
// `asked_before` (one entry per call, or null) marks only sets the
// command-issue flag, as a count found kept does: the same count came
// earlier in the calls and is kept by then.
void repeat_cycle_counts(const std::vector<CycleCountCall>& calls, Context* ctx,
                         NetTimeStep* table, const std::vector<char>* asked_before = nullptr);

}  // namespace qycompiler

#endif  // QYCOMPILER_NET_CYCLE_H_
