// The concrete time-step table of one layer group and the queries through
// which code generation reads it.
#ifndef QYCOMPILER_NET_TIMESTEP_H_
#define QYCOMPILER_NET_TIMESTEP_H_

#include <utility>

#include "qycompiler_basic_timestep.h"

namespace qycompiler {

class NetGraph;

class NetTimeStep : public BasicTimeStep {
 public:
  NetTimeStep() = default;
  ~NetTimeStep() override = default;

  // The buffer of that exact key; a missing key is fatal.
  mem_buffer_value& get_mem_buffer_value(const mem_buffer_key* key);
  // (offset, size) of the tensor buffer of `id` alive at `step`, or (-1, -1).
  std::pair<int, int> find_buf_locate(int id, int step, const mem_buffer_table& table) const;
  std::pair<int, int> get_mem_buffer_locate(int id, int step) const;
  // Local-memory offset of the tensor's buffer alive at `step`, or -1.
  int get_mem_buffer_offset(int id, int step) const;
  std::pair<int, int> get_l2_buffer_locate(int id, int step) const;
  bool get_use_double_buffer_flag(int tensor_id) const;
  // Concat layer id of a local-concat input (or -1); sets the concat output
  // and adds the channels of the inputs before the tensor to c_offset.
  int get_tensor_to_concat_info(int tensor_id, int& concat_out_id, int& c_offset,
                                NetGraph* graph) const;
  // Where a tensor is stored: itself at channel 0, or inside its local
  // concatenation's output when use_concat is set.
  void get_out_tensor_stwithconcat_info(int tensor_id, int& out_id, int& c_offset, int use_concat,
                                        NetGraph* graph) const;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_NET_TIMESTEP_H_
