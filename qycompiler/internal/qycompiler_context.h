// The compilation context: the state of one compilation run over one or more
// nets, owned by the compiler object. The backend writes commands into its
// buffers; the model writer reads everything it records.
#ifndef QYCOMPILER_CONTEXT_H_
#define QYCOMPILER_CONTEXT_H_

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "cmd_id_node.h"
#include "graph/qycompiler_basics.h"
#include "qycompiler_defs.h"

namespace qymodel {
class ModelGen;
}

namespace qycompiler {

class GraphEdge;
class NetGraph;
class NetTimeStep;
class TPUInfo;
// The per-subnet record left by code generation (defined with the subnet
// records of the context).
struct SUBNET_INFO_T;

// One device block recorded by the context.
struct device_mem_info {
  int32_t mem_type = 0;  // 0 neuron block, 1 coefficient block
  int32_t n = 0, c = 0, h = 0, w = 0;
  int32_t count = 0;   // elements of a coefficient block
  int32_t stmode = 0;  // store mode of a neuron block
  uint64_t addr = 0;
  uint64_t size = 0;
  DATA_TYPE_T dtype = DTYPE_FP32;
};

// One stage of a net.
struct stage_param {
  uint32_t ir_info_len = 0;  // dynamic IR of the stage, in 32-bit words
  int32_t height_high = 0;
  int32_t height_low = 0;
  int32_t width_high = 0;
  int32_t width_low = 0;
};

struct tensor_max_shape {
  int32_t dims = 0;
  int32_t shape[8] = {0, 0, 0, 0, 0, 0, 0, 0};
};

// Allocates a neuron block of the store mode's size from the device-memory
// allocator: 1N n*c*h*w elements, 2N (16-bit) and 4N (8-bit) whole
// batch groups of 4 bytes per element slot.
void qycompiler_malloc_neuron_device(const TPUInfo& chip, qycompiler_mem_info* out, int n, int c,
                                     int h, int w, DATA_TYPE_T dtype, int store_mode);

class Context {
 public:
  // A context without an output directory (tests of single stages).
  Context() = default;
  // Creates the output directory and, in the fresh folder that stands in for
  // it until the compile has ended, its "io_info.dat".
  explicit Context(const char* dir);
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // The chip compiled for (the compiler object's); a context made on its own
  // answers with the current description.
  void set_chip(const TPUInfo* chip) { chip_ = chip; }
  const TPUInfo& chip() const;

  // ---- backend hand-over (once per compiler object)
  // Starts the C model, creates the command-id node, turns command issue on.
  void setup();
  // Reserves the word buffers and hands them to the backend.
  void set_using_cmd_buffer();
  // Off: layers run without storing or executing commands.
  void set_command_issue_flag(bool flag);
  bool get_command_issue_flag() const { return m_command_issue_flag; }
  void reset_cmd_id_node();
  // The one command-id node of the compilation, shared by all nets; the
  // global layers' backend entries emit into it.
  cmd_id_node* get_cmd_id_node() const { return m_cmd_id_node; }
  void set_cpu_compute_flag(bool flag) { m_cpu_compute_flag = flag; }
  bool get_cpu_compute_flag() const { return m_cpu_compute_flag; }

  // ---- net slots
  void new_neuron_net_compile(const std::string& name);
  int get_net_num() const { return m_net_num; }
  int get_cur_net_idx() const { return m_cur_net_idx; }
  std::string get_ctx_dir() const { return m_ctx_dir; }

  // ---- device memory
  void qycompiler_get_device_neuron(qycompiler_mem_info* out, int n, int c, int h, int w,
                                    DATA_TYPE_T dtype, int store_mode);
  void qycompiler_get_device_coeff(qycompiler_mem_info* out, int count, DATA_TYPE_T dtype);
  uint64_t get_coeff_size() const;
  void set_device_mem_index_vector();
  void set_net_cpu_mem_size(uint32_t size) { m_net_cpu_mem_size[m_cur_net_idx] = size; }

  // ---- inputs and outputs of the current net
  void set_input_tensor(const std::vector<std::string>& names);
  void set_output_tensor(const std::vector<std::string>& names);
  // The first entry of a name is kept.
  void insert_input_blob(const std::string& name, qycompiler_mem_info mem, uint32_t pad);
  void insert_output_blob(const std::string& name, qycompiler_mem_info mem);
  void reset_output_blob();
  void set_io_tensor_param(int n_dynamic, int h_w_dynamic,
                           const std::vector<tensor_max_shape>& in_shapes,
                           const std::vector<tensor_max_shape>& out_shapes,
                           const std::vector<DATA_TYPE_T>& in_dtypes,
                           const std::vector<DATA_TYPE_T>& out_dtypes,
                           const std::vector<int>& in_stmodes, const std::vector<int>& out_stmodes);
  void reset_net_shape_param();
  void set_stage_param(const stage_param& param);
  void set_cur_subnet_num(int num) { m_cur_subnet_num_vec[m_cur_net_idx] = num; }
  int get_cur_net_ir_len() const { return m_cur_net_ir_len_vec[m_cur_net_idx]; }
  void set_cur_net_ir_len(int len) { m_cur_net_ir_len_vec[m_cur_net_idx] = len; }

  // ---- names and scales of net inputs and outputs (first call wins)
  void set_net_inout_layer_scale(const char* net_name, const char* layer_name,
                                 const char* tensor_name, float scale);
  void set_tensor_layer_name(const char* layer_name, const char* tensor_name);

  // ---- files in the output directory
  // Opens the two reference-data files on the first call.
  void dump_ref_data_enable();
  void dump_io_info(const char* name, const int* shape, int dims, DATA_TYPE_T dtype, bool is_input);
  void dump_io_data(const char* name, const void* data, const int* shape, int dims,
                    DATA_TYPE_T dtype, bool is_input);
  void dump_input_data(const char* name, const void* data, const int* shape, int dims,
                       DATA_TYPE_T dtype) {
    dump_io_data(name, data, shape, dims, dtype, true);
  }
  void dump_output_data(const char* name, const void* data, const int* shape, int dims,
                        DATA_TYPE_T dtype) {
    dump_io_data(name, data, shape, dims, dtype, false);
  }
  // One value per line into "Tensor/<name>" of the output directory.
  void dump_ref_data_by_name(const char* name, const void* data, const int* shape, int dims,
                             DATA_TYPE_T dtype);
  FILE* get_readable_ir_file();

  // ---- profiling
  void set_enable_profile(bool enable) { m_enable_profile = enable; }
  bool get_enable_profile() const { return m_enable_profile; }
  FILE* get_fp_profile() const;
  void set_profile_start();
  void profile_log(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  void profile_log_tensor(GraphEdge* tensor, NetTimeStep* ts, int time_step, bool is_in);

  // ---- buffers and the built model
  std::vector<uint32_t>& get_binary_gdma() { return m_binary_gdma; }
  std::vector<uint32_t>& get_binary_bdc() { return m_binary_bdc; }
  std::vector<uint32_t>& get_binary_ir() { return m_binary_ir; }
  std::vector<SUBNET_INFO_T*> get_cur_subnet_v() const { return m_subnet_info_vec[m_cur_net_idx]; }
  void* get_qymodel_data() const { return m_qymodel_data; }
  uint64_t get_qymodel_size() const { return m_qymodel_size; }

  // ---- fields, in the order the model writer expects them
  qymodel::ModelGen* m_model_gen = nullptr;
  cmd_id_node* m_cmd_id_node = nullptr;
  bool m_command_issue_flag = false;
  bool m_cpu_compute_flag = false;
  // The folder written into (the stage of the output folder) and the
  // output folder the user named.
  std::string m_ctx_dir;
  std::string m_out_dir;
  bool m_output_stored = false;
  bool m_drop_output = false;
  int m_net_num = 0;
  int m_cur_net_idx = 0;
  std::vector<std::string> m_net_names;
  std::map<int, uint32_t> m_net_cpu_mem_size;
  std::vector<device_mem_info> m_device_mem_info_vec;
  std::vector<qycompiler_mem_info> m_device_mem_vec;
  std::vector<uint32_t> m_device_mem_index_vec;
  std::vector<uint32_t> m_binary_gdma;
  std::vector<uint32_t> m_binary_bdc;
  std::vector<uint32_t> m_gdma_start_vec;
  std::vector<uint32_t> m_bdc_start_vec;
  // One-word counters the backend holds pointers to; freed with delete[].
  std::vector<uint32_t*> m_gdma_total_id_vec;
  std::vector<uint32_t*> m_bdc_total_id_vec;
  // The backend holds pointers to the current net's entries of the five
  // vectors below; they are only appended to when a net is opened, which
  // hands the pointers over afresh.
  std::vector<std::vector<uint32_t>> m_bdc_group_id_vec;
  std::vector<std::vector<uint32_t>> m_gdma_group_id_vec;
  std::vector<std::vector<uint32_t>> m_bdc_cmd_len_vec;
  std::vector<std::vector<uint32_t>> m_gdma_cmd_len_vec;
  std::vector<int> m_cmdid_groupnum_vec;
  std::vector<int> m_cur_subnet_num_vec;
  std::vector<std::vector<SUBNET_INFO_T*>> m_subnet_info_vec;
  std::vector<int> m_n_dynamic_vec;
  std::vector<int> m_h_w_dynamic_vec;
  std::vector<std::vector<std::string>> m_input_names_vec;
  std::vector<std::vector<std::string>> m_output_names_vec;
  std::vector<std::map<std::string, qycompiler_mem_info>> m_input_blob_vec;
  std::vector<std::map<std::string, qycompiler_mem_info>> m_output_blob_vec;
  std::vector<std::vector<DATA_TYPE_T>> m_input_dtype_vec;
  std::vector<std::vector<DATA_TYPE_T>> m_output_dtype_vec;
  std::vector<std::vector<int>> m_input_stmode_vec;
  std::vector<std::vector<int>> m_output_stmode_vec;
  std::vector<std::map<std::string, uint32_t>> m_input_pad_vec;
  std::vector<std::vector<tensor_max_shape>> m_input_shapes;
  std::vector<std::vector<tensor_max_shape>> m_output_shapes;
  std::vector<std::vector<std::vector<tensor_max_shape>>> m_input_shapes_vec;
  std::vector<std::vector<std::vector<tensor_max_shape>>> m_output_shapes_vec;
  FILE* m_readable_ir_file = nullptr;
  bool m_readable_ir_file_opened = false;
  std::vector<std::vector<stage_param>> m_stage_param_vec;
  std::vector<uint32_t> m_binary_ir;
  std::vector<uint32_t> m_ir_start_vec;
  std::vector<int> m_cur_net_ir_len_vec;
  void* m_qymodel_data = nullptr;
  uint64_t m_qymodel_size = 0;
  bool m_ref_data_opened = false;
  FILE* m_input_ref_file = nullptr;
  FILE* m_output_ref_file = nullptr;
  FILE* m_io_info_file = nullptr;
  bool m_enable_profile = false;
  // Per net; null for a net opened while profiling was off.
  std::vector<FILE*> m_fp_profile_vec;
  // Read by the model writer for every tensor it describes.
  std::map<std::string, float> m_tensor_scale;
  std::map<std::string, std::string> m_tensor_layer_name;

  // ==== subnet records (declared and defined with the subnet records) ====
  // Deletes the records of every net. Each adder appends a record to the
  // current net and is followed by one subnet_set_io_tensors on it.
  void subnet_clear();
  void subnet_add_flow(int mode, int id, const std::vector<int>& next_ids);
  void subnet_add_tpu(int gdma_offset, int bdc_offset, int id, const std::vector<int>& next_ids);
  void subnet_add_tpu_ir(int ir_byte_offset, int ir_len, int id, const std::vector<int>& next_ids);
  // The record keeps its own copies of the parameter block and constants.
  SUBNET_INFO_T* subnet_add_cpu(int op_type, void* param, int param_size, int const_num,
                                void* consts, int id, const std::vector<int>& next_ids);
  void subnet_set_io_tensors(NetGraph* graph, const std::vector<GraphEdge*>& inputs,
                             const std::vector<GraphEdge*>& outputs);
  // ==== end of subnet records ====

  // ==== model tables (declared and defined with the model writer's net tables;
  // get_binary_ir, get_qymodel_data and get_qymodel_size are above) ====
  // Builds one model of every net slot and saves it as "compilation.qymodel"
  // in the output directory, or into a malloc'ed buffer the caller takes over.
  // Consumes the slots' profile files and CPU parameter blocks: call once.
  int store_qymodel(const std::string& chip, bool to_file);
  // A model or a jmodel of this context was saved: its output replaces the
  // earlier one when the context ends. Without one, a context deleted
  // unstored (drop_unstored_output) leaves the earlier output as it was.
  void mark_output_stored() { m_output_stored = true; }
  void drop_unstored_output() { m_drop_output = !m_output_stored; }
  // Adds slot net_idx as a stage of its net to m_model_gen; its device blocks
  // are the records [mem_start, mem_end) of m_device_mem_info_vec.
  void add_net_param(int net_idx, uint32_t mem_start, uint32_t mem_end);
  // ==== end of model tables ====

  // Subnets left without generated code, one line each naming the net and
  // the layer: a model is never stored while one is listed.
  std::vector<std::string> m_codegen_failures;
  void add_codegen_failure(const std::string& line) { m_codegen_failures.push_back(line); }

 private:
  const TPUInfo* chip_ = nullptr;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_CONTEXT_H_
