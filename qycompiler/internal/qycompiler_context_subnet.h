// The record that every generated subnet leaves in the context and that the
// model writer turns into a SubNet table.
#ifndef QYCOMPILER_CONTEXT_SUBNET_H_
#define QYCOMPILER_CONTEXT_SUBNET_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "graph/qycompiler_cpu_const.h"
#include "qycompiler_context.h"

namespace qycompiler {

struct subnet_tpu_info {
  int32_t is_dynamic = 0;               // 1: dynamic-run IR instead of command streams
  std::vector<uint32_t> gdma_group_id;  // per command-id group: GDMA command count
  std::vector<uint32_t> bdc_group_id;   // per group: BDC command count
  std::vector<uint32_t> gdma_cmd_byte;  // per group: GDMA bytes, empty when not reported
  std::vector<uint32_t> bdc_cmd_byte;
  int32_t group_num = -1;
  int32_t gdma_offset = -1;  // words into m_binary_gdma
  int32_t bdc_offset = -1;   // words into m_binary_bdc
  uint32_t ir_offset = 0;    // bytes from the current net's IR start
  uint32_t ir_len = 0;       // bytes
};

// The host operation of a CPU subnet. The record owns its parameter block
// and its constants (with their data) as copies: the graph they were taken
// from is cleared after every compile, long before the model is written.
// The model writer may give them up early with release_cpu_param.
struct subnet_cpu_info {
  subnet_cpu_info() = default;
  ~subnet_cpu_info();
  subnet_cpu_info(const subnet_cpu_info&) = delete;
  subnet_cpu_info& operator=(const subnet_cpu_info&) = delete;

  int32_t op_type = -1;  // CPU_LAYER_TYPE_T
  void* param = nullptr;
  int32_t param_size = 0;
  int32_t const_num = 0;
  const_tensor_t* consts = nullptr;
};

// Replaces the parameter block by a copy of len bytes (none for null or 0).
void set_cpu_param(subnet_cpu_info* info, const void* bytes, int len);
// Appends a constant holding a copy of size bytes of data.
void add_cpu_const(subnet_cpu_info* info, const std::string& name, const void* data, uint64_t size);
// Frees the parameter block and the constants; the fields read as empty after.
void release_cpu_param(subnet_cpu_info* info);
// Frees one constant's data; its name stays.
void release_const_data(const_tensor_t* item);

struct SUBNET_MERGE_INFO_T {
  // Per output: positions in input_tensor_ids of the MERGE layer's inputs.
  std::vector<std::vector<int32_t>> output_from;
};

struct SUBNET_SWITCH_INFO_T {
  std::vector<int32_t> output_from;    // per output: position of the data input
  std::vector<int32_t> output_branch;  // per output: 1 for the SWITCH's second output
};

struct SUBNET_INFO_T {
  int32_t subnet_mode = 0;  // 0 TPU, 1 CPU, 2 MERGE, 3 SWITCH
  subnet_tpu_info tpu_info;
  subnet_cpu_info cpu_info;
  SUBNET_MERGE_INFO_T merge_info;
  SUBNET_SWITCH_INFO_T switch_info;
  std::vector<uint32_t> input_tensor_ids;
  std::vector<uint32_t> output_tensor_ids;
  std::vector<std::string> input_names;
  std::vector<std::string> output_names;
  std::map<std::string, qycompiler_mem_info> input_mem;
  std::map<std::string, qycompiler_mem_info> output_mem;
  std::map<std::string, uint32_t> input_cpu_addr;
  std::map<std::string, uint32_t> output_cpu_addr;
  std::map<std::string, uint32_t> input_pad;
  std::vector<int32_t> input_mem_type;  // bit 0 always, bit 1 when a CPU layer touches it
  std::vector<int32_t> output_mem_type;
  std::vector<DATA_TYPE_T> input_dtype;
  std::vector<DATA_TYPE_T> output_dtype;
  std::vector<int32_t> input_stmode;
  std::vector<int32_t> output_stmode;
  std::vector<std::vector<tensor_max_shape>> input_shapes;
  std::vector<std::vector<tensor_max_shape>> output_shapes;
  int32_t id = 0;
  std::vector<int32_t> next_subnet_ids;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_CONTEXT_SUBNET_H_
