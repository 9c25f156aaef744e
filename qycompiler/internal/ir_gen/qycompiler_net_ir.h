// The dynamic-run IR of one dynamic subnet: collected from the subnet's layer
// groups and time-step tables, written as one stream into the compilation's
// binary IR, recorded in the Context and, with reference data, run at once
// on the chip's C model.
#ifndef QYCOMPILER_IR_GEN_QYCOMPILER_NET_IR_H_
#define QYCOMPILER_IR_GEN_QYCOMPILER_NET_IR_H_

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "dynamic_ir_stream.h"
#include "ir_gen/static_gdma_irgen_ctrl.h"
#include "ir_gen/static_glb_layer_irgen_ctrl.h"
#include "optimizer/layer_group/qycompiler_lg_pass.h"
#include "qycompiler_basic_timestep.h"

namespace qycompiler {

class Context;
class GraphEdge;
class NetGraph;
class NetTimeStep;
class dynamic_layer;
class qycompiler_subnet;

// Bytes a dense tensor takes in device memory; with a store mode other than
// 1N the batch is first rounded up to the interleave of the element size.
uint64_t get_mem_size(const int* shape, int dims, int dtype, int store_mode);

// Before any code is generated: every layer of a dynamic subnet's groups
// has a dynamic class, and a firmware control for where it runs (alone:
// global; inside a larger group: local); else one line names the layer.
void refuse_layers_without_dynamic_form(NetGraph* graph, const std::vector<LgInfo>& groups);

class qycompiler_net_ir {
 public:
  qycompiler_net_ir() { clear_all(); }
  virtual ~qycompiler_net_ir() = default;

  void clear_all();
  void generate_compiler_ir(qycompiler_subnet* subnet);
  void write_binary_ir_to_buffer_and_cmp(std::vector<uint32_t>& binary_ir, NetGraph* graph,
                                         const std::map<std::string, const void*>& input_refs,
                                         const std::map<std::string, const void*>& output_refs,
                                         Context* ctx);
  // Writes groups first_group..last_group; returns the bytes written.
  virtual uint32_t write_ir_to_buffer(void* buffer, const std::vector<uint32_t>& input_ids,
                                      const std::vector<uint32_t>& output_ids, int first_group,
                                      int last_group);
  // The collected IR as readable text into a file the caller opened; the
  // records are read, not changed.
  void write_readable_ir_to_file(FILE* file);
  void write_timestep_layer_readable_info(FILE* file, uint32_t group, uint32_t step,
                                          uint32_t index, bool local);
  void write_timestep_layer_readable_info_v2(FILE* file, uint32_t group, NetTimeStep* ts,
                                             uint32_t step, int layer_id, bool local);
  void write_timestep_tensor_gdma_readable_info(FILE* file, uint32_t group, uint32_t step,
                                                uint32_t index);
  void call_cmodel_and_compare(const void* ir, NetGraph* graph,
                               const std::map<std::string, const void*>& input_refs,
                               const std::map<std::string, const void*>& output_refs, Context* ctx);
  void call_cmodel_and_compare(const void* ir, const std::vector<uint32_t>& input_ids,
                               const std::vector<uint32_t>& output_ids, NetGraph* graph,
                               const std::map<std::string, const void*>& input_refs,
                               void** output_ref_table, void** input_replace_table, Context* ctx);

  // The shared layer object of the layer's type as a dynamic layer; a
  // static-only class ends the compilation.
  dynamic_layer* get_layer_instance(int layer_id);

  // ---- the steps of generate_compiler_ir, public for the tests that drive
  // them on hand-built groups. Set graph_ and the id lists first.
  void set_graph(NetGraph* graph) { graph_ = graph; }
  void set_io_ids(const std::vector<uint32_t>& inputs, const std::vector<uint32_t>& outputs);
  void generate_crop_layer_shape_tensor_record(NetGraph* graph, const std::vector<int>& layers);
  void generate_group_time_step_ir(NetGraph* graph, const LgInfo& group, NetTimeStep* ts, int nsecs,
                                   int hsecs, const std::map<int, int>& layer_to_group,
                                   int group_idx);
  // Consumer counts of a multi-layer group (tensor id -> reads in its steps).
  static std::map<int, int> get_neuron_timestep_consumer(NetGraph* graph, NetTimeStep* ts);
  // Height slicing of the tensors of a height-split group.
  std::map<int, dynamic_tensor_info> get_fw_input_tensor_info(NetGraph* graph, const LgInfo& group,
                                                              int hsecs,
                                                              const std::vector<int>& outputs);

  // ---- what the builder collected
  uint32_t fw_ir_length = 0;
  std::vector<uint32_t> input_ids;
  std::vector<uint32_t> output_ids;
  uint32_t group_num = 0;
  std::vector<fw_timestep_base_info> group_headers;
  std::vector<std::vector<fw_input_tensor_info>> group_inputs;
  std::vector<std::vector<uint32_t>> group_outputs;
  std::vector<std::vector<uint8_t>> layer_nums;
  std::vector<std::vector<std::vector<ir_layer_info>>> layer_infos;
  std::vector<std::vector<uint8_t>> gdma_nums;
  std::vector<std::vector<std::vector<ir_tensor_gdma_info>>> gdma_infos;
  std::vector<std::vector<uint32_t>> crop_words;
  std::vector<LgInfo> groups;
  std::vector<NetTimeStep*> time_steps;
  std::vector<GraphEdge*> input_tensors;
  std::vector<GraphEdge*> output_tensors;
  qycompiler_subnet* subnet = nullptr;

 private:
  void global_layer_ir_generate(NetGraph* graph, int layer_id);
  void global_layer_ir_generate_v2(NetGraph* graph, NetTimeStep* ts, int layer_id);
  void local_layer_ir_generate(NetGraph* graph, NetTimeStep* ts, int layer_id, int step,
                               std::vector<ir_layer_info>& records, group_type_t group_type,
                               const std::map<int, int>& consumers);
  void local_layer_ir_generate_v2(NetGraph* graph, NetTimeStep* ts, int layer_id, int step);
  void gdma_tensor_ir_generate(NetGraph* graph, NetTimeStep* ts,
                               const std::pair<int, ld_st_type>& move,
                               std::vector<ir_tensor_gdma_info>& records,
                               const std::map<int, dynamic_tensor_info>& input_infos, int step,
                               group_type_t group_type, const std::map<int, int>& consumers);
  void layer_data_back_dynamic_info(NetGraph* graph, const LgInfo& group, GraphEdge* tensor,
                                    std::map<int, dynamic_tensor_info>& infos,
                                    std::multiset<int>& visited, const std::set<int>& seeded,
                                    std::vector<GraphEdge*>& queue);
  uint32_t push_back_layer_global_tensor(NetGraph* graph, int layer_id, int tensor_id, int index,
                                         bool is_input, ir_layer_info& info);
  uint32_t get_tensor_group_consumer_num(NetGraph* graph, int tensor_id,
                                         const std::map<int, int>& layer_to_group, int group_idx);

  uint8_t* write_global_layer_info_buffer(uint8_t* pos, ir_layer_info* info);
  uint8_t* write_local_layer_info_buffer(uint8_t* pos, ir_layer_info* info);
  uint8_t* write_global_layer_info_buffer_v2(uint8_t* pos, int layer_id, NetTimeStep* ts);
  uint8_t* write_local_layer_info_buffer_v2(uint8_t* pos, int layer_id, NetTimeStep* ts, int step);
  uint8_t* write_tensor_gdma_info_buffer(uint8_t* pos, const ir_tensor_gdma_info& info);

  NetGraph* graph_ = nullptr;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_IR_GEN_QYCOMPILER_NET_IR_H_
