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

#include "qycompiler_core.h"

namespace qycompiler {

class Graph;
class GraphEdge;
class GroupShapeMemo;
struct LgInfo;

inline bool is_timestep_load(ld_st_type type) {
  return type == TIMESTEP_LOAD || type == TIMESTEP_LD_G2L2;
}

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

  // Append one row; the missing half is empty.
  void add_tpu0_ts_field(const std::vector<int>& layers);
  void add_gdma0_ts_field(const std::vector<std::pair<int, ld_st_type>>& tensors);
  void add_tpu0_gdma0_ts_field(const std::vector<int>& layers,
                               const std::vector<std::pair<int, ld_st_type>>& tensors);

  // An empty row, with the storage of a row that clear() dropped when it has one.
  TimestepRow spare_row();

  int get_timestep_num() const { return static_cast<int>(timestep_table.size()); }
  int get_swpipl_stage_num() const { return swpipl_stage_num; }
  std::vector<TimestepRow>& get_timestep_table() { return timestep_table; }
  mem_buffer_table& get_lmem_buffer() { return lmem_buffer; }
  mem_buffer_table& get_l2mem_buffer() { return l2mem_buffer; }

  // Rebuilds both buffer tables from the rows; buffer lives are inclusive
  // and wrap when a later pipeline stage closes them before they start.
  void gen_all_mem_buffer(const Graph* graph);
  // Sizes every buffer for the tensors' current slices; builds the buffers
  // first when there are none.
  bool update_all_mem_buffer_size(const Graph* graph, const LgInfo& group);

  // Every layer of a pipelined group runs in stage 1.
  int get_layer_swpipl_stage(int layer_id) const;
  int get_tensor_swpipl_stage(const std::pair<int, ld_st_type>& move) const;
  // Records a move's stage; an entry already present is kept.
  void set_tensor_swpipl_stage(const std::pair<int, ld_st_type>& move, int stage) {
    tensor_swpipl_stage.insert({move, stage});
  }

  // Both insert without overwriting keys that are present.
  void set_local_concat_tensor_info(const std::map<int, int>& info);
  void set_double_buffer_tensor_info(const std::map<int, int>& info);
  std::map<int, int>& get_local_concat_tensor_info() { return local_concat_tensor_info; }
  std::map<int, int>& get_double_buffer_tensor_info() { return double_buffer_tensor_info; }
  std::map<int, int>& get_concatway_tensor_info() { return concatway_tensor_info; }

  void set_st_by_localconcatway_flag(int tensor_id, int concat_layer_id) {
    local_concat_tensor_info.insert({tensor_id, concat_layer_id});
  }
  void set_st_by_concatway_flag(int tensor_id, int concat_layer_id) {
    concatway_tensor_info.insert({tensor_id, concat_layer_id});
  }
  // The tensor is written straight into a local concatenation's buffer.
  bool get_st_by_localconcatway_flag(int tensor_id) const {
    return local_concat_tensor_info.count(tensor_id) != 0;
  }
  // The tensor is stored straight into a concatenation's global output.
  bool get_st_by_concatway_flag(int tensor_id) const {
    return concatway_tensor_info.count(tensor_id) != 0;
  }

  // Level-3 listings of the rows and of the local-memory buffers.
  void show_timestep() const;
  void show_mem_buffer() const;

 protected:
  // The tensor whose buffer holds `tensor_id`: its local concatenation's
  // output for a local-concat input, else the tensor itself.
  int buffer_target(const Graph* graph, int tensor_id) const;
  // Empties a buffer table, keeping its nodes for put_buffer.
  void drop_buffers(mem_buffer_table& table);
  // table[key] = value, in a kept node when there is one.
  mem_buffer_table::iterator put_buffer(mem_buffer_table& table, const mem_buffer_key& key,
                                        const mem_buffer_value& value);
  // The same for the tables of held and cancelled coefficients.
  void drop_holds(std::map<int, int>& table);
  void put_hold(std::map<int, int>& table, int tensor_id, int step);

  std::vector<TimestepRow> timestep_table;
  std::vector<TimestepRow> spare_rows;  // emptied, their storage kept
  std::vector<mem_buffer_table::node_type> spare_buffers;  // nodes of dropped buffers
  std::vector<std::map<int, int>::node_type> spare_holds;   // nodes of dropped holds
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

// Id of the first output of concat layer `concat_layer_id`; fatal when the
// layer is missing or has no output.
int local_concat_output(const Graph* graph, int concat_layer_id);

// Last tensor buffer (layer buffers skipped) of `id` in key order, i.e. the
// one with the greatest start step; end() when there is none.
mem_buffer_table::iterator find_last_tensor_buffer(mem_buffer_table& table, int id);

// Whether one of the tensors has that id.
bool tensors_have_id(const std::vector<GraphEdge*>& tensors, int id);

// NPU lane at which the tensor's channels start inside its local
// concatenation's output; 0 for a tensor that is no local-concat input.
int get_local_concat_npu_idx(const Graph* graph, const GraphEdge* tensor,
                             const std::map<int, int>& local_concat);

// The local-memory size of the tensor's buffer starting at NPU lane
// `npu_idx`. With the group's live memo, the size of a coefficient that
// follows from its shape alone is found once while the memo lives.
int64_t tensor_local_size(const GraphEdge* tensor, int npu_idx, bool double_buffer,
                          group_type_t group_type, const GroupShapeMemo* memo);

}  // namespace qycompiler

#endif  // QYCOMPILER_BASIC_TIMESTEP_H_
