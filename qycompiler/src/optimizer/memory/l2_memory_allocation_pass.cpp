/*
 * Gives the buffers of each layer group their offsets in L2 memory. The pass takes the groups one
 * by one and hands each group's time-step table to one of two allocators, picked by a global
 * setting. Both write the offsets straight into the table's L2 buffer entries and return 0, or 1
 * when the buffers do not fit the chip's L2 window. The compact allocator first lays the held
 * tensors at the window's start, then sweeps the time steps and reuses the space of buffers whose
 * life has ended.
 */
#include "optimizer/memory/l2_memory_allocation_pass.h"

#include <cstdint>
#include <utility>

#include "graph/qycompiler_net_graph.h"
#include "qycompiler_log.h"
#include "qycompiler_net_config.h"
#include "qycompiler_net_timestep.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

namespace {

// One past the window's last byte. Both terms go through unsigned and are added in 64 bits, so a
// start with its top bit set does not turn negative and the sum does not wrap.
uint64_t l2_window_end(const TPUInfo& chip) {
  return static_cast<uint64_t>(static_cast<unsigned int>(chip.get_l2mem_start_offset())) +
         static_cast<unsigned int>(chip.get_l2mem_size());
}

}  // namespace

// Lays the buffers end to end in table order and ignores their lifetimes, so no space is reused.
// The fit is tested only after the loop: on failure the table already holds the new offsets.
int simple_l2mem_allocate(NetGraph* graph, const std::vector<int>&, NetTimeStep* table,
                          const shape_secs&) {
  mem_buffer_table& buffers = table->get_l2mem_buffer();
  if (buffers.empty()) return 0;
  const TPUInfo& chip = chip_of(graph);
  uint64_t offset = static_cast<unsigned int>(chip.get_l2mem_start_offset());
  for (auto& kv : buffers) {
    kv.second.local_mem_offset = static_cast<int>(offset);
    offset += static_cast<unsigned int>(kv.second.local_mem_size);
  }
  if (offset > l2_window_end(chip)) {
    QYLOG(4) << "L2mem allocation is overflow";
    return 1;
  }
  return 0;
}

// next_offset is read and advanced: on return it is the end of the held tensors, where the other
// buffers may begin. Scratch buffers are skipped because their id names a layer, not a tensor.
void set_hold_on_tensors(NetGraph*, NetTimeStep* table,
                         std::map<mem_buffer_key, mem_buffer_value>& buffers,
                         std::set<mem_buffer_key>& held, unsigned int* next_offset) {
  for (auto& kv : buffers) {
    if (kv.first.is_layer_imm || !table->is_tensor_hold_in_l2(kv.first.id)) continue;
    held.insert(kv.first);
    kv.second.local_mem_offset = static_cast<int>(*next_offset);
    *next_offset += static_cast<unsigned int>(kv.second.local_mem_size);
  }
}

// Returns 1 at the first buffer that does not fit; offsets written before that stay in the table.
int l2mem_assign_offset(const TPUInfo& chip, NetTimeStep* table,
                        std::map<mem_buffer_key, mem_buffer_value>& buffers,
                        const std::set<mem_buffer_key>& held, unsigned int base) {
  // offset -> (tensor id, value) of the placed buffers still alive.
  std::map<int64_t, std::pair<int, mem_buffer_value>> occupied;
  std::set<int> placed;
  const int64_t window_end = static_cast<int64_t>(l2_window_end(chip));
  for (int t = 0; t < table->get_timestep_num(); ++t) {
    for (auto& kv : buffers) {
      if (held.count(kv.first) != 0 || placed.count(kv.first.id) != 0) continue;
      if (kv.first.start_ts != t) continue;
      const int64_t size = kv.second.local_mem_size;
      int64_t offset = base;
      // Space in front of the lowest occupied entry is tried first, and here an exact fit counts:
      // with base 0 and size 64, an entry at 64 leaves the buffer at 0.
      if (!occupied.empty() && occupied.begin()->first < static_cast<int64_t>(base) + size) {
        // First fit above the occupied entries; a gap exactly the buffer's
        // size is not used.
        auto it = occupied.begin();
        offset = -1;
        for (auto next = std::next(it); next != occupied.end(); it = next, ++next) {
          const int64_t prev_end = it->first + it->second.second.local_mem_size;
          // With entries at [0, 100) and [200, 260), size 80 goes to 100 (180 < 200), but size 100
          // goes to 260.
          if (prev_end + size < next->first) {
            offset = prev_end;
            break;
          }
        }
        // No gap was found, so `it` rests on the highest entry and the buffer goes right behind
        // it.
        if (offset < 0) offset = it->first + it->second.second.local_mem_size;
      }
      if (offset + size > window_end) {
        QYLOG(4) << "l2mem is too large";
        return 1;
      }
      kv.second.local_mem_offset = static_cast<int>(offset);
      occupied[offset] = {kv.first.id, kv.second};
      placed.insert(kv.first.id);
    }
    // A buffer read at its end step t stays until every buffer starting at t
    // is placed: a load issued at t must not overwrite it.
    for (auto it = occupied.begin(); it != occupied.end();) {
      if (it->second.second.end_ts == t) {
        QYLOG(4) << "l2mem free: [timestep, tensor_id]" << t << ", " << it->second.first;
        it = occupied.erase(it);
      } else {
        ++it;
      }
    }
  }
  return 0;
}

int compact_l2mem_allocate(NetGraph* graph, const std::vector<int>&, NetTimeStep* table,
                           const shape_secs&) {
  mem_buffer_table& buffers = table->get_l2mem_buffer();
  if (buffers.empty()) return 0;
  std::set<mem_buffer_key> held;
  const TPUInfo& chip = chip_of(graph);
  unsigned int base = static_cast<unsigned int>(chip.get_l2mem_start_offset());
  set_hold_on_tensors(graph, table, buffers, held, &base);
  // The held sizes may wrap the 32-bit offset: compare their sum in 64 bits.
  uint64_t held_end = static_cast<unsigned int>(chip.get_l2mem_start_offset());
  for (const mem_buffer_key& k : held)
    held_end += static_cast<unsigned int>(buffers.at(k).local_mem_size);
  // This must pass before base is used, since base is the 32-bit sum.
  if (held_end > l2_window_end(chip)) {
    QYLOG(0) << "L2mem allocation is overflow";
    return 1;
  }
  if (held.size() == buffers.size()) return 0;
  return l2mem_assign_offset(chip, table, buffers, held, base);
}

int l2_memory_allocate(NetGraph* graph, const std::vector<int>& ids, NetTimeStep* table,
                       const shape_secs& secs) {
  if (l2mem_alloc_method == 0) return simple_l2mem_allocate(graph, ids, table, secs);
  return compact_l2mem_allocate(graph, ids, table, secs);
}

// time_steps and group_secs are indexed like layer_groups. The first group that fails ends the
// pass, leaving later groups without offsets.
bool L2MemoryAllocationPass::run(LgPassIR* pass_ir, Context*) {
  for (size_t i = 0; i < pass_ir->layer_groups.size(); ++i) {
    const LgInfo& group = pass_ir->layer_groups[i];
    if (group.ids.size() == 1) continue;
    NetTimeStep* table = dynamic_cast<NetTimeStep*>(pass_ir->time_steps[i]);
    QY_ASSERT(table != nullptr, "the time-step table of a layer group must be a NetTimeStep");
    if (l2_memory_allocate(pass_ir->net_graph, group.ids, table, pass_ir->group_secs[i]) != 0) {
      QYLOG(0) << "l2 memory allocate failed for group " << i;
      return false;
    }
  }
  return true;
}

std::unique_ptr<LgPass> CreateL2MemoryAllocationPass() {
  return std::unique_ptr<LgPass>(new L2MemoryAllocationPass());
}

}  // namespace qycompiler
