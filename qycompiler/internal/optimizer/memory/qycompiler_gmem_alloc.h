// Device memory of the neuron tensors that travel through global memory
// between layer groups, and the one scratch buffer of the global layers.
#ifndef QYCOMPILER_GMEM_ALLOC_H_
#define QYCOMPILER_GMEM_ALLOC_H_

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "graph/qycompiler_basics.h"

namespace qycompiler {

class Context;
class NetGraph;
class NetTimeStep;

// One buffer: alive from its start group on. Larger buffers order first, so
// that a memory group is led by its largest member.
struct gmem_buffer_key {
  int start_groupidx;
  int tensor_id;
  uint64_t global_mem_size;

  bool operator<(const gmem_buffer_key& o) const {
    if (global_mem_size != o.global_mem_size) return global_mem_size > o.global_mem_size;
    if (start_groupidx != o.start_groupidx) return start_groupidx < o.start_groupidx;
    return tensor_id < o.tensor_id;
  }
};

struct gmem_buffer_value {
  int end_groupidx;  // last group using the buffer; -1 while still open
  uint64_t global_mem_offset;
};

bool is_TensorArray(TENSOR_TYPE_T type);

class qycompiler_gmem_alloc {
 public:
  qycompiler_gmem_alloc() { clear(); }
  explicit qycompiler_gmem_alloc(NetGraph* graph) : net_graph(graph) { clear(); }

  // Empties the per-run tables; the groups and the kept set stay.
  void clear();
  // Tensors whose memory is never reused, closed over memory sharing.
  void set_not_reused_tensors(const std::set<int>& tensor_ids);
  // Entry i of time_steps is the table of group i; output_map holds the net
  // outputs, false for those an IR subnet produces itself.
  void alloc_all_global_memory(const std::vector<NetTimeStep*>& time_steps,
                               const std::vector<std::vector<int>>& layer_groups, Context* ctx,
                               std::map<int, bool> output_map);

  // ---- steps, public for the tests
  void group_timestep_assign(const std::vector<NetTimeStep*>& time_steps,
                             const std::map<int, bool>& output_map);
  void combine_unconfilicted_tensor();
  bool is_notconflict_with_curgroup(const gmem_buffer_key& key,
                                    const std::vector<gmem_buffer_key>& group) const;
  void allocate_compact_mem(Context* ctx, const std::map<int, bool>& output_map);
  void compact_global_mem_alloc(const std::vector<NetTimeStep*>& time_steps, Context* ctx,
                                const std::map<int, bool>& output_map);
  void normal_global_memory_alloc(const std::vector<NetTimeStep*>& time_steps, Context* ctx,
                                  const std::map<int, bool>& output_map);
  void allocate_tensor_global_memory(int tensor_id, Context* ctx);
  void intermedia_buffer_alloc(const std::vector<std::vector<int>>& layer_groups, Context* ctx);

  bool tensor_share_mem_with_input(int tensor_id) const;
  int get_share_mem_tensor_id(int tensor_id) const;
  bool is_from_global_layer(int tensor_id) const;
  int find_start_groupidx(int tensor_id, bool must) const;
  int get_end_groupidx(const gmem_buffer_key& key, int groupidx) const;
  void show_mem_buffer() const;

  const std::map<gmem_buffer_key, gmem_buffer_value>& get_mem_buffer() const { return gmem_buffer; }
  const std::vector<std::vector<gmem_buffer_key>>& get_mem_groups() const { return mem_groups; }
  const std::vector<int>& get_share_mem_tensors() const { return share_mem_tensors; }
  const std::set<int>& get_not_reused_tensors() const { return not_reused_tensors; }

 private:
  // The tensor a move's buffer belongs to and its device size; -1 when the
  // producing layer keeps the tensor out of global memory.
  uint64_t tensor_gmem_size(int tensor_id) const;
  bool need_global_memory(int tensor_id) const;
  int first_input_of_producer(int tensor_id) const;
  int concat_output_of(int tensor_id) const;
  // The first output of the group's first local concatenation, or -1.
  int group_concat_output(NetTimeStep* table) const;
  void register_output(int tensor_id, const std::map<int, bool>& output_map, Context* ctx) const;

  NetGraph* net_graph = nullptr;
  std::vector<std::vector<int>> layer_groups;
  std::map<gmem_buffer_key, gmem_buffer_value> gmem_buffer;
  std::vector<std::vector<gmem_buffer_key>> mem_groups;
  std::vector<int> share_mem_tensors;
  std::set<int> not_reused_tensors;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_GMEM_ALLOC_H_
