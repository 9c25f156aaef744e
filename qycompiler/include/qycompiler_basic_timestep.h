// The time-step table of one layer group: the schedule rows and the local-
// and L2-memory buffers they imply, with the side tables that later passes
// attach to tensors.
#ifndef QYCOMPILER_BASIC_TIMESTEP_H_
#define QYCOMPILER_BASIC_TIMESTEP_H_

#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace qycompiler {

// Kind of one tensor move of a time step.
typedef enum {
  TIMESTEP_LOAD = 0,     // global to local memory
  TIMESTEP_STORE = 1,    // local to global memory
  TIMESTEP_MOVE = 2,     // global to global memory
  TIMESTEP_LD_G2L2 = 3,  // global to L2 memory
} ld_st_type;

struct TimestepRow {
  std::vector<int> layers;
  std::vector<std::pair<int, ld_st_type>> tensors;
};

// Key of one buffer: ordered by start step, then id, then the layer flag.
struct mem_buffer_key {
  int start_ts = 0;
  int id = 0;  // tensor id, or layer id of a layer's immediate buffer
  uint8_t is_layer_imm = 0;

  bool operator<(const mem_buffer_key& o) const {
    if (start_ts != o.start_ts) return start_ts < o.start_ts;
    if (id != o.id) return id < o.id;
    return is_layer_imm < o.is_layer_imm;
  }
};

struct mem_buffer_value {
  int end_ts = -1;  // below start_ts: the life wraps past the last step
  int local_mem_offset = 0;
  int local_mem_size = 0;
};

using mem_buffer_table = std::map<mem_buffer_key, mem_buffer_value>;

class BasicTimeStep {
 public:
  BasicTimeStep() { clear(); }
  virtual ~BasicTimeStep() = default;
  // Empties every table but the double-buffer one.
  virtual void clear();

  int get_timestep_num() const { return static_cast<int>(timestep_table.size()); }
  std::vector<TimestepRow>& get_timestep_table() { return timestep_table; }
  mem_buffer_table& get_lmem_buffer() { return lmem_buffer; }
  mem_buffer_table& get_l2mem_buffer() { return l2mem_buffer; }
  std::map<int, int>& get_local_concat_tensor_info() { return local_concat_tensor_info; }
  std::map<int, int>& get_double_buffer_tensor_info() { return double_buffer_tensor_info; }

  // The tensor is written straight into a local concatenation's buffer.
  bool get_st_by_localconcatway_flag(int tensor_id) const {
    return local_concat_tensor_info.count(tensor_id) != 0;
  }

 protected:
  std::vector<TimestepRow> timestep_table;
  mem_buffer_table lmem_buffer;
  mem_buffer_table l2mem_buffer;
  int swpipl_stage_num = 1;
  std::map<std::pair<int, ld_st_type>, int> tensor_swpipl_stage;
  std::map<int, int> local_concat_tensor_info;
  std::map<int, int> concatway_tensor_info;
  std::map<int, int> hold_coeff_tensor;
  std::set<int> l2_hold_tensor;
  std::map<int, int> double_buffer_tensor_info;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_BASIC_TIMESTEP_H_
