// The concrete time-step table of one layer group, the state that the
// optimisation passes attach to it, the queries through which code
// generation reads it and the edits that reshape its schedule.
#ifndef QYCOMPILER_NET_TIMESTEP_H_
#define QYCOMPILER_NET_TIMESTEP_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "qycompiler_basic_timestep.h"

namespace qycompiler {

class NetGraph;
class qycompiler_net_swpipl;

// One move of another group's tensor, issued in a step of this group.
struct overlap_info {
  int32_t tensor_id;
  int32_t ld_st;  // ld_st_type of the move
  int32_t n_idx;
  int32_t n_slice;
  int32_t d_idx;
  int32_t d_slice;
  int32_t h_idx;
  int32_t h_slice;
  int32_t w_idx;
  int32_t w_slice;
  int32_t local_mem_offset;  // of the buffer in the owner group at its own step
  int32_t timestep;          // the move's step in the owner group's table
};
static_assert(sizeof(overlap_info) == 48 && offsetof(overlap_info, local_mem_offset) == 40,
              "overlap_info is twelve ints");

// Cycles recorded by layer or tensor id, written again for every schedule a
// check tries: ids up to 2^20 are filed by index, any others in a map, and
// clear() keeps the storage. to_map() lists them by id.
class CycleRecords {
 public:
  // Sets the record of `id`, replacing one that is there.
  void set(int id, int cycles);
  void clear();
  bool empty() const { return filed_.empty() && others_.empty(); }
  std::map<int, int> to_map() const;

 private:
  std::vector<int> values_;  // by id
  std::vector<char> made_;   // by id
  std::vector<int> filed_;   // the ids filed by index since the last clear
  std::map<int, int> others_;
};

class NetTimeStep : public BasicTimeStep {
 public:
  NetTimeStep();
  ~NetTimeStep() override;
  NetTimeStep(const NetTimeStep&) = delete;
  NetTimeStep& operator=(const NetTimeStep&) = delete;

  // Empties everything but the double-buffer table.
  void clear() override;

  // Turns the rows into the loop body of the software pipeline.
  void software_pipepline(Graph* graph);
  qycompiler_net_swpipl* get_timestep_swpipl() const { return timestep_swpipl.get(); }

  // ---- rows
  std::vector<int>& get_layers(int step) { return timestep_table[step].layers; }
  std::vector<std::pair<int, ld_st_type>>& get_tensors(int step) {
    return timestep_table[step].tensors;
  }
  void add_layer_for_concat(int layer_id) { layer_for_concat.push_back(layer_id); }
  std::vector<int>& get_layer_for_concat() { return layer_for_concat; }

  // ---- buffers by exact key; a missing key is fatal but for try_get
  mem_buffer_value& get_mem_buffer_value(const mem_buffer_key* key);
  mem_buffer_value* try_get_mem_buffer_value(const mem_buffer_key* key);
  int get_mem_buffer_size(const mem_buffer_key* key) const;
  int get_mem_buffer_offset(const mem_buffer_key* key) const;
  int get_mem_buffer_end_timestep(const mem_buffer_key* key) const;
  void set_local_mem_offset(const mem_buffer_key* key, int offset);
  // Size of the tensor buffer {start_ts, id}.
  int get_mem_buffer_size(int id, int start_ts) const;

  // ---- buffers by life
  // (offset, size) of the tensor buffer of `id` alive at `step`, or (-1, -1).
  std::pair<int, int> find_buf_locate(int id, int step, const mem_buffer_table& table) const;
  std::pair<int, int> get_mem_buffer_locate(int id, int step) const;
  // Local-memory offset of the tensor's buffer alive at `step`, or -1.
  int get_mem_buffer_offset(int id, int step) const;
  std::pair<int, int> get_l2_buffer_locate(int id, int step) const;
  // Steps the tensor buffer {start_ts, id} lives, wrapped lives included.
  int get_tensor_life_time(int id, int start_ts) const;

  // ---- held coefficients and L2
  void generate_hold_coeff_tensor(const Graph* graph);
  bool is_tensor_hold_in_memory(int tensor_id) const {
    return hold_coeff_tensor.count(tensor_id) != 0;
  }
  bool is_tensor_hold_in_l2(int tensor_id) const { return l2_hold_tensor.count(tensor_id) != 0; }
  void cancel_tensor_hold_in_memory(int tensor_id);
  void recover_canceled_hold_coeff(const std::vector<int>& tensor_ids);
  std::map<int, int>& get_canceled_hold_coeff() { return canceled_hold_coeff; }

  // ---- double buffering
  void set_use_double_buffer_flag(int tensor_id, int layer_id) {
    double_buffer_tensor_info.insert({tensor_id, layer_id});
  }
  bool get_use_double_buffer_flag(int tensor_id) const;
  void cancel_use_double_buffer_flag(int tensor_id) { double_buffer_tensor_info.erase(tensor_id); }

  // ---- local concatenation
  // Concat layer id of a local-concat input (or -1); sets the concat output
  // and adds the channels of the inputs before the tensor to c_offset.
  int get_tensor_to_concat_info(int tensor_id, int& concat_out_id, int& c_offset,
                                NetGraph* graph) const;
  int get_local_concat_out_by_input(int tensor_id, NetGraph* graph) const;
  // Where a tensor is stored: itself at channel 0, or inside its local
  // concatenation's output when use_concat is set.
  void get_out_tensor_stwithconcat_info(int tensor_id, int& out_id, int& c_offset, int use_concat,
                                        NetGraph* graph) const;

  // ---- moves done in neighbouring groups
  void insert_self_up_op(int tensor_id) { self_up_overlap.insert(tensor_id); }
  void insert_self_down_op(int tensor_id) { self_down_overlap.insert(tensor_id); }
  bool is_self_tensor_up_overlap(int tensor_id) const {
    return self_up_overlap.count(tensor_id) != 0;
  }
  bool is_self_tensor_down_overlap(int tensor_id) const {
    return self_down_overlap.count(tensor_id) != 0;
  }
  void insert_other_up_op(int step, const overlap_info& op) {
    other_group_up_op[step].push_back(op);
  }
  void insert_other_down_op(int step, const overlap_info& op) {
    other_group_down_op[step].push_back(op);
  }
  bool have_other_group_up_op(int step) const { return other_group_up_op.count(step) != 0; }
  bool have_other_group_down_op(int step) const { return other_group_down_op.count(step) != 0; }
  std::vector<overlap_info>& get_other_group_up_op(int step);
  std::vector<overlap_info>& get_other_group_down_op(int step);

  // ---- cycle records and occupation
  void set_gdma_cycle(int tensor_id, int cycles) { gdma_cycle.set(tensor_id, cycles); }
  void set_layer_cycle(int layer_id, int cycles) { layer_cycle.set(layer_id, cycles); }
  std::map<int, int> get_gdma_cycle() const { return gdma_cycle.to_map(); }
  std::map<int, int> get_layer_cycle() const { return layer_cycle.to_map(); }
  void clear_gdma_cycle() { gdma_cycle.clear(); }
  void clear_layer_cycle() { layer_cycle.clear(); }
  void set_lmem_occupation(int occupation) { lmem_occupation = occupation; }
  int get_lmem_occupation() const { return lmem_occupation; }

  // ---- listings
  void show_overlap() const;
  void show_per_step_mem_usage(NetGraph* graph, FILE* file) const;

  // ---- schedule edits and the rules that allow them
  void move_tensor_timestep_without_membuf(int tensor_id, int src, int dst);
  // The same edit, keeping the local-memory buffers consistent.
  void move_tensor_timestep(int tensor_id, int src, int dst);
  void update_tensor_timestep(int step, const std::vector<std::pair<int, ld_st_type>>& moves);
  // Folds every interior step that runs no layer into the step before it.
  void combine_timestep();
  // Whether step + 1 may be combined into `step`.
  bool layer_can_merge_backward(NetGraph* graph, int step, bool strict);
  // Furthest step a move at `step` may be shifted to.
  int tensor_range_end_timestep(
      const std::pair<int, ld_st_type>& move, int step, const Graph* graph,
      const std::vector<std::list<std::pair<int, ld_st_type>>>& moves_by_step);
  bool tensor_can_move(const NetGraph* graph, std::pair<int, ld_st_type> move, int src, int dst);
  // Replaces the schedule and both buffer tables; the int has no effect.
  void reset_timestep(std::vector<std::vector<int>> layers,
                      std::vector<std::vector<std::pair<int, ld_st_type>>> tensors,
                      mem_buffer_table lmem, mem_buffer_table l2mem, int unused);

 protected:
  // Shared by both forms of the move edit; returns the kind of the moved entry.
  ld_st_type move_entry(int tensor_id, int src, int dst, bool list_on_error);

  std::map<int, int> canceled_hold_coeff;
  std::vector<int> layer_for_concat;
  std::unique_ptr<qycompiler_net_swpipl> timestep_swpipl;
  int lmem_occupation = 0;
  std::set<int> self_up_overlap;
  std::set<int> self_down_overlap;
  std::map<int, std::vector<overlap_info>> other_group_up_op;
  std::map<int, std::vector<overlap_info>> other_group_down_op;
  CycleRecords gdma_cycle;
  CycleRecords layer_cycle;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_NET_TIMESTEP_H_
