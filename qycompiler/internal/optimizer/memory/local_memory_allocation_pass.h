// Local-memory allocation of a layer group: every buffer of the group's
// time-step table gets an offset, with bank avoidance between the NPU and
// the DMA engine and in-place reuse; a group that does not fit is re-sliced
// with more sections until it fits or the section limits are passed.
#ifndef QYCOMPILER_OPTIMIZER_LOCAL_MEMORY_ALLOCATION_PASS_H_
#define QYCOMPILER_OPTIMIZER_LOCAL_MEMORY_ALLOCATION_PASS_H_

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "optimizer/layer_group/qycompiler_lg_pass.h"

namespace qycompiler {

class BasicTimeStep;
class Context;
class Graph;
class NetTimeStep;
class TPUInfo;

// 0 placed; 1 no section counts within the limits fit; another value is a
// failure of time-step assignment passed through.
int local_memory_allocate(Graph* graph, const LgInfo& group, BasicTimeStep* table, shape_secs& secs,
                          Context* ctx, const std::vector<int>& subnet_layers);
int local_memory_allocate_with_max_dhwsecs(Graph* graph, const LgInfo& group, NetTimeStep* table,
                                           shape_secs& secs, int max_dhwsecs, Context* ctx,
                                           const std::vector<int>& subnet_layers);
// Bound on dsecs x hsecs x wsecs for the section search.
int select_max_dhwsecs(Graph* graph, const LgInfo& group, shape_secs secs);

// Places the buffers of the current table: 0 placed, 1 does not fit.
int lmem_allocate_method_select(Graph* graph, const std::vector<int>& ids, NetTimeStep* table,
                                const shape_secs& secs);
int membuf_compact_local_mem_allocate(Graph* graph, const std::vector<int>& ids, NetTimeStep* table,
                                      const shape_secs& secs);

// Inserts every bank that [offset, offset + size) touches.
void find_used_local_mem_banks(const TPUInfo& chip, int offset, int size, std::set<int>& banks);
bool mem_buffer_comp(std::pair<int, int> a, std::pair<int, int> b);

class LocalMemoryAllocationPass : public LgPass {
 public:
  ~LocalMemoryAllocationPass() override = default;
  bool run(LgPassIR* pass_ir, Context* ctx) override;
  std::string name() override { return "LocalMemoryAllocationPass"; }
  std::string brief() override { return "Allocate local memory for all layer groups"; }
};

std::unique_ptr<LgPass> CreateLocalMemoryAllocationPass();

}  // namespace qycompiler

#endif  // QYCOMPILER_OPTIMIZER_LOCAL_MEMORY_ALLOCATION_PASS_H_
