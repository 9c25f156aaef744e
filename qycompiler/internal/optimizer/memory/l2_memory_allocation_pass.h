// L2-memory allocation of a layer group: offsets inside the chip's L2 window
// for the tensors time-step assignment stages in L2.
#ifndef QYCOMPILER_OPTIMIZER_L2_MEMORY_ALLOCATION_PASS_H_
#define QYCOMPILER_OPTIMIZER_L2_MEMORY_ALLOCATION_PASS_H_

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "optimizer/layer_group/qycompiler_lg_pass.h"
#include "qycompiler_basic_timestep.h"

namespace qycompiler {

class NetGraph;
class NetTimeStep;
class TPUInfo;

// 0 every L2 buffer placed (or none), 1 they do not fit; l2mem_alloc_method
// 0 selects the simple method, every other value the compact one.
int l2_memory_allocate(NetGraph* graph, const std::vector<int>& ids, NetTimeStep* table,
                       const shape_secs& secs);
int simple_l2mem_allocate(NetGraph* graph, const std::vector<int>& ids, NetTimeStep* table,
                          const shape_secs& secs);
int compact_l2mem_allocate(NetGraph* graph, const std::vector<int>& ids, NetTimeStep* table,
                           const shape_secs& secs);
void set_hold_on_tensors(NetGraph* graph, NetTimeStep* table,
                         std::map<mem_buffer_key, mem_buffer_value>& buffers,
                         std::set<mem_buffer_key>& held, unsigned int* next_offset);
int l2mem_assign_offset(const TPUInfo& chip, NetTimeStep* table,
                        std::map<mem_buffer_key, mem_buffer_value>& buffers,
                        const std::set<mem_buffer_key>& held, unsigned int base);

class L2MemoryAllocationPass : public LgPass {
 public:
  ~L2MemoryAllocationPass() override = default;
  bool run(LgPassIR* pass_ir, Context* ctx) override;
  std::string name() override { return "L2MemoryAllocationPass"; }
  std::string brief() override { return "Allocate l2 memory for all layer groups"; }
};

std::unique_ptr<LgPass> CreateL2MemoryAllocationPass();

}  // namespace qycompiler

#endif  // QYCOMPILER_OPTIMIZER_L2_MEMORY_ALLOCATION_PASS_H_
